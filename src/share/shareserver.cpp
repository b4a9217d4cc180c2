/*
 * Serves the running measurement to devices on the local network over plain HTTP, driven by Qt
 * signals on one thread. A device opens the join page, sends the six-digit code shown at the
 * station and receives a random token cookie. Admitted devices may then load the live page, open a
 * server-sent event stream, list and fetch kept runs, or download the table as chunked CSV. Each
 * socket has a Connection record in m_connections, which is freed only by drop(). A timer calls
 * push(), which sends every stream what was added since the last call, tracked in m_sent and
 * m_sentSettled.
 */
#include "shareserver.h"

#include "httprequest.h"
#include "motionanalysis.h"
#include "motiontable.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

// Registers the "share" resources under :/share/. Q_INIT_RESOURCE cannot be used inside a
// namespace, hence the global function.
static void initShareResources()
{
    Q_INIT_RESOURCE(share);
}

namespace vora {
namespace {

/// Pages and scripts come from the program's resources alone; nothing else may run or load.
constexpr char kSecurityHeaders[] =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n";

// sizeof counts the terminating zero, so sizeof kCookieName is 5, the length of "vora=".
// admitted() uses this to skip the prefix in one step.
constexpr char kCookieName[] = "vora";
/// Admissions remembered at once; the oldest is forgotten first.
constexpr std::size_t kMaxTokens = 1000;
/// The most measurements a device that joins is sent of what came before it.
constexpr std::size_t kHistory = 60'000;
/// A message to a device carries at most this many measurements.
constexpr std::size_t kChunk = 5'000;
/// The download is handed to the connection in pieces of this size, once it has sent the last.
constexpr std::size_t kDownloadPiece = 64 * 1024;

// The reason phrase for the status line. Any code not listed gets "Error".
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    }
    return "Error";
}

QString refusalText(int status)
{
    switch (status) {
    case 400: return QStringLiteral("Nieprawidłowe żądanie.");
    case 403: return QStringLiteral("Najpierw podaj kod dołączenia.");
    case 404: return QStringLiteral("Nie ma takiej strony.");
    case 405: return QStringLiteral("Strona służy tylko do oglądania.");
    case 431: return QStringLiteral("Żądanie jest za długie.");
    case 503: return QStringLiteral("Za dużo urządzeń ogląda pomiar.");
    }
    return QStringLiteral("Nie można obsłużyć żądania.");
}

/// The address a device connects from, IPv4 written the same way over either protocol.
QString addressOf(const QTcpSocket *socket)
{
    const QHostAddress a = socket->peerAddress();
    bool v4 = false;
    const quint32 ip4 = a.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip4).toString() : a.toString();
}

QByteArray resource(const QString &name)
{
    QFile f(QStringLiteral(":/share/") + name);
    // A missing resource gives an empty body, which serve() still answers with 200.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void appendNumber(QByteArray &out, double value, int decimals)
{
    // NaN and infinities cannot be JSON numbers, so they are written as null.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    // On a formatting error or a truncated result, nothing is appended.
    out.append(buf, n > 0 && n < int(sizeof buf) ? n : 0);
}

} // namespace

// Per-socket state, owned through m_connections. kind moves from Requests to Stream or Download at
// most once. closing ends the connection once its output drains. table and run are used only by
// downloads.
struct ShareServer::Connection {
    enum class Kind { Requests, Stream, Download };
    QTcpSocket *socket = nullptr;
    QString address;
    QByteArray buffer;
    QTimer *timer = nullptr;
    Kind kind = Kind::Requests;
    bool closing = false;
    std::unique_ptr<MotionTableText> table;
    int run = 0;
};

ShareServer::ShareServer(const MotionAnalysis &analysis, QObject *parent)
    : QObject(parent), m_analysis(analysis), m_pushTimer(new QTimer(this))
{
    initShareResources();
    // m_clock is the millisecond time base for the join throttle and for push()'s once-a-second
    // checks.
    m_clock.start();
    connect(&m_server, &QTcpServer::newConnection, this, &ShareServer::accept);
    connect(m_pushTimer, &QTimer::timeout, this, &ShareServer::push);
}

ShareServer::~ShareServer()
{
    stop();
}

