// celloblip-demo: the gateway at work without any hardware or web server.
// Starts three simulated GSM devices, a loopback server playing the web
// scripts and the gateway with a profile of its own, then makes calls and
// SMS happen. Everything it started ends with it (Ctrl-C).

#include "demo_profile.h"
#include "demo_sms.h"
#include "script_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace celloblip::demo {
namespace {

// The signal handler writes to end 1 and the event loop reads from end 0. Both are -1 until main
// makes the pair, which is why the handlers are installed after it.
int gSignalPair[2] = {-1, -1};
// Set once a signal asked the demo to end, also while it is still starting.
bool gStopRequested = false;

// Runs in signal context, where only async-signal-safe calls such as write are allowed. It
// therefore just passes a byte on, and the notifier in main does the real work.
void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(gSignalPair[1], &byte, 1);
}

// Flushed line by line: stdout into a pipe or file is block buffered and would otherwise hold the
// lines back.
void Say(const QString& line) {
    const QByteArray text =
        QDateTime::currentDateTime().toString(QStringLiteral("[HH:mm:ss] ")).toUtf8() +
        line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fflush(stdout);
}

// Children get their own process group, so that Ctrl-C reaches only this
// program, which ends them in order; and they end when it dies anyhow.
void PrepareChild(QProcess& process) {
    // Has to be set before start(). The modifier runs in the child between fork and exec, so keep
    // it to plain system calls, without allocation or Qt.
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
}

// Runs the event loop until `done` holds or the time is up.
bool WaitFor(const std::function<bool()>& done, int milliseconds) {
    // `done` is tested ahead of the limits, so a condition that already holds gives true even
    // after a stop request. False means either a timeout or a stop; gStopRequested tells which.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (gStopRequested || timer.elapsed() > milliseconds) return false;
        QEventLoop loop;
        // This short inner loop delivers process output, socket data and the signal notifier,
        // which is how `done` can become true while the caller waits. The condition is tested
        // again about every 20 ms.
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// One simulated device: the modemsim program and its control socket.
class SimulatedDevice {
public:
    // Index 1 gives the name "Cello1", the link cello1 and the socket cello1.control in `folder`.
    // Nothing is created here; start() hands the paths to the simulator.
    SimulatedDevice(int index, const QString& folder, const QString& number)
        : index_(index), number_(number), link_(folder + QStringLiteral("/cello%1").arg(index)),
          socketPath_(folder + QStringLiteral("/cello%1.control").arg(index)) {}

    const QString& link() const { return link_; }
    const QString& number() const { return number_; }
    QString name() const { return QStringLiteral("Cello%1").arg(index_); }

    void start(const QString& program, bool verbose) {
        PrepareChild(process_);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // The lambda may hold `this` because process_ is a member and its connections end with it.
        // A line still without its newline stays in the process buffer until the rest arrives.
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this, verbose] {
            while (process_.canReadLine()) {
                const QByteArray line = process_.readLine().trimmed();
                if (line.contains(" ready")) ready_ = true;
                if (verbose) Say(name() + QStringLiteral(" | ") + QString::fromUtf8(line));
            }
        });
        process_.start(program, {QStringLiteral("--link"), link_, QStringLiteral("--number"),
                                 number_, QStringLiteral("--control"), socketPath_});
    }

    // ready_ is never reset, so the process state is checked too: a simulator that announced
    // itself and then died is not ready.
    bool ready() const { return ready_ && process_.state() == QProcess::Running; }

    // Sends one control line; `reply` gets the answer's lines (the last is
    // "OK" or "ERROR: ...") or "ERROR: no answer".
    void command(const QString& line, std::function<void(const QString&)> reply = {}) {
        // The answer arrives after this method has returned, so the socket and its buffer live on
        // the heap. `finish` frees both and is the common way out for answers and errors.
        auto* socket = new QLocalSocket;
        auto* received = new QByteArray;
        auto finish = [socket, received, reply](const QString& text) {
            // An empty std::function would throw when called, hence the test. The disconnect keeps
            // later data or a closing peer from running this again and deleting the buffer twice;
            // deleteLater is needed because the call comes from one of the socket's own signals.
            if (reply) reply(text);
            socket->disconnect();
            socket->deleteLater();
            delete received;
        };
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, received, finish] {
            *received += socket->readAll();
            // The whole buffer is decoded again on each read, since one read may end in the middle
            // of a line or of a UTF-8 character.
            const QString text = QString::fromUtf8(*received);
            if (text.endsWith(QLatin1String("OK\n")) || text.contains(QLatin1String("ERROR")))
                finish(text.trimmed());
        });
        QObject::connect(socket, &QLocalSocket::errorOccurred, socket,
                         [finish] { finish(QStringLiteral("ERROR: no answer")); });
        // A failed connection can report its error from inside this call and so run `finish`. The
        // socket object still exists for the write below because it is only deleted back in the
        // event loop.
        socket->connectToServer(socketPath_);
        socket->write(line.toUtf8() + '\n');
    }

    // A blocking command, for the self-test.
    QString ask(const QString& line) {
        // The callback fills these locals while WaitFor runs the event loop. An empty result means
        // that no answer came within 5 seconds or that a signal asked the demo to stop.
        QString answer;
        bool done = false;
        command(line, [&](const QString& text) {
            answer = text;
            done = true;
        });
        WaitFor([&] { return done; }, 5000);
        return answer;
    }

    void stop() { StopProcess(process_); }

    // Tells the SMS the gateway sent through this device since the last look.
    void reportSent() {
        // Relies on the device listing its PDUs from the first one on each time; sentSeen_ is the
        // number of lines already dealt with.
        command(QStringLiteral("pdus"), [this](const QString& reply) {
            const QStringList lines = reply.split(QLatin1Char('\n'));
            // "seconds length reference pdu" lines, then "OK".
            for (qsizetype i = sentSeen_; i + 1 < lines.size(); ++i) {
                const QStringList fields = lines[i].split(QLatin1Char(' '));
                if (fields.size() == 4)
                    Say(name() + QStringLiteral(" -> SMS ") +
                        QString::fromStdString(DescribeSentPdu(fields[3].toStdString())));
            }
            // With two PDUs the answer splits into three lines: the loop handles 0 and 1, skips
            // "OK", and sentSeen_ becomes 2. An error is a single line and leaves the count alone,
            // and max keeps a shorter answer from turning it back.
            if (lines.size() > 1) sentSeen_ = std::max(sentSeen_, lines.size() - 1);
        });
    }

    // Also used for the gateway. SIGTERM gets 5 seconds to work before SIGKILL; a process that
    // never started or has already ended is left alone, so stopping twice does no harm.
    static void StopProcess(QProcess& process) {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }

