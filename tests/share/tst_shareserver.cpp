// The class view's server, running on loopback, met by what a hostile or clumsy device would
// send: each bound it keeps, the join code and its back-off, the devices it lets in, what it
// sends them of the run, the download, and the switch-off that closes everything at once.

#include "motionanalysis.h"
#include "motiontable.h"
#include "shareserver.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using vora::ShareServer;

namespace {

/// A device of the test: a raw connection that sends exactly the bytes it is given.
struct Device {
    // The Device owns its socket, so the connection goes away when the Device does at the end of
    // each scope.
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    QByteArray received;

    explicit Device(quint16 port, const QHostAddress &address = QHostAddress::LocalHost)
    {
        // Every arrival is appended to received, and the waits below inspect it while qWaitFor
        // runs the event loop.
        QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(), [this] { received += socket->readAll(); });
        socket->connectToHost(address, port);
    }
    // Waits up to five seconds for the connection; false means it never came up.
    bool connected() { return QTest::qWaitFor([this] { return socket->state() == QAbstractSocket::ConnectedState; }, 5000); }
    void send(const QByteArray &bytes) { socket->write(bytes); }
    bool closed(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return socket->state() == QAbstractSocket::UnconnectedState; }, ms);
    }
    bool receivedAll(const QByteArray &what, int ms = 5000)
    {
        return QTest::qWaitFor([&] { return received.contains(what); }, ms);
    }
    /// The response head once it has come whole.
    QByteArray head(int ms = 5000)
    {
        (void)QTest::qWaitFor([this] { return received.contains("\r\n\r\n"); }, ms);
        // When no blank line arrived, indexOf gives -1 and this keeps at most three bytes, which
        // status() then reports as 0.
        return received.left(received.indexOf("\r\n\r\n") + 4);
    }
    int status(int ms = 5000)
    {
        const QByteArray h = head(ms);
        // For "HTTP/1.1 404 Not Found", mid(9, 3) is "404". Anything else, including a connection
        // closed without an answer, gives 0.
        return h.startsWith("HTTP/1.1 ") ? h.mid(9, 3).toInt() : 0;
    }
};

// The cookie, when given, is sent under the name vora, which is where the server's admission is
// looked for.
QByteArray get(const QByteArray &target, const QByteArray &cookie = {})
{
    QByteArray r = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!cookie.isEmpty())
        r += "Cookie: vora=" + cookie + "\r\n";
    return r + "\r\n";
}

// Matches the name case-insensitively and returns the first matching line. trimmed() also drops
// the '\r' that splitting on '\n' leaves behind.
QByteArray headerValue(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return {};
}

/// Decodes a chunked body: empty when it was cut short.
QByteArray unchunked(QByteArray body)
{
    // Each chunk is a hex size line, that many bytes and a CRLF. Only a zero-size chunk ends the
    // body, so a transfer cut before it decodes to empty.
    QByteArray out;
    for (;;) {
        const qsizetype eol = body.indexOf("\r\n");
        if (eol < 0)
            return {};
        bool ok = false;
        const qsizetype n = body.left(eol).toLongLong(&ok, 16);
        // Checks that the whole chunk and its trailing CRLF are present. For "5\r\nhello\r\n", eol
        // is 1 and n is 5, so at least 1+2+5+2 = 10 bytes are needed.
        if (!ok || body.size() < eol + 2 + n + 2)
            return {};
        if (n == 0)
            return out;
        out += body.mid(eol + 2, n);
        body.remove(0, eol + 2 + n + 2);
    }
}

} // namespace

class TestShareServer : public QObject {
    Q_OBJECT
    vora::MotionAnalysis analysis;
    // Rebuilt by each startServer and destroyed in cleanup, so no join code, admission or limit
    // carries from one test to the next.
    std::unique_ptr<ShareServer> server;

    quint16 startServer(ShareServer::Limits limits = {})
    {
        server = std::make_unique<ShareServer>(analysis);
        server->setLimits(limits);
        // Without a listening server no test can go on, so qFatal stops the run. The bound port is
        // read back from port() instead of being taken as given.
        if (!server->start(18080, 100))
            qFatal("no free port");
        return server->port();
    }

