#include "pty_port.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace celloblip::modemsim {
namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::string ReadLink(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

} // namespace

PtyPort::PtyPort(std::string linkPath) : linkPath_(std::move(linkPath)) {
    // Only a link (an old one of ours, say) may be replaced, never a file.
    struct stat existing {};
    if (::lstat(linkPath_.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        errno = EEXIST;
        Fail(linkPath_ + " exists and is not a symlink");
    }
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) Fail("posix_openpt");
    try {
        if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) Fail("grantpt/unlockpt");
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0) Fail("ptsname_r");
        slavePath_ = name;
        // Termios requests on the master act on the slave's settings.
        termios settings{};
        if (::tcgetattr(master_, &settings) != 0) Fail("tcgetattr");
        ::cfmakeraw(&settings);
        if (::tcsetattr(master_, TCSANOW, &settings) != 0) Fail("tcsetattr");
        if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0)
            Fail("fcntl O_NONBLOCK");
        // Opening and closing the slave once puts the master in the hung-up
        // state it has whenever no terminal holds the port, so "no terminal"
        // looks the same before the first open as after a close.
        const int slave = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) Fail("open " + slavePath_);
        ::close(slave);
        static std::atomic<unsigned> counter{0};
        const std::string temporary =
            linkPath_ + ".new." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        ::unlink(temporary.c_str());
        if (::symlink(slavePath_.c_str(), temporary.c_str()) != 0) Fail("symlink " + temporary);
        if (::rename(temporary.c_str(), linkPath_.c_str()) != 0) {
            ::unlink(temporary.c_str());
            Fail("rename to " + linkPath_);
        }
    } catch (...) {
        ::close(master_);
        throw;
    }
}

PtyPort::~PtyPort() {
    // Unlink first: the slave's name is free for reuse once the master closes.
    if (ReadLink(linkPath_) == slavePath_) ::unlink(linkPath_.c_str());
    ::close(master_);
}

} // namespace celloblip::modemsim
