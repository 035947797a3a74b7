#pragma once

#include "text_trim.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The protocol of the outgoing SMS list: the answer of the list script, one
// SMS a line as id;device;flash;Polish letters;number;text, or "error", and
// its dispatch to the devices. Pure: the window supplies the devices and the
// call log through SmsListHost.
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

/// Turns a number as people write it into one the encoder takes: blanks,
/// dashes, dots, slashes and brackets go, a leading "00" becomes "+".
/// Anything else stays, so a number that is still wrong is refused (and
/// reported) by the encoder rather than guessed at.
std::string CleanListNumber(std::string_view number);

/// The ids of listed SMS already handled: id texts as found in the answer
/// ("7" and "07" differ), letter case ignored. Kept across runs by the window
/// (ToText/FromText), so a restart sends nothing twice. Past kMaxIds the
/// oldest ids go, one for each new one, never the whole set: an id listed
/// 20,000 ids ago is long gone from any sane list.
class SeenSmsIdSet {
public:
    static constexpr std::size_t kMaxIds = 20000;
    /// Unusable lines remembered so each is reported once; a bound on memory.
    static constexpr std::size_t kMaxReportedLines = 1000;

    bool Contains(std::string_view id) const;
    /// Adds a new id, dropping the oldest when the set is full.
    void Remember(std::string_view id);
    std::size_t Size() const { return ids_.size(); }
    /// The id remembered last; empty when there is none.
    std::string Newest() const { return order_.empty() ? std::string() : order_.back(); }

    /// True the first time for this id: a script that keeps listing a sent
    /// SMS is named once per id, not at every poll.
    bool FirstRepeat(std::string_view id);
    /// True the first time this unusable line is seen.
    bool FirstUnusable(std::string_view line);

    /// The ids oldest first, one a line.
    std::string ToText() const;
    /// Reads ToText's form (any line ends); blank lines are skipped.
    static SeenSmsIdSet FromText(std::string_view text);

private:
    struct CaseInsensitiveLess {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    // id -> already reported as listed again
    std::map<std::string, bool, CaseInsensitiveLess> ids_;
    std::deque<std::string> order_;
    std::set<std::string, std::less<>> reportedLines_;
    std::deque<std::string> reportedOrder_;
};

/// The "error" answers of the list script in a row. Three of them slow the
/// polling down to the slow pace, never stop it: a script that comes back is
/// polled again without anyone's click.
class ListPollErrorCount {
public:
    /// Polling slows down at this many errors in a row.
    static constexpr int kSlowAt = 3;
    /// The count goes no higher.
    static constexpr int kCap = 10;