bool ShareServer::start(quint16 firstPort, int ports)
{
    // Restarting drops every device and forgets all tokens and the code.
    stop();
    m_server.setMaxPendingConnections(64);
    bool listening = false;
    for (int i = 0; i < ports && !listening; ++i)
        listening = m_server.listen(QHostAddress::Any, quint16(firstPort + i));
    if (!listening)
        return false;
    // A new code for each start, zero-padded to six digits: 42 becomes "000042".
    m_code = QString::asprintf("%06u", QRandomGenerator::system()->bounded(1'000'000u));
    // followRun records the current run first. m_sent is then set to the current size, so push()
    // sends only what arrives later, while openStream replays up to kHistory samples from before.
    followRun();
    m_sent = m_analysis.size();
    m_sentSettled = std::min(m_analysis.settled(), m_sent);
    m_pushTimer->start(m_limits.pushIntervalMs);
    return true;
}

void ShareServer::stop()
{
    m_pushTimer->stop();
    m_server.close();
    // The map is emptied before the records are freed, and each socket is disconnected from this
    // before it is aborted. This keeps the lambdas from reaching a freed record.
    const auto connections = m_connections.values();
    m_connections.clear();
    for (Connection *c : connections) {
        c->socket->disconnect(this);
        c->socket->abort();
        c->socket->deleteLater();
        delete c;
    }
    m_perAddress.clear();
    m_streamsPerAddress.clear();
    m_tries.clear();
    m_tokens.clear();
    m_code.clear();
    if (m_streams != 0) {
        m_streams = 0;
        emit devicesChanged(0);
    }
}

void ShareServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        const QString address = addressOf(socket);
        // Over the total or per-address limit, the socket is closed at once without an answer.
        if (m_connections.size() >= m_limits.connections || m_perAddress.value(address) >= m_limits.connectionsPerAddress) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *c = new Connection;
        c->socket = socket;
        c->address = address;
        // What a device has sent stays small however much it sends: the head is refused past its limit.
        socket->setReadBufferSize(qint64(kHttpMaxHeadBytes) + 1024);
        // A child of the socket, so it is deleted along with it. A device that sends no complete
        // head within requestTimeoutMs is dropped.
        c->timer = new QTimer(socket);
        c->timer->setSingleShot(true);
        c->timer->start(m_limits.requestTimeoutMs);
        m_connections.insert(socket, c);
        ++m_perAddress[address];
        connect(c->timer, &QTimer::timeout, this, [this, socket] {
            if (Connection *c = m_connections.value(socket); c && c->kind == Connection::Kind::Requests)
                drop(*c);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (Connection *c = m_connections.value(socket))
                readFrom(*c);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (Connection *c = m_connections.value(socket))
                drop(*c);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            Connection *c = m_connections.value(socket);
            if (!c)
                return;
            // A download is refilled as its output drains. Any other closing connection ends once
            // everything has been written.
            if (c->kind == Connection::Kind::Download)
                pumpDownload(*c);
            else if (c->closing && socket->bytesToWrite() == 0)
                drop(*c);
        });
        // Bytes that arrived before the readyRead connection was made would otherwise wait for the
        // next signal.
        if (socket->bytesAvailable() > 0)
            readFrom(*c);
    }
}

void ShareServer::drop(Connection &c)
{
    QTcpSocket *socket = c.socket;
    // remove() guards against a second drop of the same record: only the first call goes on to
    // adjust the counts and free it.
    if (!m_connections.remove(socket))
        return;
    if (--m_perAddress[c.address] <= 0)
        m_perAddress.remove(c.address);
    if (c.kind == Connection::Kind::Stream) {
        if (--m_streamsPerAddress[c.address] <= 0)
            m_streamsPerAddress.remove(c.address);
        --m_streams;
        emit devicesChanged(m_streams);
    }
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    // The record was allocated in accept(). No caller may touch c after this call.
    delete &c;
}

