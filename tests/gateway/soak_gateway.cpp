// The gateway under a steady load for a long time (10 minutes unless
// CELLOBLIP_SOAK_SECONDS says otherwise) while faults are injected at random
// into the devices and the scripts; at the end every call, received SMS and
// listed SMS is accounted for, and the program's memory, threads and file
// descriptors are compared with what they were after the first minute. Half
// way through, the program is ended and started again on the same profile,
// as an update or a reboot does; nothing may be lost or sent twice across it.

#include "cp1250.h"
#include "demo_sms.h"
#include "gateway_rig.h"
#include "sms_pdu.h"
#include "wait_until.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace celloblip::test {
namespace {

using namespace std::chrono_literals;
using modemsim::Failure;
using Reply = LoopbackHttpServer::Reply;

int EnvInt(const char* name, int fallback) {
    const QByteArray value = qgetenv(name);
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? number : fallback;
}

std::string Utf8(std::u16string_view text) {
    return Cp1250ToUtf8(Utf16ToCp1250(text));
}

// What the operating system says about the program.
struct ProcessFigures {
    long peakRssKb = 0;
    int threads = 0;
    int fds = 0;
    std::string fdTargets; // what each one is, to tell a leak from a pool
};

ProcessFigures ReadProcessFigures(qint64 pid) {
    ProcessFigures figures;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                figures.peakRssKb = line.mid(6).trimmed().split(' ')[0].toLong();
            if (line.startsWith("Threads:")) figures.threads = line.mid(8).trimmed().toInt();
        }
    }
    const QDir fdFolder(QStringLiteral("/proc/%1/fd").arg(pid));
    const QStringList fds =
        fdFolder.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files | QDir::AllEntries);
    figures.fds = static_cast<int>(fds.size());
    for (const QString& fd : fds)
        figures.fdTargets += " " + QFile::symLinkTarget(fdFolder.filePath(fd)).toStdString();
    return figures;
}

enum class FaultKind { Unplug, SendErrors, Unanswered, Garbage, HugeLine };
const char* FaultName(FaultKind kind) {
    switch (kind) {
    case FaultKind::Unplug:
        return "unplugged";
    case FaultKind::SendErrors:
        return "+CMS ERROR on sends";
    case FaultKind::Unanswered:
        return "command left unanswered";
    case FaultKind::Garbage:
        return "garbage bytes";
    case FaultKind::HugeLine:
        return "1 MB line";
    }
    return "?";
}

struct DeviceState {
    // No call or SMS is injected before this: a fault is on or the gateway
    // has not set the device up again.
    std::chrono::steady_clock::time_point quietUntil{};
    std::size_t setUpsAtFault = 0;
    bool waitForSetUp = false;
    std::chrono::steady_clock::time_point lastInjection{};
};

struct Call {
    int device;
    std::string number; // national form, as the blip script gets it
    std::size_t hangUpsBefore = 0;
    double placedAt = 0; // seconds on the device's transcript clock
    bool hungUpByGateway = false;
    bool settled = false;
};

struct ReceivedPart {
    int device;
    std::string sender;
    std::string text;
    double injectedAt; // seconds on the device's transcript clock
};

struct ListedSms {
    std::string id;
    int device;
    std::string number;
    std::vector<std::string> partTexts; // UTF-8, as the device should send them
};

class Soak {
public:
    explicit Soak(unsigned seed) : random_(seed), serverRandom_(seed + 1), seed_(seed) {
        modemsim::ModemConfig config;
        config.sendDelay = 300ms;
        rig_ = std::make_unique<GatewayRig>(config);
        rig_->SetListSource([this] { return NextListAnswer(); });
        rig_->SetFaultPicker([this](const std::string& path) { return PickScriptFault(path); });
    }

    GatewayRig& Rig() { return *rig_; }

    static std::map<QString, QString> Settings() {
        return {{QStringLiteral("http_timeout_s"), QStringLiteral("5")}};
    }