    int Count() const { return count_; }
    /// One more error; true when this one slowed the polling down.
    bool Add();
    /// A good answer or "Zapisz"; true when the polling was slowed down.
    bool Reset();
    bool Slowed() const { return count_ >= kSlowAt; }
    /// The list URL field is light red from an "error" answer until a good
    /// answer or "Zapisz".
    bool FieldRed() const { return count_ > 0; }

private:
    int count_ = 0;
};

/// The background of the list URL field after an "error" answer.
struct Rgb {
    int red, green, blue;
};
inline constexpr Rgb kListErrorBackground{255, 202, 202};

/// One SMS for a device, as the list or the "SMS" tab gives it.
struct ListedSms {
    std::string number;
    std::string text;
    bool polishLetters = false; // the component's SpecialSymbols
    bool flash = false;         // the component's SMSFlash
    std::string id;             // the list's id; empty for the operator's own SMS
    /// The text whole, for a list read as UTF-8; empty otherwise (`text`
    /// then is all there is).
    std::u16string text16;
};

/// What the list handling needs of the window: its three devices (1..3) and
/// the call log.
class SmsListHost {
public:
    virtual ~SmsListHost() = default;
    virtual bool DeviceConnected(int device) const = 0;
    virtual bool DeviceActive(int device) const = 0;
    /// Sets the device component's SpecialSymbols, SMSFlash, SMSNumber and
    /// SMSText from `sms` (in this order) and calls its SendSMS.
    virtual void SendThroughDevice(int device, const ListedSms& sms) = 0;
    /// Adds `line` as a new line at the end of the call log.
    virtual void AppendListLog(const std::string& line) = 0;
    /// A listed SMS with its id remembered will not be sent: the host names
    /// it and the reason in the call log and reports it failed.
    virtual void RefuseListedSms(int /*device*/, const ListedSms& /*sms*/,
                                 const std::string& /*reason*/) {}
    /// The set of seen ids has a new id: the window keeps it on disk before
    /// the SMS goes to the device.
    virtual void SeenIdsChanged(const SeenSmsIdSet&) {}
    /// A new id (the newest of `ids`): keeps it and hands its SMS over
    /// (`dispatch`), which a host may make one change on disk. A host that
    /// cannot keep it throws, which ends the answer.
    virtual void KeepNewListedSms(const SeenSmsIdSet& ids, const std::function<void()>& dispatch) {
        SeenIdsChanged(ids);
        dispatch();
    }
    /// The device an SMS for any device (0) goes to; 0: none can take it.
    virtual int DeviceForAny() const {
        for (int device = 1; device <= 3; ++device)
            if (DeviceConnected(device)) return device;
        return 0;
    }
    /// An SMS for the first connected device (0) while none is connected.
    virtual void WaitForDevice(const ListedSms&) {}
};

/// Hands one SMS to a device: device 1..3, or 0 for the first connected one
/// (none connected: the host's WaitForDevice). The number is cleaned
/// (CleanListNumber) first. Nothing happens for another device, an empty
/// (after trimming) number or text. A device that is not active refuses it
/// (RefuseListedSms).
/// `id` is the list's id, handed on so the outcome can be reported;
/// `text16` the whole text of a list read as UTF-8.
void SendListedSMS(SmsListHost& host, int device, const std::string& number,
                   const std::string& text, bool polishLetters, bool flash,
                   const std::string& id = {}, const std::u16string& text16 = {});

/// The list poll timer's rule: a poll is due while a device is connected.
bool ListPollDue(bool anyDeviceConnected);

/// What an answer did to the polling pace.
enum class ListPollChange { None, Slowed, Back };

/// The answer without a UTF-8 byte-order mark (a script saved as "UTF-8 with
/// BOM" sends one) and trimmed of controls and blanks.
std::string_view ListAnswerBody(std::string_view answer);

/// What an answer's body does to `errors`: "error" counts (the third in a
/// row slows the polling down), any other answer resets the count.
ListPollChange CountListAnswer(std::string_view body, ListPollErrorCount& errors);

/// One answer's lines taken a slice at a time, so a list of any length never
/// holds up the caller's event loop: each TakeSlice goes on where the last
/// one stopped. At most `maxNew` new ids are taken from one answer; the lines
/// after the last of them wait for the next answer.
class ListAnswerTake {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

    /// `body` as ListAnswerBody gives it (not "error").
    ListAnswerTake(std::string body, bool utf8, std::size_t maxNew = kNoLimit);

    /// Handles lines, as HandleSmsList does, until `deadline` has passed
    /// (looked at every few lines) or the answer ends; true while lines
    /// remain. An exception from the host ends the answer.
    bool TakeSlice(SeenSmsIdSet& seenIds, SmsListHost& host, Clock::time_point deadline);
    bool Done() const { return done_; }
    /// New ids taken so far.
    std::size_t NewTaken() const { return newTaken_; }
    /// True when the answer was left at `maxNew` with lines still unread.
    bool StoppedAtLimit() const { return stoppedAtLimit_; }
    /// Lines read so far.
    std::size_t LinesRead() const { return position_; }

private:
    std::string body_;
    std::size_t offset_ = 0;
    std::size_t position_ = 0;
    bool utf8_;
    std::size_t maxNew_;
    std::size_t newTaken_ = 0;
    bool done_ = false;
    bool stoppedAtLimit_ = false;
};

/// Handles one answer of the list script (WM_SMS_LIST). An "error" answer
/// counts in `errors` (the third in a row slows the polling down); any other
/// answer resets the count (the polling is back when it was slowed) and is
/// dispatched line by line after a UTF-8 byte-order mark:
/// each new id logged as "SMS(n) >>> " + line, remembered and handed over;
/// an id listed again logged the first time as "SMS(n) >>> *** ID ERROR ***"
/// + line and skipped; an unusable line logged the first time with the
/// reason. n is the line's position in the answer. An exception from the
/// host ends the answer. With `utf8` (setting "forward_charset" "utf-8") the
/// answer is UTF-8: the log lines and the number are in code page 1250 (what
/// it lacks becomes "?"), and each text goes on whole in ListedSms::text16.
ListPollChange HandleSmsList(std::string_view answer, SeenSmsIdSet& seenIds,
                             ListPollErrorCount& errors, SmsListHost& host, bool utf8 = false);

} // namespace celloblip