void ShareServer::readFrom(Connection &c)
{
    if (c.kind != Connection::Kind::Requests || c.closing) {
        // A device following the run or downloading has nothing more to ask on this connection.
        c.socket->readAll();
        return;
    }
    c.buffer += c.socket->readAll();
    // Loops so that pipelined requests already in the buffer are served one after another.
    while (c.kind == Connection::Kind::Requests && !c.closing) {
        const HttpRequest request = parseHttpRequest(std::string_view(c.buffer.constData(), std::size_t(c.buffer.size())));
        if (request.state == HttpRequest::State::Incomplete)
            return;
        if (request.state == HttpRequest::State::Refused) {
            refuse(c, request.status);
            return;
        }
        // Only the head is removed. Bodies are refused by the parser, so the next request starts
        // right after it.
        c.buffer.remove(0, qsizetype(request.length));
        if (!request.keepAlive)
            c.closing = true;
        QTcpSocket *socket = c.socket;
        serve(c, request);
        // serve() may have dropped the connection and freed c, so the socket pointer is checked
        // here instead of c.
        if (!m_connections.contains(socket))
            return;
        // The next request has the same time to arrive whole.
        c.timer->start(m_limits.requestTimeoutMs);
    }
}

void ShareServer::respond(Connection &c, int status, const QByteArray &type, const QByteArray &body,
                          const QByteArray &extraHeaders)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    head += kSecurityHeaders;
    if (!type.isEmpty())
        head += "Content-Type: " + type + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += extraHeaders;
    // Tells the device whether this answer ends the connection.
    head += c.closing ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    c.socket->write(head);
    c.socket->write(body);
    // With nothing left queued, the connection is dropped here. Otherwise the bytesWritten handler
    // drops it once the rest is sent.
    if (c.closing && c.socket->bytesToWrite() == 0)
        drop(c);
}

void ShareServer::refuse(Connection &c, int status, const QByteArray &extraHeaders)
{
    // A refused request leaves the connection in no known state: it is closed once answered.
    c.closing = true;
    const QByteArray body = "<!DOCTYPE html><html lang=\"pl\"><head><meta charset=\"utf-8\"><title>Pomiar</title></head><body><p>"
        + refusalText(status).toUtf8() + "</p></body></html>";
    respond(c, status, "text/html; charset=utf-8", body, extraHeaders);
}

bool ShareServer::admitted(const HttpRequest &request) const
{
    // Cookie: a=b; vora=TOKEN; c=d
    const QByteArray cookies = QByteArray::fromStdString(request.cookie);
    // For "a=b; vora=3fa1; c=d", the trimmed second part starts with "vora=", and mid(5) gives
    // "3fa1". That token must be among the last kMaxTokens issued.
    for (QByteArray part : cookies.split(';')) {
        part = part.trimmed();
        if (part.startsWith(QByteArray(kCookieName) + '=')) {
            const QByteArray token = part.mid(qsizetype(sizeof kCookieName));
            if (!token.isEmpty() && std::find(m_tokens.begin(), m_tokens.end(), token) != m_tokens.end())
                return true;
        }
    }
    return false;
}

void ShareServer::serve(Connection &c, const HttpRequest &request)
{
    const std::string &path = request.path;
    static const struct {
        const char *path;
        const char *file;
        const char *type;
    } files[] = {
        {"/app.js", "app.js", "text/javascript; charset=utf-8"},
        {"/style.css", "style.css", "text/css; charset=utf-8"},
        {"/uplot.js", "uPlot.iife.min.js", "text/javascript; charset=utf-8"},
        {"/uplot.css", "uPlot.min.css", "text/css; charset=utf-8"},
    };
    for (const auto &f : files) {
        if (path == f.path) {
            respond(c, 200, f.type, resource(QString::fromLatin1(f.file)));
            return;
        }
    }
    if (path == "/") {
        serveJoinPage(c, 200, {});
    } else if (path == "/favicon.ico") {
        respond(c, 204, {}, {});  // browsers ask for it by themselves; the page has none
    } else if (path == "/join") {
        join(c, request);
    } else if (path == "/live") {
        // A device that is not admitted is sent back to the join page instead of the live page.
        if (admitted(request))
            respond(c, 200, "text/html; charset=utf-8", resource(QStringLiteral("live.html")));
        else
            respond(c, 303, {}, {}, "Location: /\r\n");
    } else if (path == "/events") {
        if (admitted(request))
            openStream(c);
        else
            refuse(c, 403);
    } else if (path == "/serie" || path == "/seria") {
        if (!admitted(request))
            refuse(c, 403);
        else if (path == "/serie")
            serveKeptRuns(c);
        else
            serveKeptRun(c, request);
    } else if (path == "/ruch.csv") {
        if (admitted(request))
            openDownload(c);
        else
            refuse(c, 403);
    } else {
        refuse(c, 404);
    }
}

