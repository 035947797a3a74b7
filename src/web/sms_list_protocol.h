#pragma once

#include "text_trim.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The protocol of the outgoing SMS list: the answer of the list script, one
// SMS a line as id;device;flash;Polish letters;number;text, or "error", and
// its dispatch to the devices. Pure: the window supplies the devices and the
// call log through TSmsListHost.
namespace celloblip {

/// The lines of an answer, split at CR, LF or CR LF; a break at the very end
/// adds no empty line.
std::vector<std::string_view> SplitListLines(std::string_view answer);

/// Splits off the field before the first ";" of `rest`, trimmed of blanks
/// (only spaces); `rest` becomes the text after that ";", trimmed the same
/// way, or empty when there is no ";".
std::string_view SplitListField(std::string_view& rest);

/// The value of a field that is a signed 32-bit decimal integer.
std::optional<std::int32_t> ListFieldInteger(std::string_view field);

/// The ids of listed SMS handled in this run (the window's `SeenSmsIds`):
/// id texts as found in the answer ("7" and "07" differ), letter case
/// ignored.
class SeenSmsIdSet {
public:
    /// More ids than this empty the set before the next new one is added.
    static constexpr std::size_t kMaxIds = 20000;

    bool Contains(std::string_view id) const;
    /// Adds a new id; when the set already holds more than kMaxIds ids it is
    /// emptied first.
    void Remember(std::string_view id);
    std::size_t Size() const { return ids_.size(); }

private:
    struct CaseInsensitiveLess {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    std::set<std::string, CaseInsensitiveLess> ids_;
};

/// The "error" answers of the list script (the window's `ListPollErrors`).
class ListPollErrorCount {
public:
    /// Polling stops at this many errors.
    static constexpr int kStopAt = 3;
    /// The count goes no higher.
    static constexpr int kCap = 10;

    int Count() const { return count_; }
    void Add();
    /// "Zapisz" of the list URL.
    void Reset() { count_ = 0; }
    bool PollingStopped() const { return count_ >= kStopAt; }
    /// The list URL field is light red after an "error" answer until the
    /// count is reset; a later good answer does not reset it.
    bool FieldRed() const { return count_ > 0; }

private:
    int count_ = 0;
};

/// The background of the list URL field after an "error" answer.
struct TRgb {
    int red, green, blue;
};
inline constexpr TRgb kListErrorBackground{255, 202, 202};

/// One SMS for a device, as the list or the "SMS" tab gives it.
struct TListedSms {
    std::string number;
    std::string text;
    bool polishLetters = false; // the component's SpecialSymbols
    bool flash = false;         // the component's SMSFlash
};

/// What the list handling needs of the window: its three devices (1..3) and
/// the call log.
class TSmsListHost {
public:
    virtual ~TSmsListHost() = default;
    virtual bool DeviceConnected(int device) const = 0;
    virtual bool DeviceActive(int device) const = 0;
    /// Sets the device component's SpecialSymbols, SMSFlash, SMSNumber and
    /// SMSText from `sms` (in this order) and calls its SendSMS.
    virtual void SendThroughDevice(int device, const TListedSms& sms) = 0;
    /// Adds `line` as a plain new line at the end of the call log.
    virtual void AppendListLog(const std::string& line) = 0;
};

/// Hands one SMS to a device: device 1..3, or 0 for the first connected one.
/// Nothing happens for another device, an empty (after trimming) number or
/// text, device 0 with no device connected, or a device that is not active.
void SendListedSMS(TSmsListHost& host, int device, const std::string& number,
                   const std::string& text, bool polishLetters, bool flash);

/// The list poll timer's rule: a poll is due while a device is connected and
/// the errors have not stopped polling.
bool ListPollDue(bool anyDeviceConnected, const ListPollErrorCount& errors);

/// Handles one answer of the list script (WM_SMS_LIST): an "error" answer
/// counts in `errors`; every other answer is dispatched line by line, each
/// new id logged as "SMS(n) >>> " + line and remembered, a known one logged
/// as "SMS(n) >>> *** ID ERROR ***" + line and skipped. n is the line's
/// position in the answer. An exception from the host ends the answer.
void HandleSmsList(std::string_view answer, SeenSmsIdSet& seenIds, ListPollErrorCount& errors,
                   TSmsListHost& host);

} // namespace celloblip
