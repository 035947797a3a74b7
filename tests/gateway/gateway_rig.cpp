/*
 * Runs the gateway program as a child process against simulated modems and a loopback script
 * server, so that tests can watch it from outside. The constructor creates the modems in a
 * temporary folder. StartProgram then writes a profile that points to their links and to the
 * server, starts the program and waits for its "running" line. From then on Output collects what
 * the program prints, while Answer chooses the reply to a script request and records the call.
 * Answer runs on a different thread from the test, so the list source, the fault picker and the
 * recorded calls are guarded by mutex_.
 */
#include "gateway_rig.h"

#include "cp1250.h"
#include "demo_profile.h"
#include "sms_pdu.h"
#include "url_encoding.h"
#include "wait_until.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QSettings>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace celloblip::test {
namespace {

// A query value as the script reads it: percent-escapes as code page 1250.
std::string QueryValue(std::string_view encoded) {
    // A value that cannot be decoded is kept as it came, so a test still sees what was sent.
    return Cp1250ToUtf8(DecodeUrlValue(encoded).value_or(std::string(encoded)));
}

std::string PathOf(const std::string& target) {
    return target.substr(0, target.find('?'));
}

} // namespace

// Splits the query at each "&" and at the first "=" of a pair. For "/x?a=1&b&a=2" the result is
// a="2" and b="": a repeated name keeps its last value, and a name without "=" gets an empty one.
std::map<std::string, std::string> DecodeQuery(const std::string& target) {
    std::map<std::string, std::string> values;
    const std::size_t question = target.find('?');
    if (question == std::string::npos) return values;
    std::string_view rest = std::string_view(target).substr(question + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const std::size_t equals = pair.find('=');
        values[QueryValue(pair.substr(0, equals))] =
            equals == std::string_view::npos ? std::string() : QueryValue(pair.substr(equals + 1));
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return values;
}

GatewayRig::GatewayRig(modemsim::ModemConfig config)
    : folder_(QDir::tempPath() + QStringLiteral("/celloblip-rig-XXXXXX")),
      folderPath_(folder_.path()) {
    for (std::size_t i = 0; i < kDevices; ++i) {
        config.ownNumber = OwnNumber(static_cast<int>(i + 1));
        devices_[i] = std::make_unique<modemsim::ModemSimulator>(
            folderPath_.toStdString() + "/cello" + std::to_string(i + 1), config);
    }
}

GatewayRig::~GatewayRig() {
    if (process_.state() != QProcess::NotRunning) {
        // The program uses the modems and the folder that go away with the rig, so it is ended
        // first, without relying on it to react to a polite request.
        process_.kill();
        process_.waitForFinished(5000);
    }
}

// Devices count from 1. For 0 the cast turns -1 into a huge index, so at() throws, as it does for
// a number past the last device.
modemsim::ModemSimulator& GatewayRig::Device(int device) {
    return *devices_.at(static_cast<std::size_t>(device - 1));
}

std::string GatewayRig::OwnNumber(int device) {
    return "+4850010010" + std::to_string(device);
}

bool GatewayRig::Start(const std::map<QString, QString>& extraSettings) {
    return StartProgram(extraSettings, false);
}

bool GatewayRig::StartHeadless(const std::map<QString, QString>& extraSettings) {
    return StartProgram(extraSettings, true);
}

QProcessEnvironment GatewayRig::Environment(bool headless) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These three folders must match the ones StartProgram creates. They keep the program away
    // from the user's own settings and data.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folderPath_ + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folderPath_ + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folderPath_ + QStringLiteral("/data"));
    if (headless) {
        // Without these variables the program cannot pick up a display from the session that runs
        // the tests.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    // Inserted last, so a test's own variables win over the ones set above.
    for (const auto& [name, value] : programEnvironment_)
        environment.insert(name, value);
    return environment;
}

bool GatewayRig::StartProgram(const std::map<QString, QString>& extraSettings, bool headless) {
    const QString config = folderPath_ + QStringLiteral("/config");
    const QString runtime = folderPath_ + QStringLiteral("/runtime");
    const QString data = folderPath_ + QStringLiteral("/data");
    demo::DemoProfile profile;
    for (std::size_t i = 0; i < kDevices; ++i)
        profile.devices[i] = {QString::fromStdString(devices_[i]->linkPath()),
                              QString::fromStdString(OwnNumber(static_cast<int>(i + 1)))};
    profile.scriptBase = QString::fromStdString(scripts_.Url(""));
    // Script paths start with a slash, so a trailing one here would double it.
    if (profile.scriptBase.endsWith(QLatin1Char('/'))) profile.scriptBase.chop(1);
    profile.program = QStringLiteral(CELLOBLIP_PROGRAM);
    // The runtime folder is limited to its owner, as the XDG rules demand of XDG_RUNTIME_DIR.
    if (!demo::WriteDemoProfile(config, profile) || !QDir().mkpath(runtime) ||
        !QDir().mkpath(data) ||
        !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    {
        // Written after the profile, so a test's values replace the defaults. The block matters:
        // QSettings writes its file at the latest when destroyed, which has to happen before the
        // program reads it.
        QSettings settings(config + QStringLiteral("/CelloBlip.conf"), QSettings::IniFormat);
        for (const auto& [name, value] : extraSettings)
            settings.setValue(name, value);
    }
    process_.setProcessEnvironment(Environment(headless));
    // Error output goes straight to the test's own, which leaves standard output for Output to
    // read.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The program must not outlive a test that dies.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // A start after a stop: only this run's lines count.
    const qsizetype earlier = Output().size();
    process_.start(QStringLiteral(CELLOBLIP_PROGRAM),
                   headless ? QStringList{QStringLiteral("--headless")} : QStringList{});
    // "running", "running hidden" or "running headless" (a whole line).
    static const QRegularExpression running(QStringLiteral("CelloBlip: running( .*)?"));
    // A program that ends early stops the wait at once. Running() then tells that case from a
    // successful start.
    return WaitUntil(
               [this, earlier] {
                   return Output().indexOf(running, earlier) >= 0 ||
                          process_.state() == QProcess::NotRunning;
               },
               10000) &&
           Running();
}

// Each modem must have received the listing command at least the given number of times; one that
// lags behind keeps the wait going.
bool GatewayRig::WaitForDevicesReady(int timeoutMs, std::size_t times) {
    // The set-up's last command is the listing of stored messages.
    return WaitUntil(
        [this, times] {
            for (const auto& device : devices_)
                if (device->commandCount("AT+CMGL") < times) return false;
            return true;
        },
        timeoutMs);
}

// Gives the exit code after a SIGTERM, or -1 if the program was not running, did not end in time
// or was ended by a signal.
int GatewayRig::Terminate(int timeoutMs) {
    if (process_.state() == QProcess::NotRunning) return -1;
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    const bool ended =
        WaitUntil([this] { return process_.state() == QProcess::NotRunning; }, timeoutMs);
    // Collects the lines printed while the program was shutting down.
    Output();
    if (!ended) return -1;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

// SIGKILL cannot be caught, so the program gets no chance to tidy up. Unlike Terminate, this
// counts a program that is already stopped as success.
bool GatewayRig::Kill(int timeoutMs) {
    if (process_.state() == QProcess::NotRunning) return true;
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    const bool ended =
        WaitUntil([this] { return process_.state() == QProcess::NotRunning; }, timeoutMs);
    Output();
    return ended;
}

// Takes only complete lines; a partial one waits in the process buffer for its line end. Lines of
// earlier runs stay in the list, which is why StartProgram remembers its size.
const QStringList& GatewayRig::Output() {
    while (process_.canReadLine())
        output_ << QString::fromUtf8(process_.readLine()).trimmed();
    return output_;
}

QStringList GatewayRig::LogLines() {
    QStringList lines;
    for (const QString& line : Output())
        if (line.startsWith(QLatin1String("log: "))) lines << line.mid(5);
    return lines;
}

void GatewayRig::SetListAnswer(std::string body) {
    SetListSource([body = std::move(body)] { return body; });
}

// Answer calls the source on the server's thread with the lock held, so a slow source also delays
// methods that need the lock.
void GatewayRig::SetListSource(std::function<std::string()> source) {
    std::lock_guard lock(mutex_);
    listSource_ = std::move(source);
}

void GatewayRig::SetFaultPicker(FaultPicker picker) {
    std::lock_guard lock(mutex_);
    faults_ = std::move(picker);
}

LoopbackHttpServer::Reply GatewayRig::Answer(const LoopbackHttpServer::Request& request) {
    const std::string path = PathOf(request.target);
    std::lock_guard lock(mutex_);
    LoopbackHttpServer::Reply reply;
    // A fault goes before the normal answers and can hit any path, even an unknown one. Null means
    // no fault, and the reply is copied while the lock is held.
    const LoopbackHttpServer::Reply* fault = faults_ ? faults_(path) : nullptr;
    if (fault) {
        reply = *fault;
    } else if (path == demo::kBlipPath || path == demo::kForwardPath || path == kReportPath ||
               path == kUssdPath) {
        reply = LoopbackHttpServer::Reply::Text("OK");
    } else if (path == demo::kListPath) {
        reply = LoopbackHttpServer::Reply::Text(listSource_ ? listSource_() : std::string());
    } else if (path == demo::kTimePath) {
        // UTC: local time would run glibc's time-zone set-up on this thread
        // while the test's thread runs it too. The gateway only notes the
        // time (it does not set the clock), so the zone does not matter.
        reply = LoopbackHttpServer::Reply::Text("sync_time:" +
                                                QDateTime::currentDateTimeUtc()
                                                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                                    .toStdString());
    } else {
        reply = LoopbackHttpServer::Reply::Text("", 404);
    }
    // Status 0 marks a request left without an answer. The call is recorded before the reply goes
    // out, so a test that sees the program react to the reply also finds the call.
    calls_.push_back({path, request.target, DecodeQuery(request.target),
                      reply.hang || reply.close ? 0 : reply.status});
    return reply;
}

// Returns a copy, so a test can go through it while new requests arrive.
std::vector<ScriptCall> GatewayRig::ScriptCalls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<ScriptCall> GatewayRig::ScriptCalls(const std::string& path) const {
    std::vector<ScriptCall> calls;
    for (ScriptCall& call : ScriptCalls())
        if (call.path == path) calls.push_back(std::move(call));
    return calls;
}

std::size_t GatewayRig::ScriptCallCount(const std::string& path) const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        calls_.begin(), calls_.end(), [&](const ScriptCall& call) { return call.path == path; }));
}

void GatewayRig::ForgetScriptCalls() {
    const std::lock_guard lock(mutex_);
    calls_.clear();
}

std::vector<ScriptCall> GatewayRig::OutcomeReports(const std::string& smsId) const {
    std::vector<ScriptCall> reports;
    // A call without an smsid reads as an empty one and so matches only an empty smsId. The entry
    // this lookup may add lands in the copy, not in the recorded calls.
    for (ScriptCall& call : ScriptCalls(kReportPath))
        if (call.values["smsid"] == smsId) reports.push_back(std::move(call));
    return reports;
}

std::size_t GatewayRig::PartsSentTo(int device, const std::string& number) {
    std::size_t parts = 0;
    for (const modemsim::SentPdu& sent : Device(device).sentPdus()) {
        TSMS sms;
        sms.ParsePdu(sent.pdu);
        // Parts are counted, not messages: a text sent in three parts adds three. A PDU without a
        // reference is left out.
        parts += sent.reference && sms.GetSender() == number ? 1 : 0;
    }
    return parts;
}

std::size_t GatewayRig::ListPolls() const {
    // Polls answered with a fault count too, and ForgetScriptCalls sets the number back to zero.
    return ScriptCalls(demo::kListPath).size();
}

} // namespace celloblip::test