void ShareServer::serveJoinPage(Connection &c, int status, const QString &message, const QByteArray &extraHeaders)
{
    // The <!--MESSAGE--> marker in join.html is replaced by the message paragraph, or removed when
    // there is no message.
    QByteArray page = resource(QStringLiteral("join.html"));
    page.replace("<!--MESSAGE-->", message.isEmpty() ? QByteArray() : "<p class=\"blad\">" + message.toUtf8() + "</p>");
    respond(c, status, "text/html; charset=utf-8", page, extraHeaders);
}

void ShareServer::join(Connection &c, const HttpRequest &request)
{
    const qint64 now = m_clock.elapsed();
    // Counted per address, so every device behind one address shares the tries and the wait.
    Tries &tries = m_tries[c.address];
    if (tries.waitUntilMs > now) {
        // Rounds the remaining wait up: 1500 ms left gives 2 s, both in the page and in
        // Retry-After.
        const qint64 seconds = (tries.waitUntilMs - now + 999) / 1000;
        c.closing = true;
        serveJoinPage(c, 429, QStringLiteral("Za dużo błędnych kodów. Spróbuj ponownie za %1 s.").arg(seconds),
                      "Retry-After: " + QByteArray::number(seconds) + "\r\n");
        return;
    }
    QByteArray given;
    // If several kod= pairs are given, the last one counts.
    for (const QByteArray &pair : QByteArray::fromStdString(request.query).split('&')) {
        if (pair.startsWith("kod="))
            given = pair.mid(4);
    }
    if (given.isEmpty() || given != m_code.toLatin1()) {
        // The wrongCodes-th wrong code in a row resets the count and blocks the address for
        // waitMs. A right code clears both.
        if (++tries.wrong >= m_limits.wrongCodes) {
            tries.wrong = 0;
            tries.waitUntilMs = now + m_limits.waitMs;
        }
        serveJoinPage(c, 403, QStringLiteral("Błędny kod dołączenia. Kod widać na ekranie stacji."));
        return;
    }
    tries = Tries{};
    // Sixteen bytes from the system generator, written as 32 hex characters, become the token.
    QByteArray token(32, '0');
    {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        token = QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
    }
    m_tokens.push_back(token);
    // Only the newest kMaxTokens tokens admit. A device whose token was pushed out must join
    // again.
    while (m_tokens.size() > kMaxTokens)
        m_tokens.pop_front();
    respond(c, 303, {}, {},
            "Location: /live\r\nSet-Cookie: " + QByteArray(kCookieName) + '=' + token + "; Path=/; HttpOnly; SameSite=Strict\r\n");
}

void ShareServer::openStream(Connection &c)
{
    if (m_streams >= m_limits.devices || m_streamsPerAddress.value(c.address) >= m_limits.devicesPerAddress) {
        refuse(c, 503);
        return;
    }
    push();  // the others are brought up to date first, so that this device continues from the same point
    c.kind = Connection::Kind::Stream;
    c.timer->stop();
    // A device that vanishes (a phone out of the Wi-Fi) leaves what was sent to it unacknowledged:
    // the system closes the connection after this long, and its place is free again.
    const unsigned vanishedMs = unsigned(m_limits.vanishedDeviceMs);
    ::setsockopt(int(c.socket->socketDescriptor()), IPPROTO_TCP, TCP_USER_TIMEOUT, &vanishedMs, sizeof vanishedMs);
    ++m_streams;
    ++m_streamsPerAddress[c.address];
    QByteArray head = "HTTP/1.1 200 OK\r\n";
    head += kSecurityHeaders;
    // An event stream has no length and ends only with the connection.
    head += "Content-Type: text/event-stream; charset=utf-8\r\nConnection: close\r\n\r\n";
    c.socket->write(head);
    // Example: a device joining after 100,000 samples gets the last 60,000, starting at index
    // 40,000.
    const std::size_t from = m_sent > kHistory ? m_sent - kHistory : 0;
    // What came before, in messages of bounded size; the first one tells the device where the run stands.
    std::size_t p = from;
    // Results are replayed only up to m_sentSettled, starting at the same index as the samples
    // unless fewer than that have settled.
    std::size_t v = std::min(from, m_sentSettled);
    // A do-while, so that a device gets at least one message with the run and n even when nothing
    // has been sent yet. 12,000 samples go out as 5,000, 5,000 and 2,000.
    do {
        const std::size_t pTo = std::min(m_sent, p + kChunk);
        const std::size_t vTo = std::min(m_sentSettled, v + kChunk);
        c.socket->write(message(p, pTo, v, vTo));
        p = pTo;
        v = vTo;
    } while (p < m_sent || v < m_sentSettled);
    emit devicesChanged(m_streams);
}

