// modemsim: a simulated GSM modem on a pseudo-terminal, driven from stdin or
// a local control socket. Prints one line per event; ends on SIGINT/SIGTERM
// or "quit", removing its link and socket.

#include "control_commands.h"
#include "modem_simulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace celloblip::modemsim;

// A control line longer than this is refused and its sender dropped.
constexpr std::size_t kMaxControlLine = 1 << 20;

// An empty string means the option was not given, so `--family ""` acts like no --family at all.
struct Options {
    std::string link;
    std::string number;
    std::string control;
    std::string configFile;
    std::string family;
};

std::string Usage() {
    return "Usage: modemsim --link PATH [--family NAME] [--number +48...] [--control SOCKET]\n"
           "                [--config FILE]\n"
           "\n"
           "Simulates a GSM modem (V.250, TS 27.007, TS 27.005 PDU mode) on a new\n"
           "pseudo-terminal and points the symlink PATH at it; open PATH as a serial port.\n"
           "  --link PATH      the symlink to create (its folder is created if missing)\n"
           "  --family NAME    the device family (below; default e173), before --config\n"
           "  --number NUMBER  the device's own number (AT+CNUM)\n"
           "  --control SOCKET a Unix socket for control commands (mode 0600)\n"
           "  --config FILE    key=value settings, one per line\n"
           "Commands are also read from stdin. Every event is printed as a line:\n"
           "  [seconds] --> bytes received, <-- bytes sent, ** device events.\n"
           "\n" +
           ControlCommandHelp() + "\n" + SettingHelp();
}

// An empty result has two meanings, told apart by `error`: still empty means help was asked for,
// otherwise it holds the reason. `error` must come in empty, because the last line judges success
// by it.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return std::nullopt;
        std::string* target = arg == "--link"      ? &options.link
                              : arg == "--number"  ? &options.number
                              : arg == "--control" ? &options.control
                              : arg == "--config"  ? &options.configFile
                              : arg == "--family"  ? &options.family
                                                   : nullptr;
        if (target == nullptr) {
            error = "unknown option " + arg;
            return std::nullopt;
        }
        // The next argument is taken as the value whatever it looks like: `--link --number` makes
        // the path "--number". An option given twice keeps its last value.
        if (i + 1 >= argc) {
            error = arg + " needs a value";
            return std::nullopt;
        }
        *target = argv[++i];
    }
    if (options.link.empty()) error = "--link is required";
    return error.empty() ? std::optional(options) : std::nullopt;
}

// stdout is shared by the device thread's events and the command replies.
std::mutex outputMutex;

