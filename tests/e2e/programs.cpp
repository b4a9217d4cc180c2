#include "programs.h"

#include "desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <unistd.h>

namespace vora::e2e {

QString builtProgram(const QString &relativePath)
{
    QString root = qEnvironmentVariable("VORA_BINARY_DIR");
    if (root.isEmpty())
        root = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    return QDir(root).absoluteFilePath(relativePath);
}

SensorSim::~SensorSim()
{
    stop();
}

void SensorSim::start(const QStringList &arguments, const QString &linkPath, const QString &logPath)
{
    m_logPath = logPath;
    startChild(m_process, builtProgram(QStringLiteral("tools/sensor-sim/sensor-sim")),
               arguments + QStringList{QStringLiteral("--link"), linkPath, QStringLiteral("--log"), logPath});
    // The first line is the device path; the link is in place by then.
    if (!waitUntil([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
                   kDeadline)
        || !m_process.canReadLine()) {
        fail(QStringLiteral("waited for the simulated sensor to tell its device path: %1 %2")
                 .arg(m_process.errorString(), QString::fromLocal8Bit(m_process.readAllStandardError())));
        return;
    }
    m_process.readLine();
}

void SensorSim::waitForExit(std::chrono::milliseconds timeout)
{
    if (!waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeout))
        fail(QStringLiteral("waited %1 ms for the simulated sensor to end").arg(timeout.count()));
}

void SensorSim::stop()
{
    endChild(m_process);
}

QStringList SensorSim::chunksSent() const
{
    QFile log(m_logPath);
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = log.readAll();
    // A line still being written is not sent yet as far as we know.
    text.truncate(text.lastIndexOf('\n') + 1);
    QStringList chunks = QString::fromLatin1(text).split(QLatin1Char('\n'));
    chunks.removeLast();
    return chunks;
}

QList<Frame> SensorSim::framesSent() const
{
    static const QRegularExpression frame(QStringLiteral("^YY(\\d+)T(\\d+)E$"));
    QList<Frame> frames;
    for (const QString &chunk : chunksSent()) {
        const QRegularExpressionMatch match = frame.match(chunk);
        if (!match.hasMatch()) {
            fail(QStringLiteral("the simulated sensor sent \"%1\", not one whole frame").arg(chunk));
            return {};
        }
        frames.append({match.captured(1).toInt(), match.captured(2).toLongLong()});
    }
    return frames;
}

Station::~Station()
{
    stop();
}

void Station::start(const Desktop &desktop, const QString &folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), desktop.display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Qt's standard dialogs follow the desktop's language; the steps find them by their
    // English titles.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("LANGUAGE"));
    // A person's screen at 96 dpi: no scaling asked for from outside.
    for (const char *scaling : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI",
                                "QT_ENABLE_HIGHDPI_SCALING", "QT_USE_PHYSICAL_DPI"})
        environment.remove(QLatin1String(scaling));
    const QString runtime = folder + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Its data folder (where it journals its runs) is the test's own, unless the test chose
    // one: a station ended by a test must not offer its run back to another test's station.
    if (!environment.contains(QStringLiteral("XDG_DATA_HOME")))
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/data"));
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(folder);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    startChild(m_process, builtProgram(QStringLiteral("src/app/vora")), {});
    if (!m_process.waitForStarted(int(kDeadline.count())))
        fail(QStringLiteral("the station did not start: ") + m_process.errorString());
}

double Station::cpuSeconds() const
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name in parentheses, which may hold blanks: state is the
    // first of them, user and system time in clock ticks the 12th and 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

void Station::waitForNormalExit(std::chrono::milliseconds timeout)
{
    if (!waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeout)) {
        fail(QStringLiteral("waited %1 ms for the station to end after its main window closed").arg(timeout.count()));
        return;
    }
    if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0)
        fail(QStringLiteral("the station ended with status %1 (%2): %3")
                 .arg(m_process.exitCode())
                 .arg(m_process.exitStatus() == QProcess::NormalExit ? "normal exit" : "crashed")
                 .arg(output()));
}

void Station::stop()
{
    endChild(m_process);
}

void Station::killOutright()
{
    m_process.kill();
    m_process.waitForFinished(int(kDeadline.count()));
}

QString Station::output()
{
    m_output += m_process.readAll();
    return QString::fromLocal8Bit(m_output);
}

QString resultLine(int k, const Frame &frame)
{
    // printf's "% .16E" gives the 17 significant digits, the sign place and a two-digit
    // exponent; the results file always writes three exponent digits.
    char number[40];
    std::snprintf(number, sizeof number, "% .16E", double(frame.mm) / 1000.0);
    QString distance = QString::fromLatin1(number);
    const qsizetype exponent = distance.indexOf(QLatin1Char('E')) + 2;
    while (distance.size() - exponent < 3)
        distance.insert(exponent, QLatin1Char('0'));
    return QStringLiteral("%1; %2;%3").arg(k).arg(frame.ms).arg(distance);
}

QStringList readResultsFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read the results file %1: %2").arg(path, file.errorString()));
        return {};
    }
    const QByteArray text = file.readAll();
    if (!text.endsWith("\r\n")) {
        fail(QStringLiteral("the results file does not end with CR LF"));
        return {};
    }
    QStringList lines = QString::fromLatin1(text).split(QStringLiteral("\r\n"));
    lines.removeLast();
    for (const QString &line : lines) {
        if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n'))) {
            fail(QStringLiteral("a line of the results file does not end with CR LF: \"%1\"").arg(line));
            return {};
        }
    }
    return lines;
}

qsizetype sentIndexOf(const QString &line, const QList<Frame> &sent)
{
    const QStringList fields = line.split(QLatin1Char(';'));
    if (fields.size() != 3)
        return -1;
    const qint64 ms = fields[1].trimmed().toLongLong();
    for (qsizetype i = 0; i < sent.size(); ++i) {
        if (sent[i].ms == ms && resultLine(fields[0].toInt(), sent[i]) == line)
            return i;
    }
    return -1;
}

} // namespace vora::e2e
