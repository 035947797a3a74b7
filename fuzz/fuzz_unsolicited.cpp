// Text from a device through the worker's own interpretation: indications,
// calls (+CLIP, +CIEV), message notices (+CMTI), directly delivered messages
// (+CMT with its PDU), status reports (+CDS), listings, read replies and
// phone-book lines.
//
// Byte 0 chooses the path and the component's settings:
//   bits 0-1  0 and 3: text received without a command (the receive step)
//             1: the reply to the command that bits 2-4 choose (command step)
//             2: that reply read by the AT reader whole and a byte at a time
//   bit 5     DeleteSMSafterRead
//   bit 6     HangUpVoiceConnection and SendOneSignal
//   bit 7     DisableIncomingSMS
// The rest is the text as read from the port.
//
// The worker's events wait for the main thread, so the text is handled on a
// second thread while this one serves them, as in the program. Findings
// besides sanitizer reports and hangs: an exception other than the reading
// errors the worker's loop turns into its documented end, event arguments
// out of their range, an unsolicited result left among a reply's lines, and
// a reader whose events depend on how the bytes were cut.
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

// The device's text as the port's reader gives it, `chunk` bytes at a time;
// with a command, up to its final result (what follows comes unasked).
AtEvents Read(const std::string& text, const QueuedCommand* command, std::size_t chunk) {
    AtReader reader;
    if (command) reader.Begin(command->command, command->expected);
    AtEvents events;
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view piece = std::string_view(text).substr(at, chunk);
        const std::size_t used = reader.Feed(piece, events);
        at += used;
        if (used < piece.size()) reader.End(); // the final result came
    }
    reader.Flush(events);
    return events;
}

// A command's reply with what came unasked meanwhile kept aside, as the
// worker's exchange does.
AtReply ReplyOf(TOxGSMThread& worker, const AtEvents& events) {
    AtReply reply;
    reply.status = AtReply::Status::Ok;
    reply.final.kind = AtFinal::Ok;
    for (const AtEvent& event : events) {
        if (event.kind == AtEvent::Kind::Information) {
            reply.events.push_back(event);
            reply.text += event.Text();
        } else if (event.kind == AtEvent::Kind::Unsolicited) {
            worker.KeepUnsolicited(event);
        }
    }
    return reply;
}

void CheckReader(const std::string& text, const QueuedCommand& command) {
    const AtEvents whole = Read(text, &command, text.size() + 1);
    const AtEvents bytes = Read(text, &command, 1);
    std::string a, b;
    for (const AtEvent& event : whole)
        a += std::to_string(static_cast<int>(event.kind)) + event.Text();
    for (const AtEvent& event : bytes)
        b += std::to_string(static_cast<int>(event.kind)) + event.Text();
    if (a != b) Fail("the reader's events depend on how the bytes came", text);
    for (const AtEvent& event : whole) {
        if (event.kind != AtEvent::Kind::Information) continue;
        const UnsolicitedResult* result = UnsolicitedResultOf(event.line);
        bool expected = false;
        for (const std::string& prefix : command.expected)
            expected = expected || Trim(event.line).rfind(prefix, 0) == 0;
        if (result && !expected) Fail("unsolicited result left among a reply's lines", event.line);
    }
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
            const QueuedCommand command =
                MakeCommand(kCommands[(setup >> 2) & 7], CommandPriority::Command);
            switch (setup & 3) {
            case 1:
                worker.HandleCommandReply(command, ReplyOf(worker, Read(text, &command, 4096)));
                worker.HandleUnsolicited(AtEvents(worker.KeptResults()));
                break;
            case 2:
                CheckReader(text, command);
                break;
            default:
                worker.HandleUnsolicited(Read(text, nullptr, 4096));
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