private:
    int index_;
    QString number_;
    QString link_;
    QString socketPath_;
    QProcess process_;
    bool ready_ = false;
    qsizetype sentSeen_ = 0;
};

// What happens, one step every few seconds, round and round.
struct Scene {
    enum class Kind { Call, Sms, ListedSms } kind;
    int device; // 1-3 for calls and SMS; the list's device field otherwise
    // Empty for a withheld number. Converted with fromLatin1, so keep it to plain ASCII.
    const char* number;
    const char16_t* text;
    // Only read for ListedSms.
    bool flash;
};

// Two texts are sized to need parts. The English one has 160 characters, but each brace takes two
// septets, so it costs 162 and splits into 153 and 9. The long Polish one has 134 UTF-16 units,
// over the 70 of a single SMS, and makes two parts of 67.
const Scene kScenes[] = {
    {Scene::Kind::Call, 1, "+48601111222", u"", false},
    {Scene::Kind::Sms, 2, "+48602333444", u"Dzień dobry! Zażółć gęślą jaźń.", false},
    {Scene::Kind::ListedSms, 0, "+48603555666", u"Przypomnienie: wizyta jutro o 10:00", false},
    {Scene::Kind::Call, 3, "", u"", false}, // withheld number
    {Scene::Kind::Sms, 1, "+48604777888",
     u"This message is too long for one SMS, so the network delivers it in parts and the "
     u"gateway forwards every part to the script as it comes, with its own text. {ok}",
     false},
    {Scene::Kind::Sms, 3, "+48605999000", u"Stan licznika: 1234 kWh", false},
    {Scene::Kind::Call, 2, "+48606121314", u"", false},
    {Scene::Kind::Sms, 2, "+48607151617",
     u"Łódź, Kraków, Gdańsk, Wrocław, Poznań, Białystok, Zielona Góra, Bielsko-Biała: "
     u"wiadomość dłuższa niż jedna część, z polskimi literami.",
     false},
    {Scene::Kind::ListedSms, 2, "+48608181920", u"Pilne: proszę oddzwonić", true},
};