    void Run(int seconds) {
        QElapsedTimer clock;
        clock.start();
        QTimer calls, sms, faults;
        QObject::connect(&calls, &QTimer::timeout, [this] { PlaceCall(); });
        QObject::connect(&sms, &QTimer::timeout, [this] { SendSms(); });
        QObject::connect(&faults, &QTimer::timeout, [this] { InjectFault(); });
        calls.start(2000);
        sms.start(3000);
        faults.start(6000);
        scriptFaults_ = true;
        bool sampled = false;
        bool restarted = false;
        WaitUntil(
            [&] {
                SettleCalls();
                if (!sampled && clock.elapsed() > 60000) {
                    firstMinute_ = ReadProcessFigures(rig_->Pid());
                    sampled = true;
                }
                if (!restarted && clock.elapsed() > seconds * 500) {
                    restarted = true;
                    if (!sampled) firstMinute_ = ReadProcessFigures(rig_->Pid());
                    sampled = true;
                    Restart();
                }
                return clock.elapsed() > seconds * 1000 || !rig_->Running();
            },
            seconds * 1000 + 5000);
        calls.stop();
        sms.stop();
        faults.stop();
        if (!sampled) firstMinute_ = ReadProcessFigures(rig_->Pid());
    }

    // Ends the program and starts it again, with nothing new injected from a
    // moment before the end until every device is set up again.
    void Restart() {
        paused_ = true;
        WaitUntil([] { return false; }, 3000);
        std::array<std::size_t, 4> setUps{};
        for (int device = 1; device <= 3; ++device)
            setUps[static_cast<std::size_t>(device)] = rig_->Device(device).commandCount("AT+CMGL");
        std::printf("[restart] the program is ended and started again\n");
        std::fflush(stdout);
        const int code = rig_->Terminate();
        if (code != 0) restartProblems_.push_back("exit code " + std::to_string(code));
        // Nobody reads the ports now: what arrives must wait on the devices.
        for (int device = 1; device <= 3; ++device)
            if (rig_->Device(device).plugged()) SendSmsTo(device);
        std::printf("[restart] an SMS delivered to each device while the program is down\n");
        if (!rig_->Start(Settings())) restartProblems_.push_back("did not start again");
        const bool ready = WaitUntil(
            [&] {
                SettleCalls();
                for (int device = 1; device <= 3; ++device)
                    if (rig_->Device(device).plugged() &&
                        rig_->Device(device).commandCount("AT+CMGL") <=
                            setUps[static_cast<std::size_t>(device)])
                        return false;
                return true;
            },
            60000);
        if (!ready) restartProblems_.push_back("devices not set up again after the restart");
        std::printf("[restart] running again%s\n", ready ? "" : " (devices not all ready)");
        std::fflush(stdout);
        ++restarts_;
        paused_ = false;
    }

    // Faults off, devices back, the outbox and the send queues emptied.
    void Drain() {
        scriptFaults_ = false;
        for (int device = 1; device <= 3; ++device) {
            rig_->Device(device).clearFailures();
            if (!rig_->Device(device).plugged()) rig_->Device(device).replug();
        }
        std::lock_guard lock(mutex_);
        listOpen_ = false;
    }

    // A message after the faults: its forward getting through brings forward
    // whatever still waits for its next attempt.
    bool SendFinalSms() {
        if (!WaitUntil([this] { return ReadyDevice().has_value(); }, 60000)) return false;
        SendSms();
        return true;
    }

    bool AllForwarded() { return MissingForwards().empty(); }

