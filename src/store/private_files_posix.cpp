#include "private_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace celloblip {

namespace {

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

std::string MakePrivateFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Errno("cannot make the data folder " + folder);
    return {};
}

std::string MakePrivateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Errno("cannot open the state store " + path);
    // A file left by an earlier version may have been readable by others.
    ::fchmod(fd, 0600);
    ::close(fd);
    return {};
}

} // namespace celloblip
