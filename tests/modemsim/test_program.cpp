/*
 * Runs the built program as a child process and judges it from outside, by its exit code, its
 * output, the files it creates and removes, and its answers. Program owns the process and gathers
 * its standard output, ControlClient speaks to the control socket and SerialClient plays the
 * terminal on the link. A test that talks to the program waits for "ready" first, since the link
 * and the socket may not exist before. It ends the program with SIGTERM or "quit" and calls
 * finish() before looking at the final output.
 */
#include "sim_fixture.h"

#include <QProcess>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace celloblip::modemsim::testing {
namespace {

// The standalone program, run as a child process.
class Program {
public:
    // Returns once the process has started, which is earlier than the moment it can be used;
    // waitForOutput("ready") covers the rest.
    explicit Program(const QStringList& arguments) {
        process_.setProgram(QStringLiteral(MODEMSIM_PROGRAM));
        process_.setArguments(arguments);
        process_.start();
        process_.waitForStarted(5000);
    }
    // A failed ASSERT leaves a test with the child still running. It is killed and waited for
    // here, so it does not outlive the test.
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QProcess& process() { return process_; }
    // Reads standard output until it contains `needle`; false at the deadline.
    bool waitForOutput(const std::string& needle, std::chrono::milliseconds timeout = 5s) {
        // One deadline for the whole call, so output that keeps trickling in cannot stretch the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // New text is added to what was read before and the whole is searched. A needle split
            // over two reads is found, and so is one that arrived during an earlier wait.
            output_ += process_.readAllStandardOutput().toStdString();
            if (output_.find(needle) != std::string::npos) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // waitForReadyRead() also returns false when the process ends, so the text gets a last
            // look before the answer is given.
            if (left.count() <= 0 || !process_.waitForReadyRead(static_cast<int>(left.count())))
                return output_.find(needle) != std::string::npos;
        }
    }
    // Holds only what waitForOutput() and finish() have read so far, not what is still in the
    // pipe.
    const std::string& output() const { return output_; }
    // Waits up to 5 s for the end, adds the remaining output and returns the exit code, or -1 when
    // the process crashed or was killed by a signal.
    int finish() {
        process_.waitForFinished(5000);
        output_ += process_.readAllStandardOutput().toStdString();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
    std::string output_;
};

// A client of the control socket: sends a line, reads the answer up to its
// "OK" or "ERROR: ..." line.
class ControlClient {
public:
    explicit ControlClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure is zeroed and one byte is left free, so the path stays terminated. A path
        // longer than the field is cut short.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // Without a limit, an answer that never comes would hang the whole test run; with it,
        // recv() gives up after 5 s.
        const timeval limit{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~ControlClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // Returns the answer with its closing line. If sending fails the result is empty, and if the
    // connection ends or the time runs out it is whatever had arrived.
    std::string ask(const std::string& line) {
        const std::string sent = line + "\n";
        // MSG_NOSIGNAL turns a write to a closed socket into an error result; otherwise SIGPIPE
        // would end the test program.
        if (::send(fd_, sent.data(), sent.size(), MSG_NOSIGNAL) < 0) return {};
        std::string answer;
        char buffer[4096];
        while (!answer.ends_with("OK\n") && answer.find("ERROR: ") == std::string::npos) {
            // One answer may come in several pieces, so they are joined until the closing line is
            // there. Zero means the other side closed, a negative value an error or the time
            // limit.
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(got));
        }
        return answer;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// lstat() does not follow links, so a dangling link still counts as existing and a link left
// behind is noticed.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A DELIVER from +48601234567 with the text "Hi".
const std::string kDeliver = "07918406010013F0040B918406214365F700006221514020000002C834";

TEST(Program, HelpListsOptionsCommandsAndSettings) {
    Program program({"--help"});
    EXPECT_EQ(program.finish(), 0);
    // Looks for single phrases only, which leaves the layout of the help text free to change.
    for (const char* part :
         {"--link PATH", "--control SOCKET", "--family NAME", "call [number]", "fail <prefix>",
          "unplug", "restart [line|bus]", "probe.<cnmi", "sim_book.<n>", "  sonyericsson  "})
        EXPECT_NE(program.output().find(part), std::string::npos) << part;
}

TEST(Program, RefusesBadOptionsAndSettings) {
    TempFolder folder;
    const std::string config = folder.path("bad.conf");
    std::ofstream(config) << "# a comment\n\nsim_capacity=lots\n";
    struct Case {
        QStringList arguments;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{}, "--link is required"},
        {{"--link"}, "--link needs a value"},
        {{"--link", QString::fromStdString(folder.path("x")), "--bogus", "1"}, "unknown option"},
        {{"--link", QString::fromStdString(folder.path("x")), "--config",
          QString::fromStdString(config)},
         "line 3: sim_capacity"},
        {{"--link", QString::fromStdString(folder.path("x")), "--family", "nokia"},
         "unknown family"},
    };
    // Each refusal exits with code 2 and names its cause on standard error, which Program does not
    // collect and which is therefore read separately.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Program program(c.arguments);
        EXPECT_EQ(program.finish(), 2);
        EXPECT_NE(program.process().readAllStandardError().toStdString().find(c.message),
                  std::string::npos);
    }
    // The cases with a usable link all name this same path, so one check after the loop shows that
    // none of them got as far as creating it.
    EXPECT_FALSE(Exists(folder.path("x")));
}

TEST(Program, DrivenThroughItsControlSocket) {
    TempFolder folder;
    const std::string link = folder.path("dev/cello1"); // the folder is made for us
    const std::string socket = folder.path("cello1.sock");
    const std::string config = folder.path("modem.conf");
    // Written as UTF-8, while the terminal gets code page 1250. The short ring interval keeps the
    // wait for the second RING brief.
    std::ofstream(config) << "model=GX Ząb\nprobe.clip=ERROR\nring_interval_ms=100\n";
    Program program({"--link", QString::fromStdString(link), "--control",
                     QString::fromStdString(socket), "--config", QString::fromStdString(config),
                     "--number", "+48500100200"});
    ASSERT_TRUE(program.waitForOutput("ready")) << program.output();
    struct stat info {};
    ASSERT_EQ(::stat(socket.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u); // only the user may drive the modem

    // Held by pointer, because the port has to be closed and opened anew around the unplug below.
    auto client = std::make_unique<SerialClient>(link);
    ASSERT_TRUE(client->isOpen());
    ControlClient control(socket);
    ASSERT_TRUE(control.connected());
    EXPECT_EQ(client->command("ATE0"), "ATE0\r\r\nOK\r\n");
    // The literal is split after \xB9 because "b" is a hex digit too and would be taken into the
    // escape.
    EXPECT_EQ(client->command("AT+CGMM"), "\r\nGX Z\xB9"
                                          "b\r\n\r\nOK\r\n"); // code page 1250
    // The setting probe.clip=ERROR switches the feature off, so the probe gets an error and not a
    // text.
    EXPECT_EQ(client->command("AT+CLIP=?"), "\r\nERROR\r\n");
    EXPECT_EQ(client->command("AT+CNUM"), "\r\n+CNUM: ,\"+48500100200\",145\r\n\r\nOK\r\n");
    // Makes the modem store a new message and announce it with +CMTI, which the sms command below
    // relies on.
    EXPECT_EQ(client->command("AT+CNMI=2,1,0,0,0"), "\r\nOK\r\n");

    EXPECT_EQ(control.ask("call +48601234567"), "OK\n");
    EXPECT_EQ(client->readUntil("RING\r\n"), "\r\nRING\r\n");
    EXPECT_EQ(client->readUntil("RING\r\n"), "\r\nRING\r\n"); // again after 100 ms
    // The call has to end here: further RINGs would get in between the answers compared below.
    EXPECT_EQ(client->command("ATH"), "\r\nOK\r\n");
    // The reply names the memory and the place, the same pair that the terminal then sees in
    // +CMTI.
    EXPECT_EQ(control.ask("sms " + kDeliver), "stored SM 1\nOK\n");
    EXPECT_EQ(client->readUntil("\"SM\",1\r\n"), "\r\n+CMTI: \"SM\",1\r\n");
    EXPECT_EQ(control.ask("fail at+csq cms 500"), "OK\n");
    EXPECT_EQ(client->command("AT+CSQ"), "\r\n+CMS ERROR: 500\r\n");
    EXPECT_EQ(control.ask("fail AT+CSQ sometimes"), "ERROR: unknown failure sometimes\n");
    EXPECT_EQ(control.ask("sms 12"), "ERROR: not a PDU: 12\n");
    // The hex digits reach the terminal as plain bytes, without added framing: 4F 4B 0D 0A is "OK"
    // and CR LF.
    EXPECT_EQ(control.ask("raw 4F4B0D0A"), "OK\n");
    EXPECT_EQ(client->readUntil("OK\r\n"), "OK\r\n");
    const std::string log = control.ask("log");
    EXPECT_NE(log.find(" command AT+CSQ\n"), std::string::npos) << log;
    EXPECT_NE(control.ask("state").find("cnmi 2,1,0,0,0\n"), std::string::npos);

    EXPECT_EQ(control.ask("unplug"), "OK\n");
    EXPECT_FALSE(Exists(link));
    client.reset();
    EXPECT_EQ(control.ask("replug"), "OK\n");
    client = std::make_unique<SerialClient>(link);
    ASSERT_TRUE(client->isOpen());
    // The echo is back although ATE0 was sent earlier, so the replug has reset the session.
    EXPECT_EQ(client->command("AT"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(control.ask("messages sm"), "1 0 " + kDeliver + "\nOK\n"); // kept, still unread
    // The program prints the traffic on its standard output, with a CR shown as <CR>.
    EXPECT_TRUE(program.waitForOutput("--> AT+CSQ<CR>"));

    client.reset();
    ::kill(static_cast<pid_t>(program.process().processId()), SIGTERM);
    // A process killed by SIGTERM would give -1 here. The 0 shows that the program catches the
    // signal and shuts down in order, which is also why the link and the socket are gone
    // afterwards.
    EXPECT_EQ(program.finish(), 0);
    EXPECT_NE(program.output().find("modemsim: stopped"), std::string::npos);
    EXPECT_FALSE(Exists(link));
    EXPECT_FALSE(Exists(socket));
}

TEST(Program, FamilyChosenOnTheCommandLineComesBeforeTheConfigFile) {
    TempFolder folder;
    const std::string config = folder.path("modem.conf");
    // Sets the model only. The manufacturer must then come from the family and the model from this
    // setting, which shows that the config is laid over the family's values.
    std::ofstream(config) << "model=BGS2-W\n";
    Program program({"--link", QString::fromStdString(folder.path("cello3")), "--family",
                     "cinterion", "--config", QString::fromStdString(config)});
    ASSERT_TRUE(program.waitForOutput("ready"));
    auto client = std::make_unique<SerialClient>(folder.path("cello3"));
    ASSERT_TRUE(client->isOpen());
    EXPECT_EQ(client->command("AT+CGMI"), "AT+CGMI\r\r\nSIEMENS\r\n\r\nOK\r\n");
    EXPECT_EQ(client->command("AT+CGMM"), "AT+CGMM\r\r\nBGS2-W\r\n\r\nOK\r\n");
    client.reset();
    // Standard input takes control commands too, one per line, and "quit" ends the program after
    // the state has been printed.
    program.process().write("state\nquit\n");
    EXPECT_EQ(program.finish(), 0);
    EXPECT_NE(program.output().find("family cinterion\n"), std::string::npos);
}

TEST(Program, QuitOnStdinEndsIt) {
    TempFolder folder;
    // No control socket is given, so standard input is the only way to command this one.
    Program program({"--link", QString::fromStdString(folder.path("cello2"))});
    ASSERT_TRUE(program.waitForOutput("ready"));
    program.process().write("state\nquit\n");
    EXPECT_EQ(program.finish(), 0);
    EXPECT_NE(program.output().find("call idle\n"), std::string::npos);
    EXPECT_FALSE(Exists(folder.path("cello2")));
}

} // namespace
} // namespace celloblip::modemsim::testing
