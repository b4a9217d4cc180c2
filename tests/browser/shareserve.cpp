// The class view's server on its own, for the page's tests in a real browser: it follows a run
// fed 50 times a second (a walk to and fro), with one run kept from before ("Seria 1"), listens on loopback only, and prints
// "PORT CODE" once it listens. Commands on its standard input, one a line:
//   pause        stop feeding; prints "COUNT X" (measurements, the last position in m)
//   one X        one more measurement at X metres; prints "COUNT X"
//   table PATH   writes the motion table of the run to PATH; prints "OK"

#include "motionanalysis.h"
#include "motiontable.h"
#include "shareserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    vora::MotionAnalysis analysis;
    vora::ShareServer server(analysis);
    // One run kept from earlier in the lesson.
    vora::MotionAnalysis earlier;
    for (int i = 0; i < 3000; ++i)
        earlier.append(i * 20, std::round((1.0 + 0.5 * std::sin(i * 0.02)) * 1000) / 1000);
    server.setKeptRuns([&earlier] {
        return std::vector<vora::SharedRun>{{QStringLiteral("Seria 1"), QStringLiteral("#2e7d32"), true, &earlier}};
    });
    // The test's own browser is the only device: loopback alone.
    vora::ShareServer::Limits limits;
    server.setLimits(limits);
    if (!server.start(18500, 200)) {
        std::fprintf(stderr, "no free port\n");
        return 1;
    }
    std::printf("%u %s\n", server.port(), qPrintable(server.joinCode()));
    std::fflush(stdout);

    int ms = 0;
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const double t = ms / 1000.0;
        analysis.append(ms, std::round((1.5 + 0.8 * std::sin(t * 0.7)) * 1000) / 1000);
        ms += 20;
    });
    feed.start(20);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string line;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            app.quit();
            return;
        }
        line.append(buf, std::size_t(n));
        std::size_t nl;
        while ((nl = line.find('\n')) != std::string::npos) {
            const std::string cmd = line.substr(0, nl);
            line.erase(0, nl + 1);
            if (cmd == "pause") {
                feed.stop();
            } else if (cmd.rfind("one ", 0) == 0) {
                analysis.append(ms, std::stod(cmd.substr(4)));
                ms += 20;
            } else if (cmd.rfind("table ", 0) == 0) {
                QFile f(QString::fromStdString(cmd.substr(6)));
                if (!f.open(QIODevice::WriteOnly))
                    return;
                vora::MotionTableText text(analysis);
                std::vector<char> block(1 << 16);
                while (const std::size_t k = text.next(block.data(), block.size()))
                    f.write(block.data(), qint64(k));
                f.close();
                std::printf("OK\n");
                std::fflush(stdout);
                continue;
            }
            const std::size_t count = analysis.size();
            std::printf("%zu %.3f\n", count, count ? analysis.at(count - 1).x : 0.0);
            std::fflush(stdout);
        }
    });
    return app.exec();
}
