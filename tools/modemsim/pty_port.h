#pragma once

#include <string>

namespace celloblip::modemsim {

// A pseudo-terminal whose slave a terminal program opens as its serial port,
// reached through a symlink of our choosing. The master is non-blocking and
// raw, so the line discipline neither echoes nor translates anything.
class PtyPort {
public:
    // Opens a new pseudo-terminal and points `linkPath` at its slave,
    // replacing an existing link atomically. Throws std::system_error on
    // failure, and when `linkPath` is something other than a symlink.
    explicit PtyPort(std::string linkPath);
    // Removes the link (while it still points at this slave), then closes the
    // master: a terminal that has the slave open sees end of file and hang-up.
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    int fd() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

private:
    std::string linkPath_;
    std::string slavePath_;
    int master_ = -1;
};

} // namespace celloblip::modemsim