// Owns all that the demo starts. The order is startBackground, startGateway, play and finally
// stop; selfTest makes the first two calls itself. Methods that can fail return false and leave
// the reason in error().
class Demo : public QObject {
public:
    Demo(const QString& modemsim, const QString& gateway, bool verbose)
        : modemsim_(modemsim), gateway_(gateway), verbose_(verbose) {
        // Array slot 0 holds device 1, and so on. Only objects are made here, so an unusable
        // temporary folder can still be reported by startBackground.
        const char* numbers[] = {"+48500100101", "+48500100102", "+48500100103"};
        for (int i = 0; i < 3; ++i)
            devices_[static_cast<std::size_t>(i)] = std::make_unique<SimulatedDevice>(
                i + 1, folder_.path(), QString::fromLatin1(numbers[i]));
        connect(&server_, &ScriptServer::requestServed, this,
                [](const QString& text) { Say(QStringLiteral("script  ") + text); });
    }

    // The simulators and the scripts server; false when one did not come up.
    bool startBackground() {
        if (!folder_.isValid()) return fail(QStringLiteral("no temporary folder"));
        // The server has to listen before its address is read, here and later for the gateway's
        // profile.
        if (!server_.listen()) return fail(QStringLiteral("the scripts server cannot listen"));
        Say(QStringLiteral("scripts at ") + server_.baseUrl());
        for (auto& device : devices_)
            device->start(modemsim_, verbose_);
        // The simulators are started together and then awaited together, so the 10 seconds cover
        // all three, not each one.
        if (!WaitFor(
                [this] {
                    for (const auto& device : devices_)
                        if (!device->ready()) return false;
                    return true;
                },
                10000))
            return fail(QStringLiteral("the simulated devices did not start (") + modemsim_ + ')');
        for (const auto& device : devices_)
            Say(device->name() + QStringLiteral(" simulated at ") + device->link() +
                QStringLiteral(", number ") + device->number());
        return true;
    }

