// Answers of the outgoing SMS list script, dispatched to a host that records
// what would be sent. Byte 0 sets the host: bits 0-2 which of the devices
// 1..3 are connected, bits 3-5 which are active, bit 6 a device that throws
// on sending. The rest is the answer as the script sent it.
//
// Findings besides sanitizer reports: an SMS sent without a logged new id
// before it, one id sent twice, an SMS to a device that is not active or
// with a blank number or text, and anything sent when the same answer is
// handled a second time.
#include "sms_list_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace celloblip;

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz_list_answer: %s [%s]\n", what, detail.c_str());
    std::abort();
}

// Blank as the list protocol sees it: nothing above the space.
bool Blank(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) > ' ') return false;
    return true;
}

class RecordingHost : public SmsListHost {
public:
    explicit RecordingHost(uint8_t setup) : setup_(setup) {}

    bool DeviceConnected(int device) const override { return Bit(device - 1); }
    bool DeviceActive(int device) const override { return Bit(device + 2); }

    void SendThroughDevice(int device, const ListedSms& sms) override {
        if (device < 1 || device > 3) Fail("send to no device", std::to_string(device));
        if (!DeviceActive(device)) Fail("send to an inactive device", std::to_string(device));
        if (Blank(sms.number) || Blank(sms.text)) Fail("send with a blank field", sms.number);
        if (!lineOpen_) Fail("send without a logged line", sms.number);
        lineOpen_ = false;
        if (!sentIds_.insert(lastId_).second) Fail("id sent twice", lastId_);
        ++sent;
        if (setup_ & 0x40) throw std::runtime_error("device failed");
    }

    void AppendListLog(const std::string& line) override {
        lineOpen_ = false;
        const std::size_t arrow = line.find(" >>> ");
        if (line.rfind("SMS(", 0) != 0 || arrow == std::string::npos)
            Fail("log line of another shape", line);
        std::string_view listed = std::string_view(line).substr(arrow + 5);
        // An unusable line may itself start like an ID ERROR line: its
        // ending decides first.
        constexpr std::string_view kUnusableEnd = "; popraw skrypt listy";
        if (listed.find(" ---> wiersz pomini") != std::string_view::npos &&
            listed.size() >= kUnusableEnd.size() &&
            listed.substr(listed.size() - kUnusableEnd.size()) == kUnusableEnd) {
            ++unusable;
            return;
        }
        if (listed.rfind("*** ID ERROR ***", 0) == 0) {
            ++repeated;
            return;
        }
        ++logged;
        lastId_ = std::string(TrimBlanks(listed.substr(0, listed.find(';'))));
        lineOpen_ = true;
    }

    int logged = 0, repeated = 0, unusable = 0, sent = 0;

private:
    bool Bit(int n) const { return n >= 0 && n < 8 && (setup_ >> n) & 1; }

    uint8_t setup_;
    bool lineOpen_ = false;
    std::string lastId_;
    std::set<std::string> sentIds_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string answer(reinterpret_cast<const char*>(data) + 1, size - 1);
    RecordingHost host(data[0]);
    SeenSmsIdSet seen;
    ListPollErrorCount errors;

    HandleSmsList(answer, seen, errors, host);
    const int firstLogged = host.logged;
    const int firstSent = host.sent;
    const int firstUnusable = host.unusable;
    if (errors.Count() > 1) Fail("one answer counted as several errors", answer);
    if (errors.Count() == 1 && host.logged + host.repeated + host.sent != 0)
        Fail("an error answer was dispatched", answer);
    if (seen.Size() > static_cast<std::size_t>(host.logged))
        Fail("ids remembered unlogged", answer);

    // The script answers the same list again until it learns what was sent:
    // the second time nothing goes out, and every id is named as listed again
    // once over both answers. A throwing device ends the first answer early,
    // so the second may go further.
    HandleSmsList(answer, seen, errors, host);
    if (data[0] & 0x40) return 0;
    if (host.sent != firstSent) Fail("an answer handled twice sent again", answer);
    if (host.logged != firstLogged) Fail("a known id was logged as new", answer);
    if (host.repeated != firstLogged) Fail("a listed id was not named once as known", answer);
    if (host.unusable != firstUnusable) Fail("an unusable line was reported twice", answer);
    return 0;
}