    /// Joins with the right code and returns the admission the server handed out.
    QByteArray join(const QHostAddress &from = QHostAddress::LocalHost)
    {
        Device d(server->port(), from);
        d.send(get("/join?kod=" + server->joinCode().toLatin1()));
        const QByteArray head = d.head();
        const QByteArray cookie = headerValue(head, "Set-Cookie");
        // The cookie is expected as "vora=<token>; ...": mid(5) skips "vora=" and stops at the
        // first ';'. A refusal carries no Set-Cookie, so join then returns empty.
        return cookie.mid(5, cookie.indexOf(';') - 5);
    }

private slots:
    // The server reads this shared analysis, so each test starts from an empty run.
    void init() { analysis.clear(); }
    // Destroying the server after each test frees the port for the next one.
    void cleanup() { server.reset(); }

    void offUntilSwitchedOn()
    {
        server = std::make_unique<ShareServer>(analysis);
        QVERIFY(!server->isListening());
        QVERIFY(server->joinCode().isEmpty());
        Device d(18080);
        // Built but not started, the server accepts nothing, so a connection to its port ends up
        // unconnected.
        QVERIFY(d.closed());
    }

    void hostileRequests_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        const QByteArray longValue(9000, 'a');
        QTest::newRow("join page") << get("/") << 200;
        QTest::newRow("page script") << get("/app.js") << 200;
        QTest::newRow("plot library") << get("/uplot.js") << 200;
        QTest::newRow("POST") << QByteArray("POST /join HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << 405;
        QTest::newRow("PUT") << QByteArray("PUT /live HTTP/1.1\r\n\r\n") << 405;
        QTest::newRow("DELETE") << QByteArray("DELETE /ruch.csv HTTP/1.1\r\n\r\n") << 405;
        QTest::newRow("OPTIONS") << QByteArray("OPTIONS * HTTP/1.1\r\n\r\n") << 405;
        QTest::newRow("climbing out") << get("/../../etc/passwd") << 404;
        QTest::newRow("encoded climb") << get("/%2e%2e/%2e%2e/etc/passwd") << 404;
        QTest::newRow("a file of the resources by its own name") << get("/live.html") << 404;
        QTest::newRow("resource path") << get("/:/share/app.js") << 404;
        QTest::newRow("unknown") << get("/admin") << 404;
        // The live page sends a device without admission elsewhere (303), while the data behind it
        // is refused outright (403).
        QTest::newRow("live page without the code") << get("/live") << 303;
        QTest::newRow("run without the code") << get("/events") << 403;
        QTest::newRow("download without the code") << get("/ruch.csv") << 403;
        // A token of the right shape that the server never issued is refused like none at all.
        QTest::newRow("a made-up admission") << get("/events", "0123456789abcdef0123456789abcdef") << 403;
        QTest::newRow("header over 8 KB") << "GET / HTTP/1.1\r\nX: " + longValue + "\r\n\r\n" << 431;
        QTest::newRow("8 KB never ending") << "GET / HTTP/1.1\r\nX: " + longValue << 431;
        // Bytes that form no request line at all, ended by a blank line, are refused with 400
        // instead of being waited on.
        QTest::newRow("binary junk") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15) << 400;
        QTest::newRow("body smuggled") << QByteArray("GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 400;
    }

