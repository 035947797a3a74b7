/*
 * Gives a test a disk of known size that it can fill, empty, show at a second folder and turn
 * read-only, using Linux mounts of a tmpfs. The constructor records what succeeded in path_ and
 * mounted_, ShowAt() adds shownAt_, and the destructor undoes just that. A failed mount isn't
 * thrown, so callers check Mounted() first.
 */
#include "small_disk.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace celloblip::test {

namespace {

std::string FillerPath(const std::string& folder) {
    return folder + "/filler";
}

} // namespace

SmallDisk::SmallDisk(int kilobytes) : options_("size=" + std::to_string(kilobytes) + "k") {
    char pattern[] = "/tmp/celloblip_disk_XXXXXX";
    if (!mkdtemp(pattern)) return;
    path_ = pattern;
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options_.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    if (!shownAt_.empty()) ::umount2(shownAt_.c_str(), MNT_DETACH);
    // Detaching works even while files are open; the folder can be removed only once nothing is
    // mounted on it.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) std::filesystem::remove_all(path_);
}

void SmallDisk::Fill() {
    std::FILE* file = std::fopen(FillerPath(path_).c_str(), "wb");
    if (!file) return;
    const std::vector<char> block(4096, 'x');
    // Flushing each block makes a full disk show here, not later from stdio's buffer.
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size() &&
           std::fflush(file) == 0) {
    }
    // The last partial block too: not a byte is left.
    while (std::fputc('x', file) != EOF && std::fflush(file) == 0) {
    }
    std::fclose(file);
}

bool SmallDisk::ShowAt(const std::string& folder) {
    std::filesystem::create_directories(folder);
    if (::mount(path_.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    shownAt_ = folder;
    return true;
}

void SmallDisk::Free() {
    ::unlink(FillerPath(path_).c_str());
}

bool SmallDisk::SetReadOnly(bool readOnly) {
    // Without MS_REMOUNT a second, empty tmpfs would cover the first.
    const unsigned long flags =
        MS_REMOUNT | (readOnly ? static_cast<unsigned long>(MS_RDONLY) : 0UL);
    // A process killed a moment ago may still hold its files open for
    // writing (busy) while the kernel lets them go.
    for (int tries = 0; tries < 50; ++tries) {
        if (::mount("tmpfs", path_.c_str(), "tmpfs", flags, options_.c_str()) == 0) return true;
        // Only a busy disk is worth waiting for, about 5 seconds in all (50 times 100 ms).
        if (errno != EBUSY) break;
        ::usleep(100 * 1000);
    }
    std::fprintf(stderr, "remount of %s failed: %s\n", path_.c_str(), std::strerror(errno));
    return false;
}

} // namespace celloblip::test
