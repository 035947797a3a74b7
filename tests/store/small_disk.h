#pragma once

#include <string>

// A file system of its own for a test: a small tmpfs that can be filled to
// the last byte or made read-only, as a full disk or a folder that refuses
// writes. Mounting needs root; without it the test skips.
namespace celloblip::test {

class SmallDisk {
public:
    /// Mounts `kilobytes` of tmpfs on a new folder under /tmp.
    explicit SmallDisk(int kilobytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Path() const { return path_; }
    /// Fills what is left with one file; Free() removes it.
    void Fill();
    void Free();
    /// Writes allowed or not, for everyone (root too).
    bool SetReadOnly(bool readOnly);
    /// Shows the disk at `folder` too (made when missing) until the disk goes.
    bool ShowAt(const std::string& folder);

private:
    std::string path_;
    std::string shownAt_;
    std::string options_;
    bool mounted_ = false;
};

} // namespace celloblip::test