    // Every answer carries the page policy; every refusal closes its connection.
    void hostileRequests()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        const quint16 port = startServer();
        Device d(port);
        QVERIFY(d.connected());
        d.send(bytes);
        QCOMPARE(d.status(), status);
        const QByteArray head = d.head();
        // The policy is compared whole, on refusals as well as on pages.
        QCOMPARE(headerValue(head, "Content-Security-Policy"),
                 QByteArray("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
                            "form-action 'self'; base-uri 'none'; frame-ancestors 'none'"));
        // Only refusals must close; pages and redirects may keep the connection open.
        if (status >= 400)
            QVERIFY(d.closed());
    }

    // Random request lines and headers: the server answers each with a status or closes, and goes on serving.
    void fuzzedRequests()
    {
        const quint16 port = startServer();
        // The fixed seed makes the 200 rounds the same every run, and a failure prints the
        // offending bytes percent-encoded.
        QRandomGenerator random(37);
        const QByteArray pieces[] = {"GET", "POST", " ", "/", "..", "%2e", "?", "kod=", "HTTP/1.1", "\r\n", "\n", ":",
                                     "Cookie", "vora=", "\0", "\xff", "Content-Length", "Host", "\t", "live", "events"};
        for (int round = 0; round < 200; ++round) {
            QByteArray bytes;
            const int n = int(random.bounded(1, 40));
            for (int i = 0; i < n; ++i)
                bytes += pieces[random.bounded(int(std::size(pieces)))];
            // The blank line at the end means the server can't wait for more and must answer or
            // drop the connection.
            bytes += "\r\n\r\n";
            Device d(port);
            QVERIFY(d.connected());
            d.send(bytes);
            // Either a full response head came back or the connection was dropped within five
            // seconds.
            QVERIFY2(QTest::qWaitFor([&] { return d.received.contains("\r\n\r\n") || d.socket->state() != QAbstractSocket::ConnectedState; }, 5000),
                     bytes.toPercentEncoding().constData());
        }
        // After all the rounds the server must still answer an ordinary request.
        Device after(port);
        after.send(get("/"));
        QCOMPARE(after.status(), 200);
    }

    // A device that sends part of a request and stalls is let go; one that sends it whole in
    // time, even piece by piece, is answered.
    void stalledRequestClosed()
    {
        ShareServer::Limits limits;
        // The slow device finishes its head 150 ms after starting, well inside 400 ms. The stalled
        // and silent ones never finish and must be closed within two seconds.
        limits.requestTimeoutMs = 400;
        const quint16 port = startServer(limits);
        Device stalled(port);
        QVERIFY(stalled.connected());
        stalled.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        Device silent(port);
        QVERIFY(silent.connected());
        Device slow(port);
        QVERIFY(slow.connected());
        slow.send("GET / HT");
        QTest::qWait(150);
        slow.send("TP/1.1\r\n\r\n");
        QCOMPARE(slow.status(), 200);
        QVERIFY(stalled.closed(2000));
        QVERIFY(silent.closed(2000));
        // The half-sent head was never served: the device was closed without a page.
        QVERIFY(!stalled.received.contains("HTTP/1.1 200"));
    }

    // Five wrong codes from one address make it wait, even with the right code; another address
    // may still join; after the wait the right code works. An admission lasts until the switch-off.
    void joinCodeAndBackOff()
    {
        ShareServer::Limits limits;
        // The test sleeps 800 ms further down, just past this wait.
        limits.waitMs = 700;
        const quint16 port = startServer(limits);
        const QByteArray code = server->joinCode().toLatin1();
        QCOMPARE(code.size(), 6);
        QVERIFY(std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }));
        // Chosen so the wrong code can never be the real one.
        const QByteArray wrong = code == "000000" ? "000001" : "000000";
        for (int i = 0; i < 5; ++i) {
            Device d(port);
            d.send(get("/join?kod=" + wrong));
            QCOMPARE(d.status(), 403);
            // A wrong code never hands out an admission.
            QVERIFY(headerValue(d.head(), "Set-Cookie").isEmpty());
        }
        {
            Device d(port);
            d.send(get("/join?kod=" + code));
            QCOMPARE(d.status(), 429);
            QVERIFY(d.receivedAll("Spróbuj ponownie za"));
        }
        // Binding a throwaway socket to ::1 probes for IPv6 loopback. The check is skipped without
        // it, as it needs a second address that has not been backed off.
        const bool ipv6 = QTcpSocket().bind(QHostAddress::LocalHostIPv6, 0);
        if (ipv6)
            QVERIFY(!join(QHostAddress::LocalHostIPv6).isEmpty());
        QTest::qWait(800);
        const QByteArray token = join();
        // An admission is 32 characters long.
        QCOMPARE(token.size(), 32);
        Device page(port);
        page.send(get("/live", token));
        QCOMPARE(page.status(), 200);
        QVERIFY(page.receivedAll("</html>"));

        // Switched off and on: a new code, and the old admission no longer lets a device in.
        server->stop();
        // The restart is on the same port, so the 403 below comes from the lost admission and not
        // from a missing server.
        QVERIFY(server->start(port, 1));
        Device again(port);
        again.send(get("/events", token));
        QCOMPARE(again.status(), 403);
    }

    void deviceLimits()
    {
        ShareServer::Limits limits;
        limits.devices = 3;
        // At most three devices in all and at most two from one address.
        limits.devicesPerAddress = 2;
        const quint16 port = startServer(limits);
        const QByteArray token = join();
        // Created after join, so the spy only sees streams opening and closing.
        QSignalSpy spy(server.get(), &ShareServer::devicesChanged);
        std::vector<std::unique_ptr<Device>> open;
        for (int i = 0; i < 2; ++i) {
            open.push_back(std::make_unique<Device>(port));
            open.back()->send(get("/events", token));
            QCOMPARE(open.back()->status(), 200);
        }
        QCOMPARE(server->devices(), 2);
        Device third(port);
        third.send(get("/events", token));
        QCOMPARE(third.status(), 503);
        QVERIFY(third.closed());

        // A device that leaves makes room at once.
        open.back()->socket->abort();
        // The server notices the abort on its own; QTRY waits until the count has dropped.
        QTRY_COMPARE(server->devices(), 1);
        Device fourth(port);
        fourth.send(get("/events", token));
        QCOMPARE(fourth.status(), 200);
        // The last signal carries the new count, 2, after the fourth device was let in.
        QCOMPARE(spy.last().at(0).toInt(), 2);

        const bool ipv6 = QTcpSocket().bind(QHostAddress::LocalHostIPv6, 0);
        if (!ipv6)
            return;
        Device other(port, QHostAddress::LocalHostIPv6);
        other.send(get("/events", token));
        QCOMPARE(other.status(), 200);
        // ::1 counts as another address, so its first stream is allowed and the total reaches
        // three. The next stream from ::1 is refused by the overall limit, not the per-address
        // one.
        QCOMPARE(server->devices(), 3);
        Device overAll(port, QHostAddress::LocalHostIPv6);
        overAll.send(get("/events", token));
        QCOMPARE(overAll.status(), 503);
    }

    // The run as the devices get it: every measurement once, in order, its velocity and
    // acceleration once they are final; a new run starts the page anew.
    void followsTheRun()
    {
        ShareServer::Limits limits;
        // Pushes every 20 ms so the events come quickly.
        limits.pushIntervalMs = 20;
        const quint16 port = startServer(limits);
        for (int i = 0; i < 10; ++i)
            analysis.append(i * 20, 1.0 + 0.001 * i);
        const QByteArray token = join();
        Device d(port);
        d.send(get("/events", token));
        QCOMPARE(d.status(), 200);
        QVERIFY(headerValue(d.head(), "Content-Type").startsWith("text/event-stream"));
        // Ten samples already exist before the device joins, so the first event starts at index 0
        // with times in seconds to three decimals: 0, 20 and 40 ms.
        QVERIFY(d.receivedAll("\"i\":0,\"t\":[0.000,0.020,0.040"));
        for (int i = 10; i < 400; ++i) {
            analysis.append(i * 20, 1.0 + 0.5 * (i * 0.02) * (i * 0.02));
            // Short pauses let pushes go out mid-run, so the samples arrive spread over many
            // events.
            if (i % 7 == 0)
                QTest::qWait(5);
        }
        QVERIFY(d.receivedAll("\"i\":400"));  // the keep-alive after the last: everything has gone out
        std::vector<double> t;
        std::size_t vEnd = 0;
        for (QByteArray event : d.received.split('\n')) {
            if (!event.startsWith("data: "))
                continue;
            const QJsonObject o = QJsonDocument::fromJson(event.mid(6)).object();
            // Each event's index must equal the number of times received so far: no gap and no
            // repeat.
            QCOMPARE(std::size_t(o["i"].toInteger()), t.size());
            for (const QJsonValue &v : o["t"].toArray())
                t.push_back(v.toDouble());
            const std::size_t j = std::size_t(o["j"].toInteger());
            // A velocity slice may start before the end of what has already been sent, but never
            // after it, which would leave a gap.
            QVERIFY(j <= vEnd);
            vEnd = std::max(vEnd, j + std::size_t(o["v"].toArray().size()));
        }
        QCOMPARE(t.size(), std::size_t(400));
        for (std::size_t i = 0; i < t.size(); ++i)
            QCOMPARE(qRound(t[i] * 1000), int(i * 20));
        // Velocities go out only as far as the analysis has settled them, capped by its size.
        QCOMPARE(vEnd, std::min(analysis.settled(), analysis.size()));
        QVERIFY(vEnd > 300);

        d.received.clear();
        analysis.clear();
        analysis.append(5000, 2.0);
        // After clear() and one sample at 5000 ms, the stream starts anew: "run" goes to 1 and "i"
        // restarts at 0 with t 5.000 s shifted to 0.000.
        QVERIFY(d.receivedAll("\"run\":1,\"k\":0,\"n\":1,\"i\":0,\"t\":[0.000],\"x\":[2.000]"));
    }

    // The download is the motion table, byte for byte; a table whose run is cleared midway is cut
    // off unfinished, never passed off as whole.
    void downloadIsTheMotionTable()
    {
        const quint16 port = startServer();
        for (int i = 0; i < 60'000; ++i)
            analysis.append(i * 20, 1.0 + 0.3 * std::sin(i * 0.01));
        QByteArray expected;
        vora::MotionTableText text(analysis);
        QByteArray block(64 * 1024, '\0');
        // next() fills the block and returns how many bytes it wrote; 0 ends the table.
        while (const std::size_t n = text.next(block.data(), std::size_t(block.size())))
            expected.append(block.constData(), qsizetype(n));

        const QByteArray token = join();
        Device d(port);
        d.send(get("/ruch.csv", token));
        QCOMPARE(d.status(), 200);
        QVERIFY(headerValue(d.head(), "Content-Disposition").contains("ruch.csv"));
        // The server closes after the download, so the whole body is there once the socket has
        // closed; 20 s allows for the large table.
        QVERIFY(d.closed(20000));
        QCOMPARE(unchunked(d.received.mid(d.head().size())), expected);

        Device cut(port);
        // A small read buffer makes the device a slow reader, so the server is still sending when
        // the run is cleared.
        cut.socket->setReadBufferSize(1024);
        cut.send(get("/ruch.csv", token));
        QCOMPARE(cut.status(), 200);
        analysis.clear();
        analysis.append(0, 1.0);
        // Lifting the limit lets the rest drain so the close can be seen.
        cut.socket->setReadBufferSize(0);
        QVERIFY(cut.closed(20000));
        // unchunked gives empty without the final zero-size chunk, so a cut table can't pass for a
        // whole one.
        QVERIFY(unchunked(cut.received.mid(cut.head().size())).isEmpty());
    }

    // The lesson's kept runs: listed with their names and colours as the station gives them, each
    // sent thinned to a bounded number of points, only to an admitted device; a change of the list
    // is told to the devices following the run.
    void keptRuns()
    {
        ShareServer::Limits limits;
        limits.pushIntervalMs = 20;
        const quint16 port = startServer(limits);
        vora::MotionAnalysis first;
        vora::MotionAnalysis second;
        for (int i = 0; i < 10'000; ++i)
            first.append(i * 20, 1.0 + 0.2 * std::sin(i * 0.01));
        for (int i = 0; i < 100; ++i)
            second.append(i * 100, 2.0);
        // The name mixes quotes, an angle bracket, a backslash and Polish letters to check that it
        // survives JSON escaping unchanged.
        std::vector<vora::SharedRun> runs = {{QStringLiteral("Seria \"1\" <b>żółw\\"), QStringLiteral("#c03020"), true, &first}};
        // The callback captures runs by reference, so the entry pushed later shows up without
        // telling the server.
        server->setKeptRuns([&runs] { return runs; });
        const QByteArray token = join();

        Device stream(port);
        stream.send(get("/events", token));
        QCOMPARE(stream.status(), 200);
        // "k":1 appears once the stream reports the one kept run.
        QVERIFY(stream.receivedAll("\"k\":1,"));

        const auto fetch = [&](const QByteArray &target, const QByteArray &cookie) {
            Device d(port);
            d.send(get(target, cookie));
            const int status = d.status();
            const qsizetype length = headerValue(d.head(), "Content-Length").toLongLong();
            (void)QTest::qWaitFor([&] { return d.received.size() >= d.head().size() + length; }, 5000);
            return std::make_pair(status, d.received.mid(d.head().size()));
        };
        QCOMPARE(fetch("/serie", {}).first, 403);
        const auto [status, body] = fetch("/serie", token);
        QCOMPARE(status, 200);
        // The '<' in the name must reach the device escaped.
        QVERIFY(!body.contains('<'));  // nothing a page could take for markup
        const QJsonArray list = QJsonDocument::fromJson(body).array();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0]["name"].toString(), runs[0].name);
        QCOMPARE(list[0]["colour"].toString(), QStringLiteral("#c03020"));
        // n is the run's full sample count, before thinning.
        QCOMPARE(list[0]["n"].toInt(), 10'000);
        const QByteArray id = list[0]["id"].toString().toLatin1();

        QCOMPARE(fetch("/seria?id=" + id, {}).first, 403);
        const auto [runStatus, runBody] = fetch("/seria?id=" + id, token);
        QCOMPARE(runStatus, 200);
        const QJsonObject run = QJsonDocument::fromJson(runBody).object();
        const QJsonArray t = run["t"].toArray();
        QVERIFY(t.size() <= int(ShareServer::kKeptRunPoints));
        // Thinned to between half of kKeptRunPoints and all of it.
        QVERIFY(t.size() >= int(ShareServer::kKeptRunPoints) / 2);
        QCOMPARE(run["x"].toArray().size(), t.size());
        QCOMPARE(t[0].toDouble(), 0.0);
        // 10,000 samples at 20 ms end at 199.98 s, so thinning keeps the end of the run.
        QVERIFY(t.last().toDouble() > 199.0);
        QCOMPARE(fetch("/seria?id=1234-5", token).first, 404);

        // Another run kept: the devices hear of it, and the old id of a run that grew is no longer served.
        runs.push_back({QStringLiteral("Seria 2"), QStringLiteral("#2030c0"), false, &second});
        QVERIFY(stream.receivedAll("\"k\":2,", 3000));
        // One more sample makes the run grow, and the id handed out before no longer matches.
        first.append(10'000 * 20, 1.0);
        QCOMPARE(fetch("/seria?id=" + id, token).first, 404);
    }

    void switchingOffClosesEverything()
    {
        const quint16 port = startServer();
        const QByteArray token = join();
        Device stream(port);
        stream.send(get("/events", token));
        QCOMPARE(stream.status(), 200);
        Device idle(port);
        QVERIFY(idle.connected());
        Device partial(port);
        partial.send("GET / HT");
        // Only the stream counts as a device; the idle and half-sent connections do not.
        QTRY_COMPARE(server->devices(), 1);
        QSignalSpy spy(server.get(), &ShareServer::devicesChanged);
        server->stop();
        QCOMPARE(server->devices(), 0);
        // stop() emits exactly one signal as the count drops to zero.
        QCOMPARE(spy.size(), 1);
        QVERIFY(!server->isListening());
        QVERIFY(stream.closed(1000));
        QVERIFY(idle.closed(1000));
        QVERIFY(partial.closed(1000));
        Device late(port);
        // Once stopped, the server accepts nothing on its old port.
        QVERIFY(late.closed());
    }
};

QTEST_GUILESS_MAIN(TestShareServer)
#include "tst_shareserver.moc"
