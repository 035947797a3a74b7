// Text from a device through the worker's own interpretation: indications,
// calls (+CLIP, +CIEV), message notices (+CMTI), directly delivered messages
// (+CMT with its PDU), status reports (+CDS), listings, read replies and
// phone-book lines.
//
// Byte 0 chooses the path and the component's settings:
//   bits 0-1  0 and 3: text received without a command (the receive step)
//             1: the reply to the command that bits 2-4 choose (command step)
//             2: a set-up reply, filtered of the unsolicited results in it
//   bit 5     DeleteSMSafterRead
//   bit 6     HangUpVoiceConnection and SendOneSignal
//   bit 7     DisableIncomingSMS
// The rest is the text as read from the port.
//
// The worker's events wait for the main thread, so the text is handled on a
// second thread while this one serves them, as in the program. Findings
// besides sanitizer reports and hangs: an exception other than the reading
// errors the worker's loop turns into its documented end, event arguments
// out of their range, and an unsolicited result left in a set-up reply.
#include "at_reader.h"
#include "codec_errors.h"
#include "oxgsm.h"
#include "oxgsm_thread.h"
#include "sms_pdu.h"
#include "text_lines.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace celloblip;

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz_unsolicited: %s [%s]\n", what, detail.c_str());
    std::abort();
}

constexpr const char* kCommands[] = {
    "AT+CMGL=0", "AT+CMGR=3",      "AT+CPBR=1,250",  "AT+CBC",
    "AT+CSQ",    "AT+CPBS=\"SM\"", "AT+CPBS=\"ME\"", "AT",
};

// The worker's side: one thread that runs each job while the fuzzer's thread
// serves the events the job raises.
class WorkerSide {
public:
    WorkerSide() : thread_([this] { Loop(); }) {}

    void Run(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            job_ = std::move(job);
        }
        done_ = false;
        wake_.notify_one();
        // Ends with the job's last event served, so that nothing allocated
        // for this input is left to the next one (the leak check compares).
        while (!done_)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

private:
    [[noreturn]] void Loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return job_ != nullptr; });
                job = std::move(job_);
                job_ = nullptr;
            }
            job();
            job = nullptr; // freed within this input's run, for the leak check
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [this] { done_ = true; }, Qt::QueuedConnection);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool done_ = false; // main thread only
    std::thread thread_;
};

// One component for all inputs: a new one costs a scan of the serial ports.
// What an input leaves in it (phone-book entries, event slots) only shows in
// event arguments, never in what the worker does with the next input.
struct Harness {
    int argc = 1;
    char name[17] = "fuzz_unsolicited";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    TOxGSM gsm;
    WorkerSide worker;

    Harness();
};

Harness::Harness() {
    SetPduMessageHook([](const std::string&) {});
    gsm.SetAutoConnect(false);
    gsm.SetCheckPwrSig(false);
    gsm.SetPromoQuestions({"QUIZ"});
    gsm.SetRecipientsTable({"anna", "bob"});
    gsm.SetRecipientsGroups({"team"});
    gsm.OnCheckSignalPower = [](TOxGSM*, int signal, bool acPower, int battery,
                                const std::string& kind) {
        if (kind == "BAT") {
            if (signal != -1) Fail("battery report with a signal", std::to_string(signal));
        } else if (kind == "ANT") {
            if (signal < 0 || signal > 100) Fail("signal out of 0..100", std::to_string(signal));
            if (acPower || battery != -1) Fail("signal report with a battery", kind);
        } else {
            Fail("report of no known kind", kind);
        }
    };
    gsm.OnRing = [](TOxGSM*, const std::string& number) {
        if (Trim(number).empty()) Fail("ring without a number", number);
    };
    gsm.OnCallBusy = [](TOxGSM*, bool busy, TCallStatus status) {
        if (busy != (status == TCallStatus::inCall || status == TCallStatus::outCall))
            Fail("call busy flag against its status", std::to_string(static_cast<int>(status)));
    };
    gsm.OnNewSMS = [](TOxGSM*, const std::string&, const std::string& text, const std::string&,
                      const std::string&, bool isUdh, TUDHinfo&, const std::string&,
                      bool statusReport) {
        if (statusReport && (isUdh || text != "Status REPORT "))
            Fail("status report with message fields", text);
    };
}

void CheckSetupReply(const std::string& reply, const std::string& shown) {
    bool found = false;
    // The reader's own table says what came unasked.
    for (const std::string& line : SplitLines(shown))
        if (UnsolicitedResultOf(line)) Fail("unsolicited result left in a set-up reply", line);
    for (const std::string& line : SplitLines(reply))
        found = found || UnsolicitedResultOf(line) != nullptr;
    if (!found && shown != reply) Fail("set-up reply changed without a result in it", reply);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static Harness* const harness = new Harness; // lives to the end: its thread never ends
    const uint8_t setup = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    TOxGSM& gsm = harness->gsm;
    gsm.SetDeleteSMSafterRead(setup & 0x20);
    gsm.SetHangUpVoiceConnection(setup & 0x40);
    gsm.SetSendOneSignal(setup & 0x40);
    gsm.SetDisableIncomingSMS(setup & 0x80);
    TOxGSMThread worker(&gsm);
    harness->worker.Run([&] {
        try {
            switch (setup & 3) {
            case 1:
                worker.HandleCommandReply(
                    MakeCommand(kCommands[(setup >> 2) & 7], CommandPriority::Command), text);
                break;
            case 2:
                CheckSetupReply(text, worker.KeepUnsolicited(text));
                break;
            default:
                worker.HandleUnsolicited(text);
            }
        } catch (const AbortError&) {
            // An unterminated quoted field: the loop ends the worker, as documented.
        } catch (const ConvertError&) {
            // Likewise for text that is no number, hex or date where one belongs.
        } catch (const std::exception& e) {
            Fail("unexpected exception", e.what());
        }
    });
    return 0;
}
