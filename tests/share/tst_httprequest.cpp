// The request reader on its own: what each head a device might send comes to, including the
// ones built to reach a file of the disk, to change something, or to hold the station's memory.

#include "httprequest.h"

#include <QTest>

#include <string>

using vora::HttpRequest;
using vora::parseHttpRequest;

// Feeds hand-built request heads straight to parseHttpRequest, with no socket in between, and
// checks the verdict each one gets. Each row of verdicts_data pairs a byte string with the state,
// status and, for complete heads, path it must produce, and verdicts parses every row once.
// pipelined checks that the reported length lets a caller cut one request off a shared buffer and
// parse the next from the rest. It also checks that the cookie and keep-alive are read per
// request.
class TestHttpRequest : public QObject {
    Q_OBJECT
private slots:
    void verdicts_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // verdicts compares these numbers against int(r.state), so they depend on the order of
        // HttpRequest::State's enumerators.
        QTest::addColumn<int>("state");   // 0 incomplete, 1 complete, 2 refused
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("path");

        // Path defaults to empty because verdicts only checks it on complete rows.
        const auto add = [](const char *name, const QByteArray &bytes, int state, int status, const QByteArray &path = {}) {
            QTest::newRow(name) << bytes << state << status << path;
        };
        add("plain GET", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", 1, 200, "/");
        add("query kept apart", "GET /join?kod=123456 HTTP/1.1\r\n\r\n", 1, 200, "/join");
        add("bare LF line ends", "GET /live HTTP/1.0\nHost: a\n\n", 1, 200, "/live");
        // An unfinished head gets status 0: the parser gives no status until it has the whole head
        // or refuses it.
        add("head not ended", "GET / HTTP/1.1\r\nHost: a\r\n", 0, 0);
        add("nothing yet", "", 0, 0);
        add("request line only, not ended", "GET / HT", 0, 0);
        // Any method other than upper-case GET is refused. The POST row with a climbing path still
        // gets 405, so the method is judged before the path.
        add("POST", "POST / HTTP/1.1\r\n\r\n", 2, 405);
        add("PUT", "PUT /live HTTP/1.1\r\n\r\n", 2, 405);
        add("DELETE", "DELETE /ruch.csv HTTP/1.1\r\n\r\n", 2, 405);
        add("HEAD", "HEAD / HTTP/1.1\r\n\r\n", 2, 405);
        add("lower-case get", "get / HTTP/1.1\r\n\r\n", 2, 405);
        add("POST to a path that climbs", "POST /../x HTTP/1.1\r\n\r\n", 2, 405);
        // Paths are refused with 404 when they climb, contain a backslash, are absolute or lack a
        // leading slash. Any percent sign is refused too, even in the query, so nothing is ever
        // decoded.
        add("dot dot", "GET /../etc/passwd HTTP/1.1\r\n\r\n", 2, 404);
        add("dot dot inside", "GET /page/../../x HTTP/1.1\r\n\r\n", 2, 404);
        add("encoded dots", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n\r\n", 2, 404);
        add("encoded slash", "GET /app.js%2f HTTP/1.1\r\n\r\n", 2, 404);
        add("encoded NUL", "GET /app.js%00.png HTTP/1.1\r\n\r\n", 2, 404);
        add("backslash", "GET /..\\..\\x HTTP/1.1\r\n\r\n", 2, 404);
        add("absolute form", "GET http://a/ HTTP/1.1\r\n\r\n", 2, 404);
        add("encoded query", "GET /join?kod=%31 HTTP/1.1\r\n\r\n", 2, 404);
        add("no leading slash", "GET live HTTP/1.1\r\n\r\n", 2, 404);
        // A well-formed line with another version gets 505, while a missing version or a doubled
        // space gets 400.
        add("HTTP/2", "GET / HTTP/2.0\r\n\r\n", 2, 505);
        add("no version", "GET /\r\n\r\n", 2, 400);
        add("two spaces", "GET  / HTTP/1.1\r\n\r\n", 2, 400);
        add("NUL in request line", QByteArray("GET /\0 HTTP/1.1\r\n\r\n", 19), 2, 400);
        add("header without colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", 2, 400);
        add("header name with space", "GET / HTTP/1.1\r\nHo st: a\r\n\r\n", 2, 400);
        // A request that announces a body, either by length or by chunking, is refused;
        // Content-Length: 0 on the last row below passes.
        add("body announced", "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 2, 400);
        add("chunked body", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 2, 400);
        add("empty body is fine", "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 1, 200, "/");

        // 8 KB of value plus the request line puts every one of these heads over the limit.
        const QByteArray longValue(8 * 1024, 'a');
        add("header over 8 KB", "GET / HTTP/1.1\r\nX: " + longValue + "\r\n\r\n", 2, 431);
        // The bound applies before the head ends, so a device can't hold memory by never sending
        // the blank line.
        add("over 8 KB and never ended", "GET / HTTP/1.1\r\nX: " + longValue, 2, 431);
        // 9000 bytes with no line break at all are refused on size alone.
        add("8 KB of newlines-free junk", QByteArray(9000, 'x'), 2, 431);
        QByteArray many = "GET / HTTP/1.1\r\n";
        for (int i = 0; i < 65; ++i)
            many += "X: 1\r\n";
        // 65 header lines are refused with the same 431 status as an oversized head.
        add("too many headers", many + "\r\n", 2, 431);
        QByteArray atLimit = "GET / HTTP/1.1\r\nX: ";
        // The prefix is 19 bytes and 4 more go to the two line ends, so the filler takes
        // kHttpMaxHeadBytes - 23 bytes. The whole head then comes to exactly kHttpMaxHeadBytes,
        // and accepting it shows the limit is inclusive.
        atLimit += QByteArray(int(vora::kHttpMaxHeadBytes) - atLimit.size() - 4, 'b') + "\r\n\r\n";
        add("head exactly at the limit", atLimit, 1, 200, "/");
    }

    void verdicts()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, state);
        QFETCH(int, status);
        QFETCH(QByteArray, path);
        const HttpRequest r = parseHttpRequest(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        QCOMPARE(int(r.state), state);
        QCOMPARE(r.status, status);
        if (state == 1) {
            QCOMPARE(QByteArray::fromStdString(r.path), path);
            // length counts the bytes the head used, so it can never reach past the buffer.
            QVERIFY(r.length <= std::size_t(bytes.size()));
        }
    }

    // Two requests sent together: the first one's length leaves the second whole for the next read.
    void pipelined()
    {
        const std::string bytes = "GET /a HTTP/1.1\r\nCookie: x=1; vora=abc\r\n\r\nGET /b HTTP/1.1\r\nConnection: close\r\n\r\n";
        const HttpRequest first = parseHttpRequest(bytes);
        QCOMPARE(first.path, std::string("/a"));
        QCOMPARE(first.cookie, std::string("x=1; vora=abc"));
        QVERIFY(first.keepAlive);
        // The second parse starts right where the first request ended.
        const HttpRequest second = parseHttpRequest(std::string_view(bytes).substr(first.length));
        QCOMPARE(int(second.state), int(HttpRequest::State::Complete));
        QCOMPARE(second.path, std::string("/b"));
        QVERIFY(!second.keepAlive);
        // The two lengths add up to the whole buffer, so no byte is skipped or counted twice.
        QCOMPARE(first.length + second.length, bytes.size());
    }
};

QTEST_GUILESS_MAIN(TestHttpRequest)
#include "tst_httprequest.moc"
