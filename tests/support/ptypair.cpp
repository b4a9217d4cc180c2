/*
 * Gives a test a pseudo-terminal that stands in for a serial sensor. The constructor opens a raw
 * pair at 115200 baud and puts a symbolic link on the slave end, and write() feeds bytes in
 * through the master end. exclusive() and forgetHolders() read and clear the slave's exclusive-use
 * flag. hangUp(), which the destructor also runs, removes the link and closes both ends.
 */
#include "ptypair.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vora::test {

PtyPair::PtyPair(const QString &name)
    : m_place(QDir::tempPath() + QStringLiteral("/vora-pty-XXXXXX"))
{
    // openpty writes the slave's device path here.
    char terminal[256] = {};
    struct termios raw {};
    // Raw mode passes bytes through unchanged, with no echo and no line editing.
    cfmakeraw(&raw);
    cfsetspeed(&raw, B115200);
    if (openpty(&m_master, &m_slave, terminal, &raw, nullptr) != 0) {
        m_error = QStringLiteral("No pseudo-terminal for the sensor: ") + QString::fromLocal8Bit(std::strerror(errno));
        // -1 marks an end as closed; every method checks for it before using the descriptor.
        m_master = m_slave = -1;
        return;
    }
    // A full pty must not hang the test: writes poll with a deadline instead of blocking.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Neither end may leak into processes the test starts.
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_slavePath = QString::fromLocal8Bit(terminal);
    // Without a given name, the link goes under m_place, which is built from a template in the
    // temporary directory.
    m_name = name.isEmpty() ? m_place.filePath(QStringLiteral("ttyVORA")) : name;
    // If the link can't be made, both ends are closed right away and m_error says why.
    m_named = QFile::link(m_slavePath, m_name);
    if (!m_named) {
        m_error = QStringLiteral("The sensor's port could not be named ") + m_name;
        hangUp();
    }
}

PtyPair::~PtyPair()
{
    hangUp();
}

bool PtyPair::write(const QByteArray &bytes)
{
    if (m_master < 0)
        return false;
    // One second for the whole write, not for each piece.
    const QDeadlineTimer deadline(1000);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // EAGAIN (pty full) and EINTR are retried after waiting; any other error gives up.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        // Waits until the master can take more or the deadline nears; at least 1 ms, since a
        // timeout of 0 would make poll return at once.
        struct pollfd out { m_master, POLLOUT, 0 };
        ::poll(&out, 1, int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return true;
}

bool PtyPair::exclusive() const
{
    int exclusive = 0;
    // TIOCGEXCL reports whether the slave is in exclusive mode; a closed end or a failed ioctl
    // counts as not exclusive.
    return m_slave >= 0 && ::ioctl(m_slave, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

void PtyPair::forgetHolders()
{
    // TIOCNXCL clears exclusive mode so the port can be opened again.
    if (m_slave >= 0)
        ::ioctl(m_slave, TIOCNXCL);
}

void PtyPair::hangUp()
{
    // Given back once: a sensor plugged in again may have taken the name since.
    if (m_named)
        QFile::remove(m_name);
    // Cleared here and in the line below, so a second call, as from the destructor after a failed
    // constructor, touches nothing.
    m_named = false;
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = m_master = -1;
}

} // namespace vora::test