void ShareServer::openDownload(Connection &c)
{
    // followRun runs before m_run is copied, so a run that has already been replaced is not taken
    // as current.
    followRun();
    c.kind = Connection::Kind::Download;
    // The download is the connection's last answer.
    c.closing = true;
    c.timer->stop();
    c.run = m_run;
    // The table's text is read through next() into fixed pieces by pumpDownload.
    c.table = std::make_unique<MotionTableText>(m_analysis);
    QByteArray head = "HTTP/1.1 200 OK\r\n";
    head += kSecurityHeaders;
    head += "Content-Type: text/csv; charset=utf-8\r\n"
            "Content-Disposition: attachment; filename=\"ruch.csv\"\r\n"
            "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    c.socket->write(head);
    pumpDownload(c);
}

void ShareServer::pumpDownload(Connection &c)
{
    followRun();
    if (c.run != m_run) {
        // The run the table was begun on is gone: the download stops unfinished, never shorter
        // and whole-looking.
        drop(c);
        return;
    }
    // table is reset after the final chunk. The connection ends once that chunk has left the
    // socket.
    if (!c.table) {
        if (c.socket->bytesToWrite() == 0)
            drop(c);
        return;
    }
    std::vector<char> piece(kDownloadPiece);
    // Refills only while less than one piece is queued, so the socket holds roughly two pieces at
    // most.
    while (c.socket->bytesToWrite() < qint64(kDownloadPiece)) {
        const std::size_t n = c.table->next(piece.data(), piece.size());
        if (n == 0) {
            c.socket->write("0\r\n\r\n");
            c.table.reset();
            return;
        }
        // Each piece is one HTTP chunk: its size in hex (65536 is written as 10000), then the
        // bytes, then CRLF. A zero-size chunk ends the body.
        c.socket->write(QByteArray::number(qulonglong(n), 16) + "\r\n");
        c.socket->write(piece.data(), qint64(n));
        c.socket->write("\r\n");
    }
}

void ShareServer::followRun()
{
    const std::size_t n = m_analysis.size();
    // The analysis is shorter than what was sent, so it was cleared.
    const bool cleared = n < m_sent;
    // The size is not smaller, but the first timestamp has changed, so a new run has begun and
    // already grown past the old length.
    const bool begunAnew = n > 0 && m_sent > 0 && m_analysis.timeMs(0) != m_firstMs;
    if (cleared || begunAnew) {
        // A new run number tells devices to start over. The counters restart so the whole new run
        // is sent.
        ++m_run;
        m_sent = 0;
        m_sentSettled = 0;
    }
    if (n > 0)
        m_firstMs = m_analysis.timeMs(0);
}

