// Latencies through the whole gateway (window, engine, web bridge) with a
// simulated device and the loopback scripts, on the offscreen platform:
//   ring:    +CLIP on the pseudo-terminal -> blip request at the server
//   forward: SMS stored and announced by the device -> forward request
//   burst:   100 SMS delivered to one device as fast as it takes them -> all
//            forwarded, each once and in the order they came
//   list:    list answer sent by the server -> first AT+CMGS on the wire
//   parts:   a list of 16 parts (10 single SMS, two of three parts) for a
//            second device whose network answers each part after 1.0 s ->
//            the last part's answer
#include "bench_support.h"
#include "core_test_helpers.h"
#include "cp1250.h"
#include "loopback_http_server.h"
#include "main_window.h"
#include "modem_simulator.h"
#include "settings_store.h"
#include "window_tools.h"

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace celloblip;
using celloblip::test::LoopbackHttpServer;
using namespace celloblip::bench;
using namespace std::chrono_literals;

namespace {

// The scripts' side: when each kind of request arrived, and a list answer
// that offers one new SMS per poll.
struct Scripts {
    std::mutex mutex;
    std::vector<Clock::time_point> blips, forwards, listAnswers;
    std::vector<std::string> forwardTargets;
    int nextId = 1000;
    bool partsList = false; // answer the 16-part list instead

    LoopbackHttpServer::Reply Answer(const LoopbackHttpServer::Request& request) {
        std::lock_guard lock(mutex);
        const auto now = Clock::now();
        if (request.target.rfind("/blip", 0) == 0) blips.push_back(now);
        if (request.target.rfind("/fwd", 0) == 0) {
            forwards.push_back(now);
            forwardTargets.push_back(request.target);
        }
        if (request.target.rfind("/list", 0) == 0) {
            listAnswers.push_back(now);
            if (partsList) {
                // The same ids at every poll: sent once, whatever polls follow.
                std::string answer;
                for (int i = 0; i < 10; ++i)
                    answer += std::to_string(5000 + i) + ";2;0;0;601234567;single part " +
                              std::to_string(i) + "\n";
                for (int i = 0; i < 2; ++i)
                    answer += std::to_string(5100 + i) + ";2;0;0;601234567;" +
                              std::string(400, static_cast<char>('a' + i)) + "\n";
                return LoopbackHttpServer::Reply::Text(answer);
            }
            return LoopbackHttpServer::Reply::Text(std::to_string(++nextId) +
                                                   ";1;0;0;601234567;bench message\n");
        }
        return LoopbackHttpServer::Reply::Text("OK");
    }
    std::size_t Count(std::vector<Clock::time_point>& v) {
        std::lock_guard lock(mutex);
        return v.size();
    }
    Clock::time_point Last(std::vector<Clock::time_point>& v) {
        std::lock_guard lock(mutex);
        return v.back();
    }
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
    QApplication app(argc, argv);
    SetMessageBoxHook([](const std::string&, const std::string&) { return int(QMessageBox::Ok); });

    Scripts scripts;
    LoopbackHttpServer server;
    server.SetHandler([&](const LoopbackHttpServer::Request& r) { return scripts.Answer(r); });
    WriteSetting("server_ip", server.Url("/blip.php"));
    WriteSetting("cello2php", server.Url("/fwd.php"));
    WriteSetting("php2cello", server.Url("/list.php"));

    modemsim::ModemConfig config;
    config.sendDelay = 50ms;
    config.simCapacity = 150; // room for the whole burst at once
    modemsim::ModemSimulator modem(dir.filePath("cello1").toStdString(), config);
    WriteSetting("cello1_comport", modem.linkPath());
    modemsim::ModemConfig slowNetwork;
    slowNetwork.sendDelay = 1000ms;
    modemsim::ModemSimulator modem2(dir.filePath("cello2").toStdString(), slowNetwork);
    WriteSetting("cello2_comport", modem2.linkPath());

    WindowOptions options = test::QuietCoreOptions<WindowOptions>(dir);
    options.outboxRetry = ForwardOutbox::kDefaultRetryInterval;
    MainWindow window(options);
    QCoreApplication::sendPostedEvents(&window);
    window.gateway().StartDevice(1);
    window.gateway().StartDevice(2);
    TOxGSM* gsm = window.gateway().Device(1);
    TOxGSM* gsm2 = window.gateway().Device(2);
    if (!WaitFor(
            [&] {
                return gsm->Connected() && gsm->CommandQueueCount() == 0 && gsm2->Connected() &&
                       gsm2->CommandQueueCount() == 0;
            },
            30s)) {
        std::printf("the device did not connect\n");
        return 1;
    }