// One lock covers the whole text, so an event cannot land in the middle of a multi-line reply. The
// flush makes each line reach a pipe or log file at once.
void Print(const std::string& text) {
    std::lock_guard lock(outputMutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// A listening Unix socket that only the user can reach.
int OpenControlSocket(const std::string& path, std::string& error) {
    struct stat existing {};
    // bind() fails on a path that already exists, so an old socket has to go first. lstat() does
    // not follow links, so a symlink here counts as "not a socket" and is left alone.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = path + " exists and is not a socket";
            return -1;
        }
        ::unlink(path.c_str()); // left over from an earlier run
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The `>=` keeps one byte for the terminating NUL that strcpy writes: with Linux's 108-byte
    // sun_path the longest path is 107 characters.
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path;
        return -1;
    }
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind() creates the socket file with the mode the umask leaves: 0777 without 0177 is 0600.
    // The umask belongs to the whole process, so it is put back right after.
    const mode_t oldMask = ::umask(0177);
    const bool bound = fd >= 0 &&
                       ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::listen(fd, 8) == 0;
    ::umask(oldMask);
    if (!bound) {
        // errno still comes from the failed socket, bind or listen call, since umask() cannot
        // fail.
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// One source of control lines: stdin or a socket client.
struct ControlPeer {
    int fd;
    bool isStdin;
    // The start of a line whose newline has not come yet, kept from one read to the next.
    std::string pending;
};

// Reads what the peer sent and answers every complete line. False when the
// peer is gone (or misbehaved) and should be dropped.
bool ServePeer(ControlPeer& peer, ModemSimulator& modem, bool& quit) {
    char buffer[4096];
    // One read per call, made after poll() reported the descriptor. Whatever does not fit in the
    // buffer makes the next poll() return at once.
    const ssize_t got = ::read(peer.fd, buffer, sizeof buffer);
    // End of input and read errors are treated alike. A last line without a newline is dropped,
    // not run.
    if (got <= 0) return false;
    peer.pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t end;
    // A read may hold several lines or part of one: "help\nqu" runs "help" and keeps "qu" until
    // the rest arrives.
    while ((end = peer.pending.find('\n')) != std::string::npos) {
        const std::string line = peer.pending.substr(0, end);
        peer.pending.erase(0, end + 1);
        const std::string reply = RunControlCommand(modem, line, quit);
        if (peer.isStdin)
            Print(reply);
        else if (::send(peer.fd, reply.data(), reply.size(), MSG_NOSIGNAL) !=
                 static_cast<ssize_t>(reply.size()))
            return false;
        // The reply is already out; lines queued after the quitting one are not run. The peer
        // stays in the list and Run closes it.
        if (quit) return true;
    }
    // Complete lines are gone by now, so only the unfinished tail counts towards the limit of
    // 1048576 bytes.
    if (peer.pending.size() > kMaxControlLine) {
        const std::string refusal = "ERROR: line too long\n";
        if (!peer.isStdin) ::send(peer.fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
        return false;
    }
    return true;
}

// Returns 2 for unusable settings, 1 when the device or control socket cannot be set up, and 0
// after a normal stop.
int Run(const Options& options) {
    ModemConfig config;
    // The family goes first, wherever it stood on the command line, so that the file can then
    // change single settings of it. --number is applied last and wins over both.
    if (!options.family.empty()) {
        const std::string error = ApplySetting(config, "family", options.family);
        if (!error.empty()) {
            std::cerr << "modemsim: --family " << error << "\n";
            return 2;
        }
    }
    if (!options.configFile.empty()) {
        std::ifstream file(options.configFile);
        if (!file) {
            std::cerr << "modemsim: cannot read " << options.configFile << "\n";
            return 2;
        }
        std::stringstream text;
        text << file.rdbuf();
        const std::string error = ApplySettings(config, text.str());
        if (!error.empty()) {
            std::cerr << "modemsim: " << options.configFile << ": " << error << "\n";
            return 2;
        }
    }
    if (!options.number.empty()) config.ownNumber = options.number;

    // The signals are taken from a descriptor in the loop below; block them
    // before any thread starts so that none of them gets one.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // With stdout closed at the other end, a write then fails instead of killing the process
    // before it has cleaned up.
    std::signal(SIGPIPE, SIG_IGN);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);

    std::error_code ignored;
    // The error_code form does not throw, which matters because this call is outside the try. A
    // bare file name has an empty parent path, and the error from that is of no interest.
    std::filesystem::create_directories(std::filesystem::path(options.link).parent_path(), ignored);
    // An optional lets the device be built inside the try, outlive it, and be destroyed at a
    // chosen point below.
    std::optional<ModemSimulator> modem;
    try {
        modem.emplace(options.link, config);
    } catch (const std::exception& error) {
        std::cerr << "modemsim: " << error.what() << "\n";
        return 1;
    }
    modem->setEventListener([](const std::string& event) { Print(event + "\n"); });

    int listenFd = -1;
    if (!options.control.empty()) {
        std::string error;
        listenFd = OpenControlSocket(options.control, error);
        if (listenFd < 0) {
            std::cerr << "modemsim: " << error << "\n";
            return 1;
        }
    }
    Print("modemsim: " + options.link + " ready" +
          (options.control.empty() ? "" : ", control at " + options.control) + "\n");

    // Stdin is dropped from the list at its end, but the loop goes on. Started with `</dev/null`,
    // the simulator runs until a signal or a socket client's quit.
    std::vector<ControlPeer> peers = {{STDIN_FILENO, true, {}}};
    bool quit = false;
    while (!quit) {
        // Without --control, listenFd is -1; poll() skips negative descriptors and leaves their
        // revents at 0.
        std::vector<pollfd> fds = {{signalFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        for (const ControlPeer& peer : peers)
            fds.push_back({peer.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        // The signal itself needs no reading, as the program ends either way. It is checked before
        // the peers, so commands arriving together with it are not run.
        if (fds[0].revents != 0) break;
        if ((fds[1].revents & POLLIN) != 0) {
            const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) peers.push_back({client, false, {}});
        }
        for (std::size_t i = peers.size(); i-- > 0 && !quit;) {
            if (fds[2 + i].revents == 0) continue;
            if (ServePeer(peers[i], *modem, quit)) continue;
            if (!peers[i].isStdin) ::close(peers[i].fd); // stdin at its end is just not read
            peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    for (const ControlPeer& peer : peers)
        if (!peer.isStdin) ::close(peer.fd);
    if (listenFd >= 0) {
        ::close(listenFd);
        ::unlink(options.control.c_str());
    }
    // The listener comes off before the device is destroyed, so events from the shutdown are not
    // printed.
    modem->setEventListener({});
    modem.reset();
    Print("modemsim: stopped\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    const std::optional<Options> options = ParseOptions(argc, argv, error);
    if (!options) {
        // Requested help goes to stdout with status 0; after a mistake the same text follows the
        // reason on stderr with status 2.
        if (error.empty()) {
            std::cout << Usage();
            return 0;
        }
        std::cerr << "modemsim: " << error << "\n\n" << Usage();
        return 2;
    }
    return Run(*options);
}