    // The gateway with the demo profile. `offscreen` for runs without a screen.
    bool startGateway(bool offscreen) {
        // Needs startBackground first, because the profile carries the server's address and the
        // devices' links.
        const QString configHome = folder_.path() + QStringLiteral("/config");
        const QString runtime = folder_.path() + QStringLiteral("/runtime");
        const QString dataHome = folder_.path() + QStringLiteral("/data");
        DemoProfile profile;
        for (std::size_t i = 0; i < 3; ++i)
            profile.devices[i] = {devices_[i]->link(), devices_[i]->number()};
        profile.scriptBase = server_.baseUrl();
        profile.program = gateway_;
        // The XDG rules want the runtime folder open to its owner alone (mode 0700), hence the
        // permissions.
        if (!WriteDemoProfile(configHome, profile) || !QDir().mkpath(runtime) ||
            !QDir().mkpath(dataHome) ||
            !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return fail(QStringLiteral("cannot write the demo profile"));
        // Based on the system environment, so that the display settings still reach the gateway;
        // the XDG folders are what redirects it into the demo's own.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        // Its own single-instance lock, so a gateway the user runs is no hindrance.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // Its own kept state: the user's store and its lock stay untouched.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        if (offscreen)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        gatewayProcess_.setProcessEnvironment(environment);
        PrepareChild(gatewayProcess_);
        gatewayProcess_.setProcessChannelMode(QProcess::MergedChannels);
        // Connected before the start so that no early line is missed: waitForGateway judges the
        // start by gatewayLines_.
        connect(&gatewayProcess_, &QProcess::readyReadStandardOutput, this, [this] {
            while (gatewayProcess_.canReadLine()) {
                const QString line = QString::fromUtf8(gatewayProcess_.readLine().trimmed());
                gatewayLines_ << line;
                Say(QStringLiteral("gateway ") + line);
            }
        });
        // Also runs when the gateway ends during its start or in stop(). endWithGateway_ is set
        // only by play(), so in those cases the exit is reported without ending the event loop.
        connect(&gatewayProcess_, &QProcess::finished, this, [this](int code) {
            Say(QStringLiteral("gateway ended (%1)").arg(code));
            if (code != 0 && qEnvironmentVariableIsEmpty("DISPLAY") &&
                qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
                Say(QStringLiteral("no screen here: run the demo in a desktop session, or with "
                                   "QT_QPA_PLATFORM=offscreen to do without the window"));
            if (endWithGateway_) QCoreApplication::exit(0);
        });
        // waitForStarted only shows that the program could be executed. Whether the gateway really
        // runs is read from its output afterwards.
        gatewayProcess_.start(gateway_, {});
        if (!gatewayProcess_.waitForStarted(5000))
            return fail(QStringLiteral("cannot start ") + gateway_);
        return waitForGateway();
    }

    // Running is "CelloBlip: running" (maybe "... hidden"); a gateway that
    // ends first or finds another copy did not start, and the demo says so.
    bool waitForGateway() {
        const auto running = [this] {
            return std::any_of(gatewayLines_.begin(), gatewayLines_.end(), [](const QString& line) {
                return line == QLatin1String("CelloBlip: running") ||
                       line.startsWith(QLatin1String("CelloBlip: running "));
            });
        };
        const auto refused = [this] {
            return gatewayProcess_.state() == QProcess::NotRunning ||
                   gatewayLines_.contains(QStringLiteral("CelloBlip: already running"));
        };
        // Stops waiting at the first clear outcome, success or refusal, so a gateway that dies at
        // once does not cost the full 20 seconds.
        WaitFor([&] { return running() || refused(); }, 20000);
        if (running()) return true;
        // The gateway's last line usually says most about the reason, so it is added when there is
        // one.
        return fail(
            QStringLiteral("the gateway did not start") +
            (gatewayLines_.isEmpty() ? QString() : QStringLiteral(": ") + gatewayLines_.last()));
    }

    // A scene every `seconds`.
    void play(int seconds) {
        // From here on the gateway's end ends the demo. Call this once: a second call would
        // connect the timers again and double every step.
        endWithGateway_ = true;
        connect(&sceneTimer_, &QTimer::timeout, this, [this] { playNext(); });
        sceneTimer_.start(seconds * 1000);
        connect(&sentTimer_, &QTimer::timeout, this, [this] {
            for (auto& device : devices_)
                device->reportSent();
        });
        sentTimer_.start(2000);
        // The interval timer first fires after a full interval, so this brings the first scene
        // forward. At 4 seconds the scenes come at about 1.5, 4 and 8 seconds.
        QTimer::singleShot(1500, this, [this] { playNext(); });
    }

    // Everything it started ends, children first; the folder goes with `folder_`.
    void stop() {
        // The timers stop first so that no new scene reaches a device that is going away. Clearing
        // endWithGateway_ makes the gateway's end an ordinary one, and the gateway goes before the
        // devices whose links it uses.
        sceneTimer_.stop();
        sentTimer_.stop();
        endWithGateway_ = false;
        SimulatedDevice::StopProcess(gatewayProcess_);
        for (auto& device : devices_)
            device->stop();
    }

    bool selfTest();

    const QString& error() const { return error_; }

private:
    // Returns false so that a caller can store the reason and leave with a single `return
    // fail(...)`.
    bool fail(const QString& why) {
        error_ = why;
        return false;
    }

    // Takes device numbers 1 to 3 and does not check them. A ListedSms scene may carry 0 and must
    // not be looked up here.
    SimulatedDevice& device(int index) { return *devices_[static_cast<std::size_t>(index - 1)]; }

    // Signal and battery wander a little, so that the gauges move.
    void moveGauges() {
        for (int i = 1; i <= 3; ++i) {
            // Signal stays within 8 to 31 and battery within 40 to 99. In the first round next_ is
            // 0, so device 1 has step 3: signal 8 + 21 % 24 = 29 and battery 40 + 39 % 60 = 79.
            // The offset by device keeps the three from moving alike.
            const std::size_t step = next_ + static_cast<std::size_t>(i) * 3;
            device(i).command(QStringLiteral("set signal %1,99").arg(8 + (step * 7) % 24));
            device(i).command(QStringLiteral("set battery 0,%1").arg(40 + (step * 13) % 60));
        }
    }

    void playNext() {
        moveGauges();
        // next_ only grows; the remainder brings the list round to its start. moveGauges has used
        // the value before this increment, and the SMS reference below uses the one after it.
        const Scene& scene = kScenes[next_++ % std::size(kScenes)];
        const QString text = QString::fromStdU16String(scene.text);
        const QString number = QString::fromLatin1(scene.number);
        switch (scene.kind) {
        case Scene::Kind::Call: {
            SimulatedDevice& target = device(scene.device);
            Say(target.name() + QStringLiteral(" <- call from ") +
                (number.isEmpty() ? QStringLiteral("a withheld number") : number));
            // A withheld number leaves nothing after "call ". The device name is captured by value
            // because the answer comes after this method has returned.
            target.command(QStringLiteral("call ") + number,
                           [name = target.name()](const QString& reply) {
                               if (reply.startsWith(QLatin1String("ERROR")))
                                   Say(name + QStringLiteral(": ") + reply);
                           });
            // The caller gives up if nobody hangs up for him.
            QTimer::singleShot(8000, this, [&target] { target.command(QStringLiteral("hangup")); });
            break;
        }
        case Scene::Kind::Sms: {
            SimulatedDevice& target = device(scene.device);
            // The concatenation header has one octet for the reference, hence the mask. next_ has
            // already moved on, so the first SMS, the second scene, gets reference 2.
            const std::vector<std::string> pdus = BuildDeliverPdus(
                scene.number, scene.text, static_cast<int>(next_ & 0xFF), std::time(nullptr));
            QString line = QStringLiteral("sms");
            // All parts travel in one control line, separated by spaces.
            for (const std::string& pdu : pdus)
                line += QLatin1Char(' ') + QString::fromStdString(pdu);
            Say(target.name() + QStringLiteral(" <- SMS from ") + number +
                (pdus.size() > 1 ? QStringLiteral(" in %1 parts").arg(pdus.size()) : QString()) +
                QStringLiteral(": ") + text);
            target.command(line, [name = target.name()](const QString& reply) {
                if (reply.startsWith(QLatin1String("ERROR")))
                    Say(name + QStringLiteral(": ") + reply);
            });
            break;
        }
        case Scene::Kind::ListedSms: {
            // Goes to no device: the SMS is offered by the scripts server, and the gateway has to
            // fetch it through the list script.
            OfferedSms sms;
            sms.device = scene.device;
            sms.flash = scene.flash;
            sms.number = scene.number;
            sms.text = text;
            Say(QStringLiteral("list    offers ") + server_.offer(sms));
            break;
        }
        }
    }

    // Declared first, so it exists when the constructor builds the devices' paths and is removed
    // only after the devices and the server are gone.
    QTemporaryDir folder_{QDir::tempPath() + QStringLiteral("/celloblip-demo-XXXXXX")};
    QString modemsim_;
    QString gateway_;
    bool verbose_;
    ScriptServer server_;
    std::array<std::unique_ptr<SimulatedDevice>, 3> devices_;
    QProcess gatewayProcess_;
    QStringList gatewayLines_;
    QTimer sceneTimer_;
    QTimer sentTimer_;
    std::size_t next_ = 0;
    bool endWithGateway_ = false;
    QString error_;
};

// The pieces answer as the gateway expects them to: each device takes
// control commands and a built SMS, each script answers, the gateway starts
// on the demo profile.
bool Demo::selfTest() {
    // The devices and scripts are checked before the gateway starts, so a failure up to that point
    // cannot come from the gateway. The first failure ends the test.
    if (!startBackground()) return false;
    for (auto& simulated : devices_) {
        const QString state = simulated->ask(QStringLiteral("state"));
        if (!state.contains(QLatin1String("plugged yes")))
            return fail(simulated->name() + QStringLiteral(" state: ") + state);
        const auto pdus =
            BuildDeliverPdus("+48601111222", u"Zażółć gęślą jaźń", 1, std::time(nullptr));
        // The text has 17 characters, well under the 70 of a single UCS-2 SMS, so front() is the
        // whole message.
        const QString stored =
            simulated->ask(QStringLiteral("store sm ") + QString::fromStdString(pdus.front()));
        if (!stored.startsWith(QLatin1String("stored")))
            return fail(simulated->name() + QStringLiteral(" refused an SMS: ") + stored);
    }
    OfferedSms sms;
    sms.number = "+48600000000";
    sms.text = QStringLiteral("Zażółć");
    // Has to come before the list script is asked below, whose expected body contains this SMS.
    // The bytes BF F3 B3 E6 there are "żółć" in CP1250.
    server_.offer(sms);
    QNetworkAccessManager network;
    const struct {
        const char* path;
        const char* query;
        const char* bodyStart;
    } scripts[] = {
        {kBlipPath, "?par1=601111222&par2=", "OK"},
        {kForwardPath, "?cello=1&nrtel=%2B48601111222&smstime=x&txt=Za%BF%F3%B3%E6", "OK"},
        {kListPath, "?getsmslist=1", "1;0;0;1;+48600000000;Za\xBF\xF3\xB3\xE6\r\n"},
        {kTimePath, "", "sync_time:20"}};
    for (const auto& script : scripts) {
        const QUrl url(server_.baseUrl() + QLatin1String(script.path) +
                       QLatin1String(script.query));
        QNetworkReply* reply = network.get(QNetworkRequest(url));
        // The result is not tested: a reply that brought no body in time fails the comparison with
        // bodyStart.
        WaitFor([reply] { return reply->isFinished(); }, 5000);
        const QByteArray body = reply->readAll();
        const bool good =
            reply->error() == QNetworkReply::NoError && body.startsWith(script.bodyStart);
        reply->deleteLater();
        if (!good)
            return fail(url.toString() + QStringLiteral(" answered ") + QString::fromLatin1(body));
    }
    // Offscreen, so the self-test also works where there is no display.
    if (!startGateway(true)) return false;
    Say(QStringLiteral("self-test passed"));
    return true;
}

} // namespace
} // namespace celloblip::demo

