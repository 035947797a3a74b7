#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The one reader of what a device sends on its AT channel: bytes in, events
// out. Pure (no I/O, no clock): whoever owns the port feeds it and decides
// what a silence means.
namespace celloblip {

/// How a command's reply ended: one table of final results.
enum class AtFinal {
    None, // not a final result
    Ok,
    Error,
    CmsError, // "+CMS ERROR: n"
    CmeError, // "+CME ERROR: n"
    NoCarrier,
    Busy,
    NoAnswer,
    NoDialtone,
    Connect,
};

struct FinalResult {
    AtFinal kind = AtFinal::None;
    int code = -1; // the number of "+CMS ERROR: n" / "+CME ERROR: n"; -1 without one

    /// Whether the command did what it was asked ("OK", "CONNECT").
    bool Succeeded() const { return kind == AtFinal::Ok || kind == AtFinal::Connect; }
};

/// The final result a whole line is (blanks around it ignored); kind None for
/// any other line.
FinalResult ReadFinalResult(std::string_view line);
/// "OK", "+CME ERROR: 10" ...: the result as the modem log shows it.
std::string FinalResultText(const FinalResult& result);

/// A result a device sends on its own, whatever command is in flight.
struct UnsolicitedResult {
    const char* prefix; // matched at the start of the line, exactly
    bool withPdu;       // its line is followed by a PDU line
    bool call;          // part of a call, which announces itself again while it lasts
    /// What a device says as it starts: unasked, it means the device
    /// restarted and lost its settings. `smsReady`: its SMS part works now.
    bool boot = false;
    bool smsReady = false;
};

/// Every result that comes unasked, in one table.
std::span<const UnsolicitedResult> UnsolicitedResults();
/// The row of the table a line starts with; null for none.
const UnsolicitedResult* UnsolicitedResultOf(std::string_view line);

/// One thing the reader found.
struct AtEvent {
    enum class Kind {
        Echo,        // the command line itself, sent back by the device
        Information, // a line of the command's reply (empty lines included)
        Final,       // the command's final result
        Prompt,      // "> ": the device waits for the PDU
        Unsolicited, // a line that came unasked (with no command, every line)
        Overflow,    // a line longer than kMaxLine: dropped
    };
    Kind kind = Kind::Information;
    std::string line; // without its line end
    // For a "+CMT:", "+CDS:", "+CMGR:" or "+CMGL:" header: the PDU line after
    // it (empty when the header came without one).
    std::string pdu;
    bool withPdu = false;
    FinalResult final;                         // Kind::Final
    const UnsolicitedResult* result = nullptr; // Kind::Unsolicited from the table

    /// The line and its PDU line, each followed by CR LF.
    std::string Text() const;
};

/// Reads lines ended by CR LF, a lone CR or a lone LF. A command begun with
/// Begin() gets its echo, information lines and final result told apart from
/// unsolicited results; without one every line is unsolicited. A header that
/// carries a PDU is one event with its PDU line.
class AtReader {
public:
    /// Longest line kept while its end is awaited; longer ones are dropped
    /// with an Overflow event.
    static constexpr std::size_t kMaxLine = 256 * 1024;

    /// A command goes out. `expected` are the prefixes of its own reply lines
    /// (kept as information even where the unsolicited table has them);
    /// `prompt`: a ">" at the start of a line is the PDU prompt.
    void Begin(std::string echo, std::vector<std::string> expected = {}, bool prompt = false);
    /// The command is over without a final result (its time ran out).
    void End();
    bool InCommand() const { return inCommand_; }

    /// Reads the bytes. While a command is in flight, reading stops after its
    /// final result: the number of bytes used is returned, the rest belongs to
    /// what follows the command.
    std::size_t Feed(std::string_view bytes, std::vector<AtEvent>& events);
    /// The device went silent: a line without its end is taken as it is, a
    /// header still waiting for its PDU line goes without it.
    void Flush(std::vector<AtEvent>& events);
    /// Nothing is half read: no part of a line, no header awaiting its PDU.
    bool Complete() const { return partial_.empty() && !header_; }
    /// A header waits for its PDU line, or a header's own line is half read.
    bool AwaitsPdu() const;
    /// Forgets everything, the command included.
    void Reset();

private:
    void TakeLine(std::string line, std::vector<AtEvent>& events);
    void Emit(AtEvent event, std::vector<AtEvent>& events);
    AtEvent Classify(std::string line) const;
    bool Expected(std::string_view line) const;

    std::string partial_;
    bool skipLf_ = false;
    bool skipBlank_ = false; // the blank of "> "
    bool overflow_ = false;
    bool inCommand_ = false;
    bool prompt_ = false;
    std::string echo_;
    std::vector<std::string> expected_;
    std::optional<AtEvent> header_;
};

} // namespace celloblip
