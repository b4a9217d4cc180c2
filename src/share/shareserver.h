#pragma once

// The class view's server: while the teacher shares, pupils' devices on the school network
// follow the current run in a browser page and may download it as the motion table. It answers
// GET alone, serves only the program's own resources and holds each device to fixed bounds; it
// reads the run the analysis already keeps, on the program's own thread, between ticks, and
// writes to every device without waiting for any: a device too slow to take what it is sent is
// dropped.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;
class QTimer;

namespace vora {

class MotionAnalysis;
struct HttpRequest;

/// A run of the lesson kept beside the current one, as the devices may show it.
struct SharedRun {
    QString name;       ///< as the list of runs names it
    QString colour;     ///< of its lines, "#rrggbb"
    bool shown = true;  ///< drawn at the station: shown on the page until the pupil hides it
    const MotionAnalysis *analysis = nullptr;
};

class ShareServer final : public QObject {
    Q_OBJECT
public:
    /// The most points of a kept run a device is sent: the run is thinned evenly to this.
    static constexpr std::size_t kKeptRunPoints = 4000;

    /// What the server allows; the defaults are what a class gets.
    struct Limits {
        int devices = 60;                  ///< devices following the run at once
        int devicesPerAddress = 4;         ///< ...from one network address
        int connections = 240;             ///< open connections of every kind
        int connectionsPerAddress = 16;    ///< ...from one address (a browser opens several)
        int requestTimeoutMs = 10'000;     ///< a request not complete by then closes its connection
        int wrongCodes = 5;                ///< wrong join codes from one address before it must wait
        int waitMs = 30'000;               ///< ...this long
        int pushIntervalMs = 50;           ///< how often new measurements go out
        qint64 slowDeviceBytes = 4 << 20;  ///< a device with more than this unsent is dropped
        int vanishedDeviceMs = 20'000;     ///< ...and one that acknowledges nothing for this long
    };

    /// Follows `analysis`, the current run's motion as the tick fills it.
    explicit ShareServer(const MotionAnalysis &analysis, QObject *parent = nullptr);
    ~ShareServer() override;

    void setLimits(const Limits &limits) { m_limits = limits; }
    /// Where the kept runs come from; asked each time a device asks for them, never kept.
    void setKeptRuns(std::function<std::vector<SharedRun>()> keptRuns) { m_keptRuns = std::move(keptRuns); }
    const Limits &limits() const { return m_limits; }

    /// Starts listening on every address of this computer, on the first free port from
    /// `firstPort` on (trying `ports` of them), with a new join code. False when none is free.
    bool start(quint16 firstPort = 8080, int ports = 20);
    /// Closes every connection at once and stops listening; the join code and every device's
    /// admission are forgotten.
    void stop();
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    /// The 6 digits a device must give before it sees the run.
    QString joinCode() const { return m_code; }
    /// Devices following the run now.
    int devices() const { return m_streams; }

signals:
    void devicesChanged(int devices);

private:
    struct Connection;
    void accept();
    void readFrom(Connection &c);
    void serve(Connection &c, const HttpRequest &request);
    void respond(Connection &c, int status, const QByteArray &type, const QByteArray &body,
                 const QByteArray &extraHeaders = {});
    void refuse(Connection &c, int status, const QByteArray &extraHeaders = {});
    void serveJoinPage(Connection &c, int status, const QString &message, const QByteArray &extraHeaders = {});
    void join(Connection &c, const HttpRequest &request);
    void openStream(Connection &c);
    void openDownload(Connection &c);
    void pumpDownload(Connection &c);
    void drop(Connection &c);
    void serveKeptRuns(Connection &c);
    void serveKeptRun(Connection &c, const HttpRequest &request);
    /// A number that changes whenever the kept runs do (a run kept, removed, renamed, recomputed).
    std::size_t keptRunsSignature() const;
    bool admitted(const HttpRequest &request) const;

    /// Notices a new run of the analysis (cleared, or begun anew).
    void followRun();
    /// Sends every device the measurements and results that came since the last time.
    void push();
    /// A message with positions [from, to) and velocities and accelerations [vaFrom, vaTo).
    QByteArray message(std::size_t from, std::size_t to, std::size_t vaFrom, std::size_t vaTo) const;
    void writeToStreams(const QByteArray &bytes);

    const MotionAnalysis &m_analysis;
    Limits m_limits;
    QTcpServer m_server;
    QTimer *m_pushTimer;
    QString m_code;
    QHash<QTcpSocket *, Connection *> m_connections;
    QHash<QString, int> m_perAddress;         ///< open connections by address
    QHash<QString, int> m_streamsPerAddress;  ///< devices following the run by address
    int m_streams = 0;
    struct Tries {
        int wrong = 0;
        qint64 waitUntilMs = 0;
    };
    QHash<QString, Tries> m_tries;            ///< wrong join codes by address
    std::deque<QByteArray> m_tokens;          ///< admissions handed out since the switch-on
    QElapsedTimer m_clock;
    std::function<std::vector<SharedRun>()> m_keptRuns;
    std::size_t m_keptSignature = 0;
    int m_keptVersion = 0;          ///< told to the devices: they ask for the list again when it changes

    // What the devices have been sent of the current run.
    int m_run = 0;                  ///< number of the run, new at every clear
    std::int32_t m_firstMs = 0;     ///< its first measurement's sensor time
    std::size_t m_sent = 0;         ///< positions sent
    std::size_t m_sentSettled = 0;  ///< velocities and accelerations sent (they never change)
    qint64 m_lastSendMs = 0;
    qint64 m_lastKeptCheckMs = -1000;
};

} // namespace vora
