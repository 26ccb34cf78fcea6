/*
 * Keeps one terminal device open through a single non-blocking descriptor and moves bytes over it
 * under a time limit. Reads and writes return at once, and the waiting is done by poll against a
 * deadline fixed when the call begins. The shared state is m_fd: Open sets it once the line
 * settings are in place, and -1 makes the other methods give up early. A changed rate lasts until
 * the next Open, which goes back to 19200 baud.
 */
#include "control/SerialDevice.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

speed_t SpeedOf(int baud) {
    switch (baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    // B0 doubles as the mark for an unsupported rate. It must not reach cfsetospeed, where it asks
    // for the modem lines to be dropped.
    default:
        return B0;
    }
}

// Stops at 0 because poll takes a negative timeout as a wait without end; with 0 it checks once
// and returns.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until fd is ready for `events` or the deadline passes.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready > 0) {
            return (entry.revents & events) != 0 && (entry.revents & (POLLHUP | POLLERR)) == 0;
        }
        // A signal starts the wait again with only the time that is left, so repeated signals
        // cannot stretch it past the deadline.
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

} // namespace

int CSerialDevice::Open(const std::string& name) {
    Close();
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    termios settings{};
    // The flock belongs to this one opening of the device, so a second object in the same process
    // is refused too. LOCK_NB makes that an immediate failure instead of a wait.
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || tcgetattr(fd, &settings) != 0) {
        ::close(fd);
        return -1;
    }
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B19200);
    cfsetospeed(&settings, B19200);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        ::close(fd);
        return -1;
    }
    // DTR and RTS on; a pseudo-terminal has no modem lines, which is fine.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIS, &lines);
    m_fd = fd;
    return 0;
}

void CSerialDevice::Close() {
    if (m_fd >= 0) {
        ::close(m_fd); // also releases the flock
        m_fd = -1;
    }
}

bool CSerialDevice::SetBaudRate(int baud) {
    const speed_t speed = SpeedOf(baud);
    termios settings{};
    if (m_fd < 0 || speed == B0 || tcgetattr(m_fd, &settings) != 0) {
        return false;
    }
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    return tcsetattr(m_fd, TCSANOW, &settings) == 0;
}

int CSerialDevice::Write(const void* data, size_t count, int timeoutMs) {
    if (m_fd < 0) {
        return -1;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
        const ssize_t written = ::write(m_fd, bytes + done, count - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN && WaitFor(m_fd, POLLOUT, deadline)) {
            continue;
        } else {
            break;
        }
    }
    // A partial write returns its count, so 5 of 8 bytes give 5; -1 is left for a call that had
    // bytes to send and moved none.
    return done > 0 || count == 0 ? static_cast<int>(done) : -1;
}

int CSerialDevice::Read(void* buffer, size_t count, int timeoutMs) {
    if (m_fd < 0) {
        return 0;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(m_fd, bytes + done, count - done);
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if ((got == 0 || errno == EAGAIN) && WaitFor(m_fd, POLLIN, deadline)) {
            // With no minimum count set, an empty read means nothing has come yet.
            continue;
        } else {
            break; // timeout, end of file or a device that has gone
        }
    }
    return static_cast<int>(done);
}