    std::vector<std::string> MissingForwards() {
        // Parts of one message may share a text: compare how many of each.
        std::map<std::tuple<int, std::string, std::string>, int> answered, expected;
        for (const ScriptCall& call : rig_->ScriptCalls(demo::kForwardPath))
            if (call.status == 200)
                ++answered[{std::stoi(call.values.at("cello")), call.values.at("nrtel"),
                            call.values.at("txt")}];
        std::map<std::tuple<int, std::string, std::string>, const ReceivedPart*> parts;
        for (const ReceivedPart& part : received_) {
            ++expected[{part.device, part.sender, part.text}];
            parts[{part.device, part.sender, part.text}] = &part;
        }
        std::vector<std::string> problems;
        for (const auto& [key, count] : expected) {
            const int got = answered[key];
            if (got == count) continue;
            const ReceivedPart& part = *parts[key];
            problems.push_back("Cello" + std::to_string(part.device) + " " + part.sender + " " +
                               std::to_string(count) + " part(s) forwarded " + std::to_string(got) +
                               " times: " + part.text.substr(0, 40) + "\n" +
                               TranscriptAround(part.device, part.injectedAt));
        }
        return problems;
    }

    // The device's transcript from shortly before `at` to some seconds after.
    std::string TranscriptAround(int device, double at) {
        std::string excerpt;
        std::size_t start = 0;
        const std::string transcript = rig_->Device(device).transcript();
        while (start < transcript.size()) {
            std::size_t end = transcript.find('\n', start);
            if (end == std::string::npos) end = transcript.size();
            const std::string line = transcript.substr(start, end - start);
            start = end + 1;
            const double stamp =
                line.size() > 12 && line[0] == '[' ? std::atof(line.c_str() + 1) : -1;
            if (stamp >= at - 12 && stamp <= at + 8)
                excerpt += "      " + line.substr(0, 160) + "\n";
        }
        return excerpt;
    }

