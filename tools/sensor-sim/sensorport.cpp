#include "sensorport.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace vora::sim {

namespace {

std::runtime_error systemError(const std::string &what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

SensorPort::SensorPort()
{
    int slave = -1;
    char name[PATH_MAX] = {};
    struct termios raw {};
    cfmakeraw(&raw);
    cfsetspeed(&raw, B115200);
    if (::openpty(&m_master, &slave, name, &raw, nullptr) != 0)
        throw systemError("cannot open a pseudo-terminal");
    // The slave is left to the reader: with it closed, the master reports a hang-up exactly while
    // no program has the port open, which tells us when sending is pointless. The line settings
    // stay with the terminal while the master is open.
    ::close(slave);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    m_devicePath = name;
}

SensorPort::~SensorPort()
{
    hangUp();
}

void SensorPort::keepLink(const std::string &linkPath)
{
    // A new link under a temporary name, then renamed over the old one: a reader never finds the
    // path missing or pointing at a previous run's device.
    const std::string temporary = linkPath + ".new." + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(m_devicePath.c_str(), temporary.c_str()) != 0)
        throw systemError("cannot create the link " + temporary);
    if (::rename(temporary.c_str(), linkPath.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw systemError("cannot create the link " + linkPath);
    }
    m_linkPath = linkPath;
}

bool SensorPort::readerAttached() const
{
    if (m_master < 0)
        return false;
    struct pollfd state { m_master, 0, 0 };
    return ::poll(&state, 1, 0) >= 0 && !(state.revents & POLLHUP);
}

bool SensorPort::send(const std::string &bytes)
{
    if (busy() && !flush())
        return false;
    if (!readerAttached())
        return false;
    m_pending = bytes;
    flush();
    return true;
}

bool SensorPort::flush()
{
    // The station never sends, but whatever arrives must not fill the reader's output queue.
    char discard[256];
    while (m_master >= 0 && ::read(m_master, discard, sizeof discard) > 0) {
    }
    while (!m_pending.empty() && m_master >= 0) {
        const ssize_t written = ::write(m_master, m_pending.data(), m_pending.size());
        if (written > 0) {
            m_pending.erase(0, std::size_t(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN)
            m_pending.clear();  // the reader left in the middle; the rest is lost with it
        break;
    }
    return m_pending.empty();
}

void SensorPort::hangUp()
{
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
    if (!m_linkPath.empty()) {
        // Only our own link goes: another run may have replaced it meanwhile.
        char target[PATH_MAX] = {};
        const ssize_t length = ::readlink(m_linkPath.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, std::size_t(length)) == m_devicePath)
            ::unlink(m_linkPath.c_str());
        m_linkPath.clear();
    }
    m_pending.clear();
}

} // namespace vora::sim