void ShareServer::push()
{
    // run is taken before followRun, so a change of run forces at least one message even when
    // there are no new samples.
    const int run = m_run;
    followRun();
    const std::size_t n = m_analysis.size();
    const std::size_t settled = std::min(m_analysis.settled(), n);
    // Results before settled() never change, but a new span or the spike filter works them all out
    // anew: the devices get them again.
    if (settled < m_sentSettled)
        m_sentSettled = m_sent > kHistory ? m_sent - kHistory : 0;
    const qint64 now = m_clock.elapsed();
    bool keptChanged = false;
    // Kept runs are compared by signature at most once a second, and only when a kept-runs source
    // is set.
    if (m_keptRuns && now - m_lastKeptCheckMs >= 1000) {
        m_lastKeptCheckMs = now;
        const std::size_t signature = keptRunsSignature();
        if (signature != m_keptSignature) {
            m_keptSignature = signature;
            ++m_keptVersion;
            keptChanged = true;
        }
    }
    if (run == m_run && n == m_sent && settled <= m_sentSettled && !keptChanged) {
        // Nothing new: now and then a word that the station is still there.
        if (m_streams > 0 && now - m_lastSendMs >= 1000) {
            writeToStreams(message(m_sent, m_sent, m_sentSettled, m_sentSettled));
            m_lastSendMs = now;
        }
        return;
    }
    // Each message carries at most kChunk samples and kChunk results. For example, 12,000 new
    // samples go out in three messages of 5,000, 5,000 and 2,000.
    while (m_sent < n || m_sentSettled < settled || run != m_run || keptChanged) {
        keptChanged = false;
        const std::size_t pTo = std::min(n, m_sent + kChunk);
        const std::size_t vFrom = m_sentSettled;
        // max keeps vTo from falling below vFrom when fewer results have settled than were already
        // sent.
        const std::size_t vTo = std::max(vFrom, std::min(settled, vFrom + kChunk));
        // The counters advance even with no stream open. A device that opens one later gets the
        // history from openStream instead.
        if (m_streams > 0)
            writeToStreams(message(m_sent, pTo, vFrom, vTo));
        m_sent = pTo;
        m_sentSettled = vTo;
        if (m_sent >= n && m_sentSettled >= settled)
            break;
    }
    m_lastSendMs = now;
}

QByteArray ShareServer::message(std::size_t from, std::size_t to, std::size_t vaFrom, std::size_t vaTo) const
{
    // One server-sent event: {"run":R,"n":N,"i":FROM,"t":[..],"x":[..],"j":VAFROM,"v":[..],"a":[..]}
    QByteArray out;
    // A size estimate of about 20 bytes per sample and 16 per result, so appending rarely
    // reallocates.
    out.reserve(qsizetype(64 + (to - from) * 20 + (vaTo - vaFrom) * 16));
    out += "data: {\"run\":" + QByteArray::number(m_run) + ",\"k\":" + QByteArray::number(m_keptVersion) + ",\"n\":" + QByteArray::number(qulonglong(m_analysis.size()))
        + ",\"i\":" + QByteArray::number(qulonglong(from));
    // One buffer serves both reads, so it is sized for the larger range.
    std::vector<MotionSample> samples(std::max(to - from, vaTo - vaFrom));
    m_analysis.read(from, to - from, samples.data());
    out += ",\"t\":[";
    for (std::size_t k = 0; k < to - from; ++k) {
        if (k)
            out += ',';
        appendNumber(out, samples[k].t, 3);
    }
    out += "],\"x\":[";
    for (std::size_t k = 0; k < to - from; ++k) {
        if (k)
            out += ',';
        appendNumber(out, samples[k].x, 3);
    }
    m_analysis.read(vaFrom, vaTo - vaFrom, samples.data());
    out += "],\"j\":" + QByteArray::number(qulonglong(vaFrom)) + ",\"v\":[";
    for (std::size_t k = 0; k < vaTo - vaFrom; ++k) {
        if (k)
            out += ',';
        appendNumber(out, samples[k].v, 3);
    }
    out += "],\"a\":[";
    for (std::size_t k = 0; k < vaTo - vaFrom; ++k) {
        if (k)
            out += ',';
        appendNumber(out, samples[k].a, 2);
    }
    out += "]}\n\n";
    return out;
}

std::size_t ShareServer::keptRunsSignature() const
{
    std::size_t h = 0;
    // An order-sensitive mix of every run's fields. Any change of name, colour, visibility,
    // identity, size, span or spike filter alters the result, which makes push() bump
    // m_keptVersion.
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    for (const SharedRun &r : m_keptRuns()) {
        mix(qHash(r.name));
        mix(qHash(r.colour));
        mix(std::size_t(r.shown));
        mix(std::size_t(reinterpret_cast<std::uintptr_t>(r.analysis)));
        mix(r.analysis ? r.analysis->size() : 0);
        mix(r.analysis ? std::size_t(r.analysis->span() * 1000) : 0);
        mix(r.analysis ? std::size_t(r.analysis->spikeFilter()) : 0);
    }
    return h;
}