    double SimSeconds(int device) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                             rig_->Device(device).startTime())
            .count();
    }

    void SettleCalls() {
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < calls_.size(); ++i) {
            Call& call = calls_[i];
            if (call.settled) continue;
            modemsim::ModemSimulator& modem = rig_->Device(call.device);
            if (modem.callState() == modemsim::CallState::Idle &&
                modem.commandCount("ATH") > call.hangUpsBefore) {
                call.hungUpByGateway = true;
                call.settled = true;
                activeCall_[static_cast<std::size_t>(call.device)] = kNone;
            } else if (now - callStart_[i] > 8s) {
                // Nobody hung up: the caller gives up.
                modem.remoteHangUp();
                call.settled = true;
                activeCall_[static_cast<std::size_t>(call.device)] = kNone;
            }
        }
    }

    // Checks and prints; returns the problems found.
    std::vector<std::string> Account(const ProcessFigures& end) {
        std::vector<std::string> problems = restartProblems_;
        // A blip counts once the script accepted it (200); failed attempts
        // before it are the outbox trying again, and one the script closed
        // without an answer may also be sent again by the HTTP layer.
        std::map<std::string, std::vector<int>> blips; // number: statuses in order
        for (const ScriptCall& call : rig_->ScriptCalls(demo::kBlipPath))
            blips[call.values.at("par1")].push_back(call.status);
        int hungUp = 0, missed = 0, resent = 0;
        for (const Call& call : calls_) {
            const std::vector<int>& statuses = blips[call.number];
            const bool acceptedLastOnly = !statuses.empty() && statuses.back() == 200 &&
                                          std::count(statuses.begin(), statuses.end(), 200) == 1;
            resent += statuses.size() > 1 && acceptedLastOnly;
            const bool once = acceptedLastOnly;
            std::string seen;
            for (int status : statuses)
                seen += " " + std::to_string(status);
            if (call.hungUpByGateway) {
                ++hungUp;
                if (!once)
                    problems.push_back("call " + call.number + " hung up, script answers:" + seen +
                                       "\n" + TranscriptAround(call.device, call.placedAt));
            } else {
                ++missed;
                if (!statuses.empty() && !once)
                    problems.push_back("call " + call.number +
                                       " not hung up, script answers:" + seen);
            }
        }
        const auto forwardProblems = MissingForwards();
        problems.insert(problems.end(), forwardProblems.begin(), forwardProblems.end());
        const int forwardErrors =
            static_cast<int>(rig_->LogLines().filter(QStringLiteral("ERROR!   ")).size());

        // Listed SMS: on the air exactly once, or given up with a log line.
        std::map<std::pair<std::string, std::string>, int> onAir; // number, part text
        for (int device = 1; device <= 3; ++device)
            for (const modemsim::SentPdu& sent : rig_->Device(device).sentPdus()) {
                if (!sent.reference) continue;
                TSMS sms;
                sms.ParsePdu(sent.pdu);
                ++onAir[{sms.GetSender(), Utf8(sms.GetText())}];
            }
        const QStringList log = rig_->LogLines();
        std::lock_guard lock(mutex_);
        int sent = 0, abandoned = 0, refused = 0, outcomeUnknown = 0;
        for (const ListedSms& sms : listed_) {
            int partsOnAir = 0;
            bool twice = false;
            for (const std::string& text : sms.partTexts) {
                const int count = onAir[{sms.number, text}];
                partsOnAir += count > 0;
                twice = twice || count > 1;
            }
            const QString number = QString::fromStdString(sms.number);
            const bool gaveUp = !log.filter(QStringLiteral("SMS niewysłany: ") + number +
                                            QStringLiteral(" ---> część"))
                                     .isEmpty();
            const bool noLink = !log.filter(QStringLiteral("SMS niewysłany: ") + number +
                                            QStringLiteral(" ---> brak"))
                                     .isEmpty();
            // On the air when the program ended: reported, never resent.
            const bool unknown =
                !log.filter(QStringLiteral("SMS wynik nieznany: ") + number).isEmpty();
            if (twice)
                problems.push_back("listed " + sms.id + " sent twice");
            else if (partsOnAir == static_cast<int>(sms.partTexts.size()))
                ++sent;
            else if (gaveUp)
                ++abandoned;
            else if (noLink && partsOnAir == 0)
                ++refused;
            else if (unknown)
                ++outcomeUnknown;
            else
                problems.push_back("listed " + sms.id + " for device " +
                                   std::to_string(sms.device) + " to " + sms.number + ": " +
                                   std::to_string(partsOnAir) + " of " +
                                   std::to_string(sms.partTexts.size()) + " parts sent, no report");
        }

        std::printf("\n=== soak summary (seed %u) ===\n", seed_);
        std::printf("calls: %zu placed, %d hung up by the gateway, %d missed (device in a fault), "
                    "%d blips accepted after a failed attempt\n",
                    calls_.size(), hungUp, missed, resent);
        std::printf("received SMS parts: %zu, failed forward attempts (\"ERROR!\" lines) %d\n",
                    received_.size(), forwardErrors);
        std::printf("listed SMS: %zu, sent %d, abandoned with report %d, refused with report %d, "
                    "outcome unknown at the restart with report %d\n",
                    listed_.size(), sent, abandoned, refused, outcomeUnknown);
        std::printf("restarts: %d\n", restarts_);
        std::printf("faults:");
        for (const auto& [kind, count] : faultCounts_)
            std::printf(" %s %d;", FaultName(kind), count);
        std::printf(" script faults %d\n", scriptFaultCount_.load());
        std::printf("memory: peak RSS %ld kB after the first minute, %ld kB at the end\n",
                    firstMinute_.peakRssKb, end.peakRssKb);
        std::printf("threads: %d / %d, file descriptors: %d / %d\n", firstMinute_.threads,
                    end.threads, firstMinute_.fds, end.fds);
        std::printf("problems: %zu\n", problems.size());
        for (const std::string& problem : problems)
            std::printf("  %s\n", problem.c_str());
        std::fflush(stdout);
        return problems;
    }

    const ProcessFigures& FirstMinute() const { return firstMinute_; }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    bool Ready(int device) {
        if (paused_) return false;
        DeviceState& state = devices_[static_cast<std::size_t>(device)];
        modemsim::ModemSimulator& modem = rig_->Device(device);
        const auto now = std::chrono::steady_clock::now();
        if (state.waitForSetUp && modem.commandCount("AT+CMGL") > state.setUpsAtFault)
            state.waitForSetUp = false;
        return modem.plugged() && modem.terminalAttached() && !state.waitForSetUp &&
               now >= state.quietUntil;
    }

    std::optional<int> ReadyDevice() {
        std::vector<int> ready;
        for (int device = 1; device <= 3; ++device)
            if (Ready(device)) ready.push_back(device);
        if (ready.empty()) return std::nullopt;
        return ready[random_() % ready.size()];
    }

    void PlaceCall() {
        const auto device = ReadyDevice();
        if (!device) return;
        const auto slot = static_cast<std::size_t>(*device);
        if (activeCall_[slot] != kNone) return;
        const std::string national = std::to_string(700000000 + calls_.size());
        const std::size_t hangUps = rig_->Device(*device).commandCount("ATH");
        if (!rig_->Device(*device).incomingCall("+48" + national)) return;
        activeCall_[slot] = calls_.size();
        calls_.push_back({*device, national, hangUps, SimSeconds(*device)});
        callStart_.push_back(std::chrono::steady_clock::now());
        devices_[slot].lastInjection = std::chrono::steady_clock::now();
    }

    void SendSms() {
        const auto device = ReadyDevice();
        if (device) SendSmsTo(*device);
    }

    // Also to a device that is unplugged: it stores the message, and the
    // gateway must find it once the device is back.
    void SendSmsTo(int deviceNumber) {
        const std::optional<int> device = deviceNumber;
        const int serial = static_cast<int>(smsSerial_++);
        const std::string sender = "+4869" + std::to_string(1000000 + serial);
        std::u16string text;
        switch (random_() % 4) {
        case 0:
            text = u"Zwykła wiadomość nr " + QString::number(serial).toStdU16String();
            break;
        case 1:
            text = u"Plain text " + QString::number(serial).toStdU16String();
            break;
        case 2:
            text = std::u16string(200 + random_() % 150, u'a') + u" długa";
            break;
        default:
            text = u"Zażółć gęślą jaźń " + QString::number(serial).toStdU16String();
            break;
        }
        const auto pdus = demo::BuildDeliverPdus(sender, text, serial & 0xFF, std::time(nullptr));
        rig_->Device(*device).injectSms(pdus);
        devices_[static_cast<std::size_t>(*device)].lastInjection =
            std::chrono::steady_clock::now();
        for (const std::string& pdu : pdus) {
            TSMS part;
            part.ParsePdu(pdu);
            received_.push_back({*device, sender, Utf8(part.GetText()), SimSeconds(*device)});
        }
    }

    void InjectFault() {
        const int device = 1 + static_cast<int>(random_() % 3);
        DeviceState& state = devices_[static_cast<std::size_t>(device)];
        modemsim::ModemSimulator& modem = rig_->Device(device);
        const auto now = std::chrono::steady_clock::now();
        // Not while something just injected may still be unread, nor while a
        // part is on its way (a device lost then may have sent it already).
        if (!Ready(device) || now - state.lastInjection < 2s || SendingNow(modem)) return;
        const auto kind = static_cast<FaultKind>(random_() % 5);
        ++faultCounts_[kind];
        std::printf("[%9.3f] Cello%d: %s\n", SimSeconds(device), device, FaultName(kind));
        std::fflush(stdout);
        state.setUpsAtFault = modem.commandCount("AT+CMGL");
        switch (kind) {
        case FaultKind::Unplug: {
            modem.unplug();
            state.waitForSetUp = true;
            const int downMs = 2000 + static_cast<int>(random_() % 4000);
            if (random_() % 2 == 0) {
                // A message that arrives while the gateway cannot read the device.
                QTimer::singleShot(downMs / 2, [this, &modem, device] {
                    if (modem.plugged()) return;
                    std::printf("[%9.3f] Cello%d: SMS while unplugged\n", SimSeconds(device),
                                device);
                    SendSmsTo(device);
                });
            }
            QTimer::singleShot(downMs, [&modem] {
                if (!modem.plugged()) modem.replug();
            });
            break;
        }
        case FaultKind::SendErrors:
            modem.failCommand("AT+CMGS", {Failure::Kind::CmsError, 500, 0ms,
                                          1 + static_cast<int>(random_() % 3)});
            break;
        case FaultKind::Unanswered:
            modem.failCommand("AT+CSQ", {Failure::Kind::Silence, 0, 0ms, 1});
            state.quietUntil = now + 25s;
            break;
        case FaultKind::Garbage: {
            std::string bytes(50 + random_() % 400, '\0');
            for (char& byte : bytes)
                byte = static_cast<char>(random_() % 256);
            modem.writeRaw(bytes);
            state.quietUntil = now + 10s;
            break;
        }
        case FaultKind::HugeLine:
            modem.writeRaw(std::string(1 << 20, 'x'));
            state.quietUntil = now + 10s;
            state.waitForSetUp = true;
            break;
        }
    }

    static bool SendingNow(const modemsim::ModemSimulator& modem) {
        return modem.commandCount("AT+CMGS") > modem.sentPdus().size();
    }

    const Reply* PickScriptFault(const std::string&) {
        if (!scriptFaults_ || serverRandom_() % 10 != 0) return nullptr;
        static const Reply kFaults[] = {Reply::Text("", 500), Reply::Hang(), Reply::Close()};
        ++scriptFaultCount_;
        return &kFaults[serverRandom_() % 3];
    }

    // Called on the server's thread for each list answer that is given. Like
    // a real script, it lists each SMS for a while (about a minute) before it
    // learns the SMS went out: an answer lost in a restart is not the end of
    // its SMS, and the gateway must recognise the ones it has handled.
    std::string NextListAnswer() {
        std::lock_guard lock(mutex_);
        if (!listOpen_) return {};
        std::string answer;
        for (const std::string& earlier : recentAnswers_)
            answer += earlier;
        const int count = 1 + static_cast<int>(serverRandom_() % 2);
        for (int i = 0; i < count; ++i) {
            ListedSms sms;
            const int serial = static_cast<int>(listed_.size());
            sms.id = std::to_string(9000 + serial);
            sms.device = static_cast<int>(serverRandom_() % 4);
            sms.number = "+4879" + std::to_string(1000000 + serial);
            const bool longOne = serverRandom_() % 5 == 0;
            const std::string text = longOne ? std::string(200, 'b') + " koniec " + sms.id
                                             : "Lista " + sms.id + ": zażółć";
            if (longOne) {
                // Two 7-bit parts as the splitter cuts them: 153 + the rest.
                sms.partTexts = {text.substr(0, 153), text.substr(153)};
            } else {
                sms.partTexts = {text};
            }
            // Long ones in plain 7-bit (Polish letters off), short ones in UCS-2.
            answer += Utf8ToCp1250(sms.id + ";" + std::to_string(sms.device) + ";0;" +
                                   (longOne ? "0;" : "1;") + sms.number + ";" + text) +
                      "\r\n";
            recentAnswers_.push_back(Utf8ToCp1250(sms.id + ";" + std::to_string(sms.device) +
                                                  ";0;" + (longOne ? "0;" : "1;") + sms.number +
                                                  ";" + text) +
                                     "\r\n");
            listed_.push_back(std::move(sms));
        }
        while (recentAnswers_.size() > kListedFor)
            recentAnswers_.pop_front();
        return answer;
    }

    std::mt19937 random_;
    std::mt19937 serverRandom_; // used on the server's thread only
    unsigned seed_ = 0;
    std::unique_ptr<GatewayRig> rig_;
    std::array<DeviceState, 4> devices_{};
    std::array<std::size_t, 4> activeCall_{kNone, kNone, kNone, kNone};
    std::vector<Call> calls_;
    std::vector<std::chrono::steady_clock::time_point> callStart_;
    std::vector<ReceivedPart> received_;
    std::size_t smsSerial_ = 0;
    std::map<FaultKind, int> faultCounts_;
    std::atomic<bool> scriptFaults_{false};
    std::atomic<int> scriptFaultCount_{0};
    std::mutex mutex_;
    bool listOpen_ = true;
    std::vector<ListedSms> listed_;
    static constexpr std::size_t kListedFor = 10; // SMS, listed again at each poll
    std::deque<std::string> recentAnswers_;
    std::atomic<bool> paused_{false};
    int restarts_ = 0;
    std::vector<std::string> restartProblems_;
    ProcessFigures firstMinute_;
};

