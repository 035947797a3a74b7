#pragma once

#include "loopback_http_server.h"
#include "modem_simulator.h"
#include "script_server.h" // the scripts' paths, shared with the demo

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The whole gateway as a user runs it: the real celloblip program (offscreen,
// or headless without a display) with a profile of its own, three simulated
// GSM devices on pseudo-terminals and the web scripts on a loopback HTTP
// server, driven and watched from the outside.
namespace celloblip::test {

/// One request a script received, its query values decoded (code page 1250
/// read as such, given here in UTF-8).
struct ScriptCall {
    std::string path;
    std::string target; // as requested, escapes and all
    std::map<std::string, std::string> values;
    int status = 0; // what the script answered; 0: it hung or closed
};

/// Query values of a request target ("/x.php?a=1&b=%41"), the percent-escapes
/// read as code page 1250 and given in UTF-8.
std::map<std::string, std::string> DecodeQuery(const std::string& target);

/// The script that hears what became of listed SMS (answers "OK").
inline constexpr const char* kReportPath = "/report.php";
/// The script that hears the devices' USSD answers (answers "OK").
inline constexpr const char* kUssdPath = "/ussd.php";

class GatewayRig {
public:
    static constexpr std::size_t kDevices = 3;

    /// Decides a script's answer; nullptr answers as a working script does.
    using FaultPicker = std::function<const LoopbackHttpServer::Reply*(const std::string& path)>;

    /// Devices with `config` (their own numbers set here), scripts answering.
    explicit GatewayRig(modemsim::ModemConfig config = {});
    ~GatewayRig();
    GatewayRig(const GatewayRig&) = delete;
    GatewayRig& operator=(const GatewayRig&) = delete;

    /// Device 1..3.
    modemsim::ModemSimulator& Device(int device);
    /// The device's own number, as its profile has it ("+4850010010N").
    static std::string OwnNumber(int device);

    /// Writes the profile (extra settings on top, e.g. "http_timeout_s") and
    /// starts the program; false when it did not say it runs within 10 s.
    bool Start(const std::map<QString, QString>& extraSettings = {});
    /// The same without a window: "--headless", with no display in its
    /// environment (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset).
    bool StartHeadless(const std::map<QString, QString>& extraSettings = {});
    /// The environment the program runs in (the profile's folders), for
    /// another copy a test starts beside it.
    QProcessEnvironment Environment(bool headless) const;
    /// An environment variable for the program's next starts (a library
    /// preloaded, a time zone).
    void SetProgramEnvironment(const QString& name, const QString& value) {
        programEnvironment_[name] = value;
    }
    /// Until every device has finished its set-up `times` times in all.
    bool WaitForDevicesReady(int timeoutMs, std::size_t times = 1);
    /// SIGTERM and the exit code; -1 for a crash or no end within the time.
    int Terminate(int timeoutMs = 30000);
    /// SIGKILL, as a crash or a power cut ends it; true once it is gone.
    bool Kill(int timeoutMs = 10000);
    qint64 Pid() const { return process_.processId(); }
    bool Running() const { return process_.state() == QProcess::Running; }

    /// The program's output lines so far (reads what is waiting first).
    const QStringList& Output();
    /// Its call-log lines ("log: " lines without the tag).
    QStringList LogLines();

    /// The list script answers `body` (code page 1250 lines) at every poll
    /// until told otherwise, as a script that repeats its list does.
    void SetListAnswer(std::string body);
    /// Or what `source` gives at each poll (called on the server's thread).
    void SetListSource(std::function<std::string()> source);
    /// Faults of the scripts; empty: every script answers.
    void SetFaultPicker(FaultPicker picker);
    /// Every script request received so far, in order.
    std::vector<ScriptCall> ScriptCalls() const;
    std::vector<ScriptCall> ScriptCalls(const std::string& path) const;
    /// How many, without copying them (a long run's count), and forgetting them.
    std::size_t ScriptCallCount(const std::string& path) const;
    void ForgetScriptCalls();
    std::size_t ListPolls() const;
    /// The report script's calls about one listed SMS (its smsid).
    std::vector<ScriptCall> OutcomeReports(const std::string& smsId) const;
    /// Parts a device put on the air for `number` (as the device sends it).
    std::size_t PartsSentTo(int device, const std::string& number);

    const QString& Folder() const { return folderPath_; }
    /// The full URL of a script path on the loopback server.
    QString ScriptUrl(const char* path) const { return QString::fromStdString(scripts_.Url(path)); }

private:
    bool StartProgram(const std::map<QString, QString>& extraSettings, bool headless);
    LoopbackHttpServer::Reply Answer(const LoopbackHttpServer::Request& request);

    QTemporaryDir folder_;
    QString folderPath_;
    std::array<std::unique_ptr<modemsim::ModemSimulator>, kDevices> devices_;
    mutable std::mutex mutex_;
    std::function<std::string()> listSource_;
    FaultPicker faults_;
    std::vector<ScriptCall> calls_;
    QProcess process_;
    QStringList output_;
    std::map<QString, QString> programEnvironment_;
    // Last: its thread answers from what is above, so that is all built
    // before the thread starts, and the thread ends before it goes.
    LoopbackHttpServer scripts_{
        [this](const LoopbackHttpServer::Request& request) { return Answer(request); }};
};

} // namespace celloblip::test