    std::vector<double> ring, forward, list;
    for (int i = 0; i < 20; ++i) {
        const std::size_t before = scripts.Count(scripts.blips);
        const auto start = Clock::now();
        // A new caller each time: rings of one number close together are one call.
        modem.incomingCall(std::to_string(601234560 + i));
        if (WaitFor([&] { return scripts.Count(scripts.blips) > before; }, 10s))
            ring.push_back(Ms(scripts.Last(scripts.blips) - start));
        WaitFor(
            [&] {
                return modem.callState() == modemsim::CallState::Idle &&
                       gsm->CommandQueueCount() == 0;
            },
            5s);
    }
    // A ready-made DELIVER: "Hi" from +48601234567.
    const std::string pdu = "07914806010013F0040B918406214365F700004250214105008002C834";
    for (int i = 0; i < 20; ++i) {
        const std::size_t before = scripts.Count(scripts.forwards);
        const auto start = Clock::now();
        modem.injectSms(pdu);
        if (WaitFor([&] { return scripts.Count(scripts.forwards) > before; }, 10s))
            forward.push_back(Ms(scripts.Last(scripts.forwards) - start));
        WaitFor([&] { return gsm->CommandQueueCount() == 0; }, 5s);
    }
    // The burst: UCS-2 DELIVERs "m000" ... "m099", all injected at once.
    std::vector<std::string> burst;
    for (int i = 0; i < 100; ++i) {
        char text[5];
        std::snprintf(text, sizeof text, "m%03d", i);
        std::string userData;
        for (const char* c = text; *c; ++c) {
            char octets[5];
            std::snprintf(octets, sizeof octets, "00%02X", static_cast<unsigned char>(*c));
            userData += octets;
        }
        burst.push_back("07914806010013F0"
                        "04"
                        "0B918406214365F7"
                        "00"
                        "08"
                        "42502141050080"
                        "08" +
                        userData);
    }
    const std::size_t forwardsBefore = scripts.Count(scripts.forwards);
    const auto burstStart = Clock::now();
    modem.injectSms(burst);
    const bool burstDone = WaitFor(
        [&] { return scripts.Count(scripts.forwards) >= forwardsBefore + burst.size(); }, 60s);
    const double burstMs = Ms(Clock::now() - burstStart);
    WaitFor([] { return false; }, 1s); // anything sent twice would come now
    std::vector<int> order;
    {
        std::lock_guard lock(scripts.mutex);
        for (std::size_t i = forwardsBefore; i < scripts.forwardTargets.size(); ++i) {
            const std::string& target = scripts.forwardTargets[i];
            const std::size_t at = target.find("&txt=m");
            if (at != std::string::npos) order.push_back(std::atoi(target.c_str() + at + 6));
        }
    }
    bool inOrder = order.size() == burst.size();
    for (std::size_t i = 0; inOrder && i < order.size(); ++i)
        inOrder = order[i] == static_cast<int>(i);
    WaitFor([&] { return gsm->CommandQueueCount() == 0; }, 10s);

    for (int i = 0; i < 10; ++i) {
        const std::size_t sends = modem.commandCount("AT+CMGS");
        window.gateway().StartListPoll();
        if (!WaitFor([&] { return modem.commandCount("AT+CMGS") > sends; }, 10s)) continue;
        Clock::time_point sentAt{};
        for (const auto& e : modem.received())
            if (e.kind == modemsim::ReceivedEntry::Kind::Command && e.text.rfind("AT+CMGS", 0) == 0)
                sentAt = e.time;
        list.push_back(Ms(sentAt - scripts.Last(scripts.listAnswers)));
        WaitFor([&] { return gsm->SendQueueCount() == 0 && gsm->CommandQueueCount() == 0; }, 10s);
    }

    // The 16 parts. A part's answer comes the network's 1.0 s after its PDU.
    {
        std::lock_guard lock(scripts.mutex);
        scripts.partsList = true;
    }
    const std::size_t pdusBefore = modem2.sentPdus().size();
    const std::size_t answersBefore = scripts.Count(scripts.listAnswers);
    window.gateway().StartListPoll();
    const bool partsDone =
        WaitFor([&] { return modem2.sentPdus().size() >= pdusBefore + 16; }, 60s) &&
        WaitFor([&] { return gsm2->SendQueueCount() == 0; }, 10s);
    double partsSeconds = 0;
    std::size_t partsSent = 0;
    {
        std::lock_guard lock(scripts.mutex);
        scripts.partsList = false;
        const auto pdus = modem2.sentPdus();
        partsSent = pdus.size() - pdusBefore;
        // The first answer after the switch; the window's own polls answer
        // the same list later, and their ids are seen.
        const auto answeredAt = scripts.listAnswers.size() > answersBefore
                                    ? scripts.listAnswers[answersBefore]
                                    : Clock::now();
        if (partsSent > 0)
            partsSeconds = Ms(pdus.back().time + slowNetwork.sendDelay - answeredAt) / 1000.0;
    }

    PrintStats("ring: +CLIP -> blip request (aim 30 ms)", ring);
    PrintStats("forward: SMS stored and announced -> forward request (aim 60 ms)", forward);
    std::printf("burst: 100 SMS to one device -> all forwarded (aim 3000 ms): %s%.0f ms; "
                "%zu forwards, %s\n",
                burstDone ? "" : "NOT DONE after ", burstMs, order.size(),
                inOrder ? "each once, in order" : "NOT each once in order");
    PrintStats("list: answer -> first AT+CMGS (aim 300 ms)", list);
    std::printf("parts: 16 parts with a 1.0 s network: list answer -> last part's answer "
                "(aim 16.6 s): %s%.2f s; %zu parts sent\n",
                partsDone ? "" : "NOT DONE after ", partsSeconds, partsSent);
    gsm->SetActive(false);
    gsm2->SetActive(false);
    return 0;
}