TEST(Soak, TenMinutesOfLoadAndFaultsLoseNothing) {
    const int seconds = EnvInt("CELLOBLIP_SOAK_SECONDS", 600);
    const auto seed =
        static_cast<unsigned>(EnvInt("CELLOBLIP_SOAK_SEED", static_cast<int>(std::time(nullptr))));
    std::printf("soak: %d s, seed %u (CELLOBLIP_SOAK_SEED repeats a run)\n", seconds, seed);
    Soak soak(seed);
    GatewayRig& rig = soak.Rig();
    ASSERT_TRUE(rig.Start(Soak::Settings()));
    ASSERT_TRUE(rig.WaitForDevicesReady(30000));
    soak.Run(seconds);
    ASSERT_TRUE(rig.Running()) << "the program ended during the soak";

    soak.Drain();
    // Every device is set up again and the outbox empties.
    EXPECT_TRUE(soak.SendFinalSms());
    EXPECT_TRUE(WaitUntil([&] { return soak.AllForwarded(); }, 150000));
    WaitUntil([] { return false; }, 15000); // send queues run out

    // No worker is left dead: each device still hangs up and reports a call.
    for (int device = 1; device <= 3; ++device) {
        modemsim::ModemSimulator& modem = rig.Device(device);
        ASSERT_TRUE(
            WaitUntil([&] { return modem.callState() == modemsim::CallState::Idle; }, 10000));
        const std::size_t blips = rig.ScriptCalls(demo::kBlipPath).size();
        const std::string number = "+4860999000" + std::to_string(device);
        ASSERT_TRUE(modem.waitForTerminal(true, 30s)) << "device " << device;
        EXPECT_TRUE(WaitUntil([&] { return modem.incomingCall(number); }, 5000));
        EXPECT_TRUE(
            WaitUntil([&] { return rig.ScriptCalls(demo::kBlipPath).size() > blips; }, 40000))
            << "device " << device << " no longer reports calls";
        soak.SettleCalls();
    }

    // Let the last reports finish: a count taken while the outbox writes its
    // file would see that write's open file.
    WaitUntil([] { return false; }, 3000);
    const ProcessFigures end = ReadProcessFigures(rig.Pid());
    const auto problems = soak.Account(end);
    EXPECT_TRUE(problems.empty());
    EXPECT_LE(end.peakRssKb, soak.FirstMinute().peakRssKb * 11 / 10) << "memory grew";
    EXPECT_LE(end.threads, soak.FirstMinute().threads) << "threads left behind";
    EXPECT_LE(end.fds, soak.FirstMinute().fds)
        << "file descriptors left open; after the first minute:" << soak.FirstMinute().fdTargets
        << "\nat the end:" << end.fdTargets;
    EXPECT_EQ(rig.Terminate(), 0);
}

} // namespace
} // namespace celloblip::test