namespace {

/// A kept run's name on the page: the id a device asks for it by.
QByteArray keptRunId(const SharedRun &r)
{
    // The address in hex plus the size, so a run that grows gets a new id and a stale id is
    // answered with 404.
    return QByteArray::number(qulonglong(reinterpret_cast<std::uintptr_t>(r.analysis)), 16) + '-'
        + QByteArray::number(qulonglong(r.analysis->size()));
}

QByteArray jsonString(const QString &s)
{
    // Quotes and backslashes escaped, control characters and "<>&" written as \u escapes.
    QString escaped;
    for (const QChar ch : s) {
        if (ch == u'"' || ch == u'\\')
            escaped += QString(QLatin1Char('\\')).append(ch);
        else if (ch.unicode() < 0x20 || ch == u'<' || ch == u'>' || ch == u'&')
            escaped += QString::asprintf("\\u%04x", unsigned(ch.unicode()));
        else
            escaped += ch;
    }
    return '"' + escaped.toUtf8() + '"';
}

} // namespace

void ShareServer::serveKeptRuns(Connection &c)
{
    QByteArray out = "[";
    if (m_keptRuns) {
        for (const SharedRun &r : m_keptRuns()) {
            // Runs with no data are left out, as serveKeptRun refuses them too.
            if (!r.analysis || r.analysis->size() == 0)
                continue;
            if (out.size() > 1)
                out += ',';
            out += "{\"id\":\"" + keptRunId(r) + "\",\"name\":" + jsonString(r.name) + ",\"colour\":" + jsonString(r.colour)
                + ",\"shown\":" + (r.shown ? "true" : "false") + ",\"n\":" + QByteArray::number(qulonglong(r.analysis->size())) + '}';
        }
    }
    out += ']';
    respond(c, 200, "application/json; charset=utf-8", out);
}

void ShareServer::serveKeptRun(Connection &c, const HttpRequest &request)
{
    QByteArray id;
    for (const QByteArray &pair : QByteArray::fromStdString(request.query).split('&')) {
        if (pair.startsWith("id="))
            id = pair.mid(3);
    }
    if (m_keptRuns) {
        for (const SharedRun &r : m_keptRuns()) {
            if (!r.analysis || r.analysis->size() == 0 || keptRunId(r) != id)
                continue;
            // Thinned evenly: a long run costs the device and the station no more than a short one.
            const std::size_t n = r.analysis->size();
            // Ceiling division. If kKeptRunPoints were 1,000, a run of n = 2,500 gives step 3 and
            // 834 points. n > 0 here, so step is at least 1.
            const std::size_t step = (n + kKeptRunPoints - 1) / kKeptRunPoints;
            std::vector<MotionSample> samples;
            samples.reserve(n / step + 1);
            for (std::size_t i = 0; i < n; i += step)
                samples.push_back(r.analysis->at(i));
            QByteArray out = "{";
            const char *names[] = {"t", "x", "v", "a"};
            for (int k = 0; k < 4; ++k) {
                out += QByteArray(k ? ",\"" : "\"") + names[k] + "\":[";
                for (std::size_t i = 0; i < samples.size(); ++i) {
                    if (i)
                        out += ',';
                    const MotionSample &m = samples[i];
                    // Column k picks t, x, v or a. Acceleration gets two decimals and the rest
                    // three, as in the stream messages.
                    appendNumber(out, k == 0 ? m.t : k == 1 ? m.x : k == 2 ? m.v : m.a, k == 3 ? 2 : 3);
                }
                out += ']';
            }
            out += '}';
            respond(c, 200, "application/json; charset=utf-8", out);
            return;
        }
    }
    // Removed, or grown since the list was read: the device asks for the list again.
    refuse(c, 404);
}

void ShareServer::writeToStreams(const QByteArray &bytes)
{
    // Copied because drop() removes entries from m_connections while the loop runs.
    const auto connections = m_connections.values();
    for (Connection *c : connections) {
        if (c->kind != Connection::Kind::Stream)
            continue;
        // A device that does not keep up is let go: the station never waits for it.
        if (c->socket->bytesToWrite() > m_limits.slowDeviceBytes) {
            drop(*c);
            continue;
        }
        // Every stream is sent the same bytes, so all devices advance through the same messages.
        c->socket->write(bytes);
    }
}

} // namespace vora