int main(int argc, char** argv) {
    using namespace celloblip::demo;
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("celloblip-demo"));
    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("Shows CelloBlip at work with three simulated GSM devices and local web "
                       "scripts. Ctrl-C ends it and everything it started."));
    options.addHelpOption();
    // The default paths come from macros that the build has to define as string literals.
    const QCommandLineOption modemsim(QStringLiteral("modemsim"), QStringLiteral("the simulator"),
                                      QStringLiteral("path"),
                                      QStringLiteral(CELLOBLIP_DEMO_MODEMSIM));
    const QCommandLineOption gateway(QStringLiteral("celloblip"), QStringLiteral("the gateway"),
                                     QStringLiteral("path"),
                                     QStringLiteral(CELLOBLIP_DEMO_GATEWAY));
    const QCommandLineOption interval(QStringLiteral("interval"),
                                      QStringLiteral("seconds between events (default 4)"),
                                      QStringLiteral("seconds"), QStringLiteral("4"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("show the devices' serial traffic"));
    const QCommandLineOption selfTest(
        QStringLiteral("selftest"),
        QStringLiteral("start everything without a screen, check it answers, end"));
    options.addOptions({modemsim, gateway, interval, verbose, selfTest});
    options.process(application);

    // Signals arrive through a socket pair and are handled in the loop.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPair) != 0) return 1;
    // Needs the event loop, but not necessarily the main one: the inner loops of WaitFor serve it
    // too, so Ctrl-C also works during the start.
    QSocketNotifier notifier(gSignalPair[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [] {
        char byte;
        [[maybe_unused]] const auto got = ::read(gSignalPair[0], &byte, 1);
        // The flag is what stops a WaitFor and the steps before exec(), where exit() alone would
        // have no lasting effect. Code 130 marks an end by signal for the check further down.
        gStopRequested = true;
        QCoreApplication::exit(130);
    });
    // Installed only now that the pair and its reader exist, so a signal always finds somewhere to
    // put its byte.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);

    Demo demo(options.value(modemsim), options.value(gateway), options.isSet(verbose));
    int result = 0;
    if (options.isSet(selfTest)) {
        result = demo.selfTest() ? 0 : 1;
    } else if (demo.startBackground() && demo.startGateway(false)) {
        Say(QStringLiteral("demo running; Ctrl-C ends it"));
        // Text that is not a number converts to 0. The minimum of 1 avoids a timer with no
        // interval, which would fire scenes without a pause.
        demo.play(std::max(1, options.value(interval).toInt()));
        // A signal that came before exec() has already spent its exit() call, and entering the
        // loop now would wait for a second one.
        result = gStopRequested ? 0 : QCoreApplication::exec();
        // Ctrl-C is the normal way to end the demo, so it counts as success.
        if (result == 130) result = 0;
    } else {
        result = gStopRequested ? 0 : 1;
    }
    // After a stop request the stored error is only a wait that was cut short, so it is not shown.
    if (!demo.error().isEmpty() && !gStopRequested) Say(QStringLiteral("demo: ") + demo.error());
    // Reached after a failed start as well; processes that never ran are skipped.
    demo.stop();
    Say(QStringLiteral("demo ended"));
    return result;
}
