/*
 * Turns text lines into actions on a ModemSimulator and key=value text into ModemConfig fields,
 * and builds the help for both. RunControlCommand() splits a line into words, finds the row in the
 * Commands() table, checks the word count and runs the handler. The set command leads from there
 * into ApplySetting(), which ApplySettings() also calls for the lines of a settings text; it
 * searches the Settings() table first and ApplyIndexedSetting() after it. Parsers and handlers
 * report bad input by throwing, and RunControlCommand() and ApplySetting() turn the exception into
 * the reason the user reads.
 */
#include "control_commands.h"

#include "cp1250.h"
#include "device_families.h"
#include "modem_simulator.h"
#include "pdu_tools.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace celloblip::modemsim {
namespace {

// Largest junk the raw-byte commands write at once.
constexpr long kMaxJunk = 64L * 1024 * 1024;

using Words = std::vector<std::string>;

// The result is a view into the caller's text, so it lives no longer than that text. Text of
// blanks alone gives an empty view; the early return is needed because first would otherwise be
// npos in the subtraction.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Splits at any run of whitespace, so there are no empty words and no quoting. Commands that take
// free text have to join their words again, which turns each run of blanks into one space.
Words SplitWords(std::string_view text) {
    Words words;
    std::istringstream stream{std::string(text)};
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// The whole text must be the number: from_chars skips no blanks and takes no leading "+", and the
// end check refuses "12x". A value too large for long comes back as an error code, so it ends in
// the same exception as one outside min..max. The argument what begins the message, as in "index
// must be a number from 0 to 1000".
long ToNumber(std::string_view text, long min, long max, const char* what) {
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min ||
        value > max)
        throw std::invalid_argument(std::string(what) + " must be a number from " +
                                    std::to_string(min) + " to " + std::to_string(max));
    return value;
}

// Settings are UTF-8 on the command line and in files; the modem speaks the
// program's 8-bit code page. "\n" in a value starts a new reply line.
std::string SettingText(std::string_view utf8) {
    std::string text;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Only a backslash followed by "n" is replaced; any other backslash stays as it is.
        // Looking at single bytes is fine in UTF-8, where neither character can occur inside a
        // longer sequence.
        if (utf8[i] == '\\' && i + 1 < utf8.size() && utf8[i + 1] == 'n') {
            text += '\n';
            ++i;
        } else {
            text += utf8[i];
        }
    }
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return Utf16ToCp1250(decoded.toStdU16String());
}

std::string HexToBytes(std::string_view hex) {
    // Checked before converting because std::stoi stops quietly at the first character that is no
    // hex digit: "4G" would come out as 4. The loop then takes two digits at a time, so "0D0A"
    // gives the bytes 13 and 10.
    if (!IsHexText(hex)) throw std::invalid_argument("raw bytes must be given as hex octets");
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// Accepts all lower or all upper case; a mixed "Sm" is refused.
Memory ParseMemoryWord(std::string_view word) {
    if (word == "sm" || word == "SM") return Memory::SM;
    if (word == "me" || word == "ME") return Memory::ME;
    throw std::invalid_argument("memory must be sm or me");
}

// Compares with RegistrationName(), which also writes the network line of the state command, so a
// word read there can be given back here.
Registration ParseRegistration(std::string_view word) {
    for (Registration registration :
         {Registration::Registered, Registration::Searching, Registration::Denied})
        if (word == RegistrationName(registration)) return registration;
    throw std::invalid_argument("expected registered, searching or denied");
}

// "  name   what it does", the text in a column of its own.
std::string HelpLine(const std::string& name, const std::string& help) {
    constexpr std::size_t kColumn = 32;
    std::string line = "  " + name;
    // With the two blanks in front, a name of 30 characters or more reaches the column and leaves
    // no gap, so its help starts on the next line, indented to the same column. A name of 29
    // characters still gets one blank.
    line += line.size() < kColumn ? std::string(kColumn - line.size(), ' ')
                                  : "\n" + std::string(kColumn, ' ');
    return line + help + "\n";
}

// A word of a fixed table, or an error naming the words it takes.
template <class Value>
Value FromTable(std::string_view word, std::initializer_list<std::pair<const char*, Value>> table) {
    // Collects the words passed over. When the loop ends without a match it holds the whole table,
    // ready for the error message.
    std::string names;
    for (const auto& [name, value] : table) {
        if (word == name) return value;
        names += (names.empty() ? "" : ", ") + std::string(name);
    }
    throw std::invalid_argument("expected one of " + names);
}

// Lines of a setting: "\n" separates them, an empty value is none.
std::vector<std::string> SettingLines(std::string_view utf8) {
    std::vector<std::string> lines;
    std::string text = SettingText(utf8);
    // Without this return an empty value would give one empty line instead of none, and a line
    // list could not be cleared.
    if (text.empty()) return lines;
    std::size_t start = 0;
    // Cuts at each newline, and the rest after the last one is added below the loop. "A\n\nB"
    // gives "A", an empty line and "B"; "A\n" gives "A" and an empty line.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// ---------------------------------------------------------------- settings

struct Setting {
    const char* key;
    const char* help;
    // Converts the value, already trimmed by ApplySetting(), and stores it in the config. It
    // throws on a bad value, and ApplySetting() makes the error text of that.
    std::function<void(ModemConfig&, std::string_view)> apply;
};

// Builds the apply function for a text field. The member pointer is captured by value because the
// closure stays in the static Settings() table long after this call has returned.
std::function<void(ModemConfig&, std::string_view)> Text(std::string ModemConfig::*member) {
    return [member](ModemConfig& config, std::string_view value) {
        config.*member = SettingText(value);
    };
}

// As Text(), for an int field with its range. ToNumber() throws before the assignment, so a
// refused value leaves the old one in place. The limits given in the table must fit an int, since
// the result is cast to it.
std::function<void(ModemConfig&, std::string_view)> Number(int ModemConfig::*member, long min,
                                                           long max) {
    return [member, min, max](ModemConfig& config, std::string_view value) {
        config.*member = static_cast<int>(ToNumber(value, min, max, "the value"));
    };
}

// Takes whole milliseconds from 0 to 3600000, which is one hour.
std::function<void(ModemConfig&, std::string_view)> Duration(Milliseconds ModemConfig::*member) {
    return [member](ModemConfig& config, std::string_view value) {
        config.*member = Milliseconds(ToNumber(value, 0, 3600 * 1000, "the time"));
    };
}

// Takes 0 or 1 only; words such as "yes" or "on" are refused by ToNumber().
std::function<void(ModemConfig&, std::string_view)> Flag(bool ModemConfig::*member) {
    return [member](ModemConfig& config, std::string_view value) {
        config.*member = ToNumber(value, 0, 1, "the value") == 1;
    };
}

std::function<void(ModemConfig&, std::string_view)>
LineList(std::vector<std::string> ModemConfig::*member) {
    return [member](ModemConfig& config, std::string_view value) {
        config.*member = SettingLines(value);
    };
}

// "3:1,3:2": AT+CNMI field 3 (<ds>) value 1 and value 2.
std::vector<std::pair<int, int>> ParseCnmiRefusals(std::string_view value) {
    // Commas become blanks so that SplitWords() can cut the list: "3:1,3:2" gives the pairs {3,1}
    // and {3,2}. Blanks between items therefore work as well, and an empty value gives an empty
    // list, which takes back earlier refusals.
    std::string spaced(value);
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::vector<std::pair<int, int>> refused;
    for (const std::string& item : SplitWords(spaced)) {
        const std::size_t colon = item.find(':');
        if (colon == std::string::npos) throw std::invalid_argument("expected field:value");
        // Fields are counted from 0, so the five AT+CNMI fields are 0 to 4.
        refused.emplace_back(
            static_cast<int>(ToNumber(std::string_view(item).substr(0, colon), 0, 4, "field")),
            static_cast<int>(ToNumber(std::string_view(item).substr(colon + 1), 0, 3, "value")));
    }
    return refused;
}

// The table is built on the first call and kept. Its order is the order of the help text, and
// ApplySetting() takes the first row whose key matches, so a second row with the same key would
// never be reached.
const std::vector<Setting>& Settings() {
    static const std::vector<Setting> settings = {
        {"manufacturer", "AT+CGMI text", Text(&ModemConfig::manufacturer)},
        {"model", "AT+CGMM text", Text(&ModemConfig::model)},
        {"revision", "AT+CGMR text (\\n for more lines)", Text(&ModemConfig::revision)},
        {"imei", "AT+CGSN text", Text(&ModemConfig::imei)},
        {"number", "own number for AT+CNUM", Text(&ModemConfig::ownNumber)},
        {"service_centre", "service centre in status reports", Text(&ModemConfig::serviceCentre)},
        {"battery", "AT+CBC values, e.g. 0,85", Text(&ModemConfig::battery)},
        {"signal", "AT+CSQ values, e.g. 15,99", Text(&ModemConfig::signal)},
        {"sim_capacity", "SMS slots in SM", Number(&ModemConfig::simCapacity, 0, 1000)},
        {"phone_capacity", "SMS slots in ME", Number(&ModemConfig::phoneCapacity, 0, 1000)},
        {"send_delay_ms", "network time per AT+CMGS", Duration(&ModemConfig::sendDelay)},
        {"report_delay_ms", "status report after +CMGS", Duration(&ModemConfig::statusReportDelay)},
        {"report_status", "TP-ST of status reports", Number(&ModemConfig::reportStatus, 0, 255)},
        {"ring_interval_ms", "time between RINGs", Duration(&ModemConfig::ringInterval)},
        {"alert_delay_ms", "ATD until the far end rings", Duration(&ModemConfig::alertDelay)},
        {"first_reference", "first +CMGS reference", Number(&ModemConfig::firstReference, 0, 255)},
        {"sim_pin", "the SIM's PIN (empty: not locked)", Text(&ModemConfig::simPin)},
        {"sim_puk", "the SIM's PUK", Text(&ModemConfig::simPuk)},
        {"pin_attempts", "PIN attempts left (0: PUK wanted)",
         Number(&ModemConfig::pinAttempts, 0, 3)},
        {"ussd_answer", "the network's answer to USSD (empty: refused)",
         Text(&ModemConfig::ussdAnswer)},
        {"ussd_delay_ms", "AT+CUSD until its +CUSD answer", Duration(&ModemConfig::ussdDelay)},
        {"charset", "AT+CSCS at power-up: GSM, IRA or UCS2",
         [](ModemConfig& config, std::string_view value) {
             // The comparison is exact, so "gsm" in lower case is refused.
             if (value != "GSM" && value != "IRA" && value != "UCS2")
                 throw std::invalid_argument("must be GSM, IRA or UCS2");
             config.charset = std::string(value);
         }},
        {"memory_full_error", "1: an SMS finding its memory full gives +CMS ERROR: 322",
         Flag(&ModemConfig::memoryFullError)},
        {"registration", "AT+CREG? while the radio is on: registered, searching or denied",
         [](ModemConfig& config, std::string_view value) {
             config.registration = ParseRegistration(value);
         }},
        {"radio_off_refused", "1: AT+CFUN=0 refused (only =4 switches the radio off)",
         Flag(&ModemConfig::radioOffRefused)},
        {"reboot_link", "where AT+CFUN=1,1 brings the device back (empty: its link)",
         [](ModemConfig& config, std::string_view value) { config.rebootLinkPath = value; }},
        {"reboot_delay_ms", "a restart (AT+CFUN=1,1, restart) until the device is back",
         Duration(&ModemConfig::rebootDelay)},
        {"family", "the device family's behaviour and identity (see the list below)",
         [](ModemConfig& config, std::string_view value) {
             const DeviceFamily* family = FindDeviceFamily(value);
             // Refused before ApplyDeviceFamily() runs, so an unknown name changes nothing in the
             // config.
             if (family == nullptr) throw std::invalid_argument("unknown family");
             ApplyDeviceFamily(config, *family);
         }},
        {"cnmi_error", "final result of a refused AT+CNMI value", Text(&ModemConfig::cnmiError)},
        {"cnmi_refused", "AT+CNMI values offered but refused, field:value,... (3:1 is ds=1)",
         [](ModemConfig& config, std::string_view value) {
             config.cnmiRefused = ParseCnmiRefusals(value);
         }},
        {"first_index", "index of the first SMS slot: 0 or 1",
         Number(&ModemConfig::firstIndex, 0, 1)},
        {"header_alpha", "empty alpha of +CMGL/+CMGR headers: empty, absent or quoted",
         [](ModemConfig& config, std::string_view value) {
             // The type has to be spelled out: the compiler cannot deduce it from the nested
             // braces of the table.
             config.alphaField = FromTable<AlphaField>(value, {{"empty", AlphaField::Empty},
                                                               {"absent", AlphaField::Absent},
                                                               {"quoted", AlphaField::Quoted}});
         }},
        {"clip_tail", "what follows +CLIP: \"number\",type (ends with the CLI validity)",
         Text(&ModemConfig::clipTail)},
        {"clip_timing", "+CLIP with every ring, from the second ring (late) or never",
         [](ModemConfig& config, std::string_view value) {
             config.clipTiming = FromTable<ClipTiming>(value, {{"every", ClipTiming::EveryRing},
                                                               {"late", ClipTiming::FromSecondRing},
                                                               {"never", ClipTiming::Never}});
         }},
        {"crc", "1: rings are +CRING: VOICE from power-up (AT+CRC=1)",
         Flag(&ModemConfig::extendedRingAtPowerUp)},
        {"ring_end_lines", "said when the caller gives up while it rings (\\n between)",
         LineList(&ModemConfig::ringEndLines)},
        {"call_end_lines", "said when the far end ends a call",
         LineList(&ModemConfig::callEndLines)},
        {"hangup_lines", "said after the OK of ATH/AT+CHUP", LineList(&ModemConfig::hangUpLines)},
        {"boot_lines", "said after a power-up or restart", LineList(&ModemConfig::bootLines)},
        {"boot_line_interval_ms", "time before each boot line",
         Duration(&ModemConfig::bootLineInterval)},
        {"restarts_on_line", "1: a restart keeps the port (serial), 0: it leaves the bus (USB)",
         Flag(&ModemConfig::restartsOnLine)},
        {"noise", "vendor noise lines", LineList(&ModemConfig::noise)},
        {"noise_interval_ms", "one noise line every so often (0: only on the noise command)",
         Duration(&ModemConfig::noiseInterval)},
    };
    return settings;
}

// Keys with an index or a name after a prefix: ati<N>, probe.<name>, sim_book.<N>, phone_book.<N>.
std::string ApplyIndexedSetting(ModemConfig& config, std::string_view key, std::string_view value) {
    // A plain "ati" is stored under index -1, "ati0" to "ati4" under 0 to 4. The length check
    // admits a single character after the prefix: "ati7" gets the range error from ToNumber(),
    // while "ati12" goes on to the end and is an unknown setting.
    if (key == "ati" || (key.size() == 4 && key.substr(0, 3) == "ati")) {
        const int index =
            key.size() == 3 ? -1 : static_cast<int>(ToNumber(key.substr(3), 0, 4, "N"));
        config.identification[index] = SettingText(value);
        return {};
    }
    if (key.substr(0, 6) == "probe.") {
        for (std::size_t i = 0; i < kFeatureCount; ++i) {
            const Feature feature = static_cast<Feature>(i);
            // The key is derived from the probe command itself, so there is no second list of
            // names to keep in step. The first three characters are skipped, the text is cut at
            // "=" or "?" and put into lower case: "CNMI=?" becomes "cnmi" and matches
            // "probe.cnmi".
            std::string name = ProbeCommand(feature) + 3; // "CNMI=?"
            name = name.substr(0, name.find_first_of("=?"));
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (key.substr(6) != name) continue;
            // Only the exact word ERROR makes the probe fail. Any other text, an empty value or
            // "error" in lower case included, becomes the reply of a supported command.
            config.probe(feature) =
                value == "ERROR" ? ProbeReply{false, {}} : ProbeReply{true, SettingText(value)};
            return {};
        }
        return "unknown probe " + std::string(key.substr(6));
    }
    // Both phone books share one piece of code. The pairs hold pointers to the books inside
    // config, so the changes below land in the config and not in a copy.
    for (auto [prefix, book] :
         {std::pair{"sim_book.", &config.simBook}, std::pair{"phone_book.", &config.phoneBook}}) {
        const std::string_view start(prefix);
        if (key.substr(0, start.size()) != start) continue;
        // The upper limit is the total of the book concerned: with a total of 100, "sim_book.101"
        // is refused. Index 0 is refused in both books.
        const int index = static_cast<int>(ToNumber(key.substr(start.size()), 1, book->total, "N"));
        if (value.empty()) {
            book->entries.erase(index);
            return {};
        }
        // The first comma separates number and name, so the name may contain more of them:
        // "600,Smith, J" gives "600" and "Smith, J". The number is trimmed but the name is not, so
        // "600, Anna" keeps the blank before Anna.
        const std::size_t comma = value.find(',');
        if (comma == std::string_view::npos) return "a phone-book entry is number,name";
        book->entries[index] = Contact{std::string(Trim(value.substr(0, comma))),
                                       SettingText(value.substr(comma + 1))};
        return {};
    }
    // Errors returned from this function reach the user as they are. Only thrown ones get the key
    // put in front by ApplySetting(), which is why the returned texts name the key or the format
    // themselves.
    return "unknown setting " + std::string(key);
}

// ---------------------------------------------------------------- commands

// A control command: its name, the words it takes (checked before it runs),
// its help, and the work, which returns the answer's data lines.
struct ControlCommand {
    const char* name;
    // Shown in the help only and never parsed. The limits actually enforced are minWords and
    // maxWords, so the three have to be changed together.
    const char* arguments;
    const char* help;
    // Both limits count the words after the command name.
    std::size_t minWords;
    std::size_t maxWords;
    // The words include the command name, so the first argument is words[1]. Data lines must each
    // end with a newline, because "OK" is appended directly behind them. The bool is the caller's
    // quit flag.
    std::function<std::string(ModemSimulator&, const Words&, bool&)> run;
};

// direct is tested first because a message handed straight to the terminal has no slot to report.
// One that is neither direct nor stored was lost, and the memory named is the one that was full.
std::string DeliveryText(const Delivery& delivery) {
    if (delivery.direct) return "delivered directly\n";
    if (!delivery.stored) return std::string("lost: ") + MemoryName(delivery.memory) + " full\n";
    return std::string("stored ") + MemoryName(delivery.memory) + " " +
           std::to_string(delivery.index) + "\n";
}

double SecondsSince(Clock::time_point start, Clock::time_point time) {
    return std::chrono::duration<double>(time - start).count();
}

// "12.345 " and the rest of the line.
std::string Line(double seconds, const std::string& rest) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.3f ", seconds);
    return stamp + rest + "\n";
}

Failure ParseFailure(const Words& words) {
    // fail <prefix> <kind> [value] [times|always]
    Failure failure;
    // Index of the next unread word. value() moves it on for the kinds that take a code or delay,
    // so an optional count is found wherever it stands. In "fail AT+CMGS cms 500 always" 500 is
    // word 3 and always word 4; in "fail AT+CMGS error 2" the count is word 3.
    std::size_t next = 3;
    const std::string& kind = words[2];
    auto value = [&](const char* what, long max) {
        if (words.size() <= next) throw std::invalid_argument(kind + " needs " + what);
        return ToNumber(words[next++], 0, max, what);
    };
    if (kind == "error")
        failure.kind = Failure::Kind::Error;
    else if (kind == "cms" || kind == "cme") {
        failure.kind = kind == "cms" ? Failure::Kind::CmsError : Failure::Kind::CmeError;
        failure.code = static_cast<int>(value("a code", 65535));
    } else if (kind == "silence")
        failure.kind = Failure::Kind::Silence;
    else if (kind == "slow") {
        failure.kind = Failure::Kind::Slow;
        failure.delay = Milliseconds(value("a delay in ms", 3600 * 1000));
    } else if (kind == "noprompt")
        failure.kind = Failure::Kind::NoPrompt;
    else
        throw std::invalid_argument("unknown failure " + kind);
    // Without this word, times keeps the default that Failure gives it.
    if (words.size() > next) {
        failure.times = words[next] == "always"
                            ? Failure::kAlways
                            : static_cast<int>(ToNumber(words[next], 1, 1000000, "times"));
        ++next;
    }
    // The command table cannot catch this, since its limit of four words has to suit the kinds
    // with a value. "fail AT error 2 3" passes there, but word 4 is left unread here.
    if (words.size() > next) throw std::invalid_argument("too many arguments to fail");
    return failure;
}

const char* EntryKind(ReceivedEntry::Kind kind) {
    switch (kind) {
    case ReceivedEntry::Kind::Command:
        return "command";
    case ReceivedEntry::Kind::Pdu:
        return "pdu";
    case ReceivedEntry::Kind::CancelledPdu:
        return "cancelled";
    }
    // Reached only by a value outside the three enumerators. Without a default label, compilers
    // can warn when a new kind is not handled above.
    return "?";
}

std::string SimStateText(const ModemSimulator& modem) {
    // Works on one copy of the card, so the lock text and both counters belong to the same moment.
    const SimCard sim = modem.sim();
    return std::string("sim ") + sim.lockText() + "\npin_attempts " +
           std::to_string(sim.pinAttemptsLeft()) + "\npuk_attempts " +
           std::to_string(sim.pukAttemptsLeft()) + "\n";
}

// One "name value" line for each item, in a fixed order. Memories are shown as used/capacity, so 3
// messages in 20 slots give "sm 3/20".
std::string StateText(const ModemSimulator& modem) {
    std::string text;
    text += std::string("plugged ") + (modem.plugged() ? "yes" : "no") + "\n";
    text += std::string("terminal ") + (modem.terminalAttached() ? "yes" : "no") + "\n";
    text += std::string("call ") + CallStateName(modem.callState()) + "\n";
    text += std::string("echo ") + (modem.echo() ? "on" : "off") + "\n";
    // Joins the AT+CNMI values with commas, the comma going before each value but the first, as in
    // "2,1,0,0,0".
    std::string cnmi;
    for (int value : modem.cnmi())
        cnmi += (cnmi.empty() ? "" : ",") + std::to_string(value);
    text += "cnmi " + cnmi + "\n";
    text += std::string("indicators ") + (modem.indicatorEvents() ? "on" : "off") + "\n";
    text += std::string("clip ") + (modem.callerIdentification() ? "on" : "off") + "\n";
    text += "cmms " + std::to_string(modem.keepLink()) + "\n";
    const ModemConfig config = modem.config();
    text += "sm " + std::to_string(modem.storedMessages(Memory::SM).size()) + "/" +
            std::to_string(config.simCapacity) + "\n";
    text += "me " + std::to_string(modem.storedMessages(Memory::ME).size()) + "/" +
            std::to_string(config.phoneCapacity) + "\n";
    text += "sent " + std::to_string(modem.sentPdus().size()) + "\n";
    text += SimStateText(modem);
    text += std::string("network ") + RegistrationName(modem.registration()) + "\n";
    text += "radio " + std::to_string(modem.radioMode()) + "\n";
    text += "family " + config.family + "\n";
    text += std::string("booting ") + (modem.booting() ? "yes" : "no") + "\n";
    text += std::string("answering ") + (modem.answering() ? "yes" : "no") + "\n";
    return text;
}

// A command that just does something to the modem and has nothing to show.
template <class Action>
std::function<std::string(ModemSimulator&, const Words&, bool&)> Do(Action action) {
    // Adapts an action of two parameters to the signature the table needs. The answer is then just
    // "OK", and throwing is the action's only way to report failure. The action is captured by
    // value because the table outlives the call that builds it.
    return [action](ModemSimulator& modem, const Words& words, bool&) {
        action(modem, words);
        return std::string();
    };
}

// A command that writes `count` junk bytes made by `make`.
std::function<std::string(ModemSimulator&, const Words&, bool&)>
Junk(std::string (*make)(std::size_t)) {
    // The count may be 1 to 67108864, which is kMaxJunk. The limit matters because make builds the
    // whole block in memory before it is written.
    return Do([make](ModemSimulator& modem, const Words& words) {
        modem.writeRaw(make(static_cast<std::size_t>(ToNumber(words[1], 1, kMaxJunk, "count"))));
    });
}

std::string NulBytes(std::size_t count) {
    return std::string(count, '\0');
}
std::string LongLine(std::size_t count) {
    return std::string(count, 'A');
}
std::string Garbage(std::size_t count) {
    std::string bytes(count, '\0');
    // Starts from the same value on every call, so a given count always produces the same bytes,
    // and a shorter run is the beginning of a longer one.
    unsigned state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u; // repeatable noise
        // Takes bits 16 to 23 because the lowest bits of such a generator repeat after very few
        // steps. The multiplication may overflow, since unsigned arithmetic wraps.
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

// One line for each entry, with the time counted from the modem's start: a command received after
// a second and a half shows as "1.500 command AT+CSQ".
std::string ReceivedLog(const ModemSimulator& modem) {
    std::string text;
    for (const ReceivedEntry& entry : modem.received())
        text += Line(SecondsSince(modem.startTime(), entry.time),
                     std::string(EntryKind(entry.kind)) + " " + entry.text);
    return text;
}

// Each line holds seconds, declared length, reference and PDU. A PDU that got no reference shows
// "-" there, so the columns stay in place for a reader that splits at blanks.
std::string SentLog(const ModemSimulator& modem) {
    std::string text;
    for (const SentPdu& sent : modem.sentPdus())
        text += Line(SecondsSince(modem.startTime(), sent.time),
                     std::to_string(sent.declaredLength) + " " +
                         (sent.reference ? std::to_string(*sent.reference) : "-") + " " + sent.pdu);
    return text;
}

// The status is printed as the number of its SmsStatus enumerator, not as a word.
std::string StoredList(const ModemSimulator& modem, Memory memory) {
    std::string text;
    for (const StoredSms& sms : modem.storedMessages(memory))
        text += std::to_string(sms.index) + " " + std::to_string(static_cast<int>(sms.status)) +
                " " + sms.pdu + "\n";
    return text;
}

// Turns a failed call or check into the reason shown after "ERROR: ". The exception keeps its own
// copy of the text, so a pointer into a local string is enough, as the set command passes one.
void Expect(bool done, const char* otherwise) {
    if (!done) throw std::invalid_argument(otherwise);
}

// Built on the first call; the order of the rows is the order in the help. The two numbers in a
// row are the fewest and most words after the name, checked before the handler runs, so a handler
// may read its required words without testing the size.
const std::vector<ControlCommand>& Commands() {
    using M = ModemSimulator;
    static const std::vector<ControlCommand> commands = {
        {"call", "[number] [late|noclip]",
         "incoming call; no number: withheld; late: +CLIP only from the 2nd ring, "
         "noclip: bare rings",
         0, 2, Do([](M& m, const Words& w) {
             Words rest(w.begin() + 1, w.end());
             std::optional<ClipTiming> clip;
             // The timing word is taken off the end first, so that what remains can only be the
             // number. "call late" is therefore a withheld call with late +CLIP, and "call 600
             // late" the same from 600. Without a timing word, clip stays empty and goes to the
             // modem like that.
             if (!rest.empty() && (rest.back() == "late" || rest.back() == "noclip")) {
                 clip = rest.back() == "late" ? ClipTiming::FromSecondRing : ClipTiming::Never;
                 rest.pop_back();
             }
             // Catches two words of which the last is no timing word: "call 600 601" and "call
             // late 600" both pass the table's limit of two.
             Expect(rest.size() <= 1, "expected [number] [late|noclip]");
             Expect(m.incomingCall(rest.empty() ? std::string() : rest[0], clip),
                    "a call is already there or the device is unplugged");
         })},
        {"restart", "[line|bus]",
         "the device restarts by itself: on its open line (serial) or off the bus (USB); "
         "default: the family's way",
         0, 1, Do([](M& m, const Words& w) {
             const RestartKind kind =
                 w.size() < 2 ? RestartKind::Own
                              : FromTable<RestartKind>(
                                    w[1], {{"line", RestartKind::Line}, {"bus", RestartKind::Bus}});
             Expect(m.restart(kind), "the device is unplugged");
         })},
        {"damage", "sm|me <index> lost|empty|nothex|none [once]",
         "a stored message lists without its PDU line, as an empty slot, with a line "
         "that is not hex, or right again",
         3, 4, Do([](M& m, const Words& w) {
             const EntryFault fault = FromTable<EntryFault>(w[3], {{"lost", EntryFault::LostPdu},
                                                                   {"empty", EntryFault::EmptySlot},
                                                                   {"nothex", EntryFault::NotHex},
                                                                   {"none", EntryFault::None}});
             // There are 4 or 5 words here, the name included. Size 4 means the last one is
             // absent, and testing it first keeps w[4] from being read past the end.
             Expect(w.size() == 4 || w[4] == "once", "expected once");
             Expect(m.setEntryFault(ParseMemoryWord(w[1]),
                                    static_cast<int>(ToNumber(w[2], 0, 1000, "index")), fault,
                                    w.size() == 5),
                    "no message there");
         })},
        {"extra", "<prefix> <text...>",
         "answers to commands starting with prefix get one more line (e.g. extra ATI OK)", 2, 255,
         Do([](M& m, const Words& w) {
             // Joins everything after the prefix with single blanks. It then goes through
             // SettingText(), so "\n" in it becomes a line break.
             std::string text;
             for (std::size_t i = 2; i < w.size(); ++i)
                 text += (i > 2 ? " " : "") + w[i];
             m.addExtraLine(w[1], SettingText(text));
         })},
        {"noextra", "", "forget all extra lines", 0, 0,
         Do([](M& m, const Words&) { m.clearExtraLines(); })},
        {"noise", "[rounds]", "the family's vendor noise lines, once or more", 0, 1,
         Do([](M& m, const Words& w) {
             m.sayNoise(w.size() > 1 ? static_cast<int>(ToNumber(w[1], 1, 1000, "rounds")) : 1);
         })},
        {"answer", "", "the far end answers the dialled call", 0, 0,
         Do([](M& m, const Words&) { Expect(m.remoteAnswer(), "no dialled call"); })},
        {"hangup", "", "the far end hangs up", 0, 0,
         Do([](M& m, const Words&) { Expect(m.remoteHangUp(), "no call"); })},
        {"sms", "<pdu> [<pdu>...]", "new SMS (parts in order), routed by AT+CNMI", 1, 255,
         [](M& m, const Words& w, bool&) {
             const Words parts(w.begin() + 1, w.end());
             // All parts are checked before the first is injected, so a bad one among them leaves
             // the modem without half a message.
             for (const std::string& part : parts)
                 if (!TpduLength(part)) throw std::invalid_argument("not a PDU: " + part);
             std::string text;
             for (const Delivery& delivery : m.injectSms(parts))
                 text += DeliveryText(delivery);
             return text;
         }},
        {"store", "sm|me <pdu> [read]", "put a message into a memory silently", 2, 3,
         [](M& m, const Words& w, bool&) {
             Expect(w.size() == 3 || w[3] == "read", "expected read");
             // The index is missing when the memory has no free slot; Expect() must come before it
             // is read.
             const auto index =
                 m.storeSms(ParseMemoryWord(w[1]), w[2],
                            w.size() == 4 ? SmsStatus::ReceivedRead : SmsStatus::ReceivedUnread);
             Expect(index.has_value(), "memory full");
             return "stored " + std::to_string(*index) + "\n";
         }},
        {"report", "<pdu>", "status report, routed by AT+CNMI <ds>", 1, 1,
         [](M& m, const Words& w, bool&) { return DeliveryText(m.injectStatusReport(w[1])); }},
        {"raw", "<hex>", "write these bytes to the line", 1, 1,
         Do([](M& m, const Words& w) { m.writeRaw(HexToBytes(w[1])); })},
        {"nul", "<count>", "write NUL bytes", 1, 1, Junk(NulBytes)},
        {"garbage", "<count>", "write random bytes", 1, 1, Junk(Garbage)},
        {"longline", "<count>", "write a line of this many bytes without a line end", 1, 1,
         Junk(LongLine)},
        {"fail", "<prefix> error|cms <n>|cme <n>|silence|slow <ms>|noprompt [<times>|always]",
         "make commands starting with prefix fail (once by default)", 2, 4,
         Do([](M& m, const Words& w) { m.failCommand(w[1], ParseFailure(w)); })},
        {"unfail", "", "forget all failures", 0, 0,
         Do([](M& m, const Words&) { m.clearFailures(); })},
        {"unplug", "", "the device goes away (pty closed, link removed)", 0, 0,
         Do([](M& m, const Words&) { m.unplug(); })},
        {"replug", "[<link>]",
         "a new pty behind the same link (or a new one: the device on another port), "
         "power-up state",
         0, 1, Do([](M& m, const Words& w) {
             if (w.size() > 1)
                 m.replug(w[1]);
             else
                 m.replug();
         })},
        {"set", "<key> <value>", "change a setting (see settings below)", 1, 255,
         Do([](M& m, const Words& w) {
             // The words after the key are joined again with single blanks. With the key alone the
             // value is empty, so "set sim_pin" clears the PIN.
             std::string value;
             for (std::size_t i = 2; i < w.size(); ++i)
                 value += (i > 2 ? " " : "") + w[i];
             // The error is carried out of the callback through this variable and thrown only when
             // updateConfig() has returned. That relies on the callback having run by then.
             std::string error;
             m.updateConfig(
                 [&](ModemConfig& config) { error = ApplySetting(config, w[1], value); });
             Expect(error.empty(), error.c_str());
         })},
        {"state", "", "show the device state", 0, 0,
         [](M& m, const Words&, bool&) { return StateText(m); }},
        {"log", "", "everything received: seconds, kind, text", 0, 0,
         [](M& m, const Words&, bool&) { return ReceivedLog(m); }},
        {"pdus", "", "PDUs given to AT+CMGS: seconds, length, reference, pdu", 0, 0,
         [](M& m, const Words&, bool&) { return SentLog(m); }},
        {"messages", "sm|me", "stored messages: index, status, pdu", 1, 1,
         [](M& m, const Words& w, bool&) { return StoredList(m, ParseMemoryWord(w[1])); }},
        {"transcript", "", "the traffic in both directions", 0, 0,
         [](M& m, const Words&, bool&) { return m.transcript(); }},
        {"help", "", "this list", 0, 0,
         [](M&, const Words&, bool&) { return ControlCommandHelp() + SettingHelp(); }},
        {"quit", "", "end the program", 0, 0,
         [](M&, const Words&, bool& quit) {
             // Only raises the caller's flag. The command is still answered with OK, and ending
             // the program is up to whoever called RunControlCommand().
             quit = true;
             return std::string();
         }},
        {"losenetwork", "[searching|denied]",
         "the network is lost until a radio reset (AT+CFUN=0 or 4, then 1)", 0, 1,
         Do([](M& m, const Words& w) {
             m.loseRegistration(w.size() > 1 ? ParseRegistration(w[1]) : Registration::Searching);
         })},
        {"stall", "", "stop answering until the port is opened again (or unstall)", 0, 0,
         Do([](M& m, const Words&) { m.stopAnswering(); })},
        {"unstall", "", "answer again", 0, 0, Do([](M& m, const Words&) { m.resumeAnswering(); })},
    };
    return commands;
}

} // namespace

// The answer is either the data lines followed by "OK" or a single line beginning with "ERROR: ",
// so a client can read up to the first line of either kind. quit is never cleared here; the caller
// has to set it to false beforehand.
std::string RunControlCommand(ModemSimulator& modem, std::string_view line, bool& quit) {
    const Words words = SplitWords(line);
    // A blank line counts as a command that does nothing, and this check also keeps words[0] and
    // the subtraction below valid.
    if (words.empty()) return "OK\n";
    for (const ControlCommand& command : Commands()) {
        if (words[0] != command.name) continue;
        if (words.size() - 1 < command.minWords || words.size() - 1 > command.maxWords)
            return "ERROR: wrong number of arguments to " + words[0] + "\n";
        try {
            // If the handler throws, the text it had gathered is lost and only the error is sent.
            // What it had already done to the modem is not undone.
            return command.run(modem, words, quit) + "OK\n";
        } catch (const std::exception& error) {
            return std::string("ERROR: ") + error.what() + "\n";
        }
    }
    return "ERROR: unknown command " + words[0] + " (try help)\n";
}

std::string ControlCommandHelp() {
    std::string text = "Control commands (stdin or the control socket, one per line; each\n"
                       "answer ends with a line OK or ERROR: reason):\n";
    for (const ControlCommand& command : Commands()) {
        text += HelpLine(std::string(command.name) + " " + command.arguments, command.help);
    }
    return text;
}

// Returns an empty string on success and the reason otherwise. Key and value are trimmed, so
// "signal = 15,99" works, but a value cannot begin or end with blanks. Keys are compared exactly,
// including their case.
std::string ApplySetting(ModemConfig& config, std::string_view key, std::string_view value) {
    key = Trim(key);
    value = Trim(value);
    try {
        for (const Setting& setting : Settings()) {
            if (key != setting.key) continue;
            setting.apply(config, value);
            return {};
        }
        return ApplyIndexedSetting(config, key, value);
    } catch (const std::exception& error) {
        return std::string(key) + ": " + error.what();
    }
}

// Applies the lines in order and stops at the first bad one; the settings before it remain in
// config. A later line for the same key replaces the earlier value.
std::string ApplySettings(ModemConfig& config, std::string_view text) {
    int number = 0;
    while (!text.empty()) {
        // Counts blank and comment lines too, so the number in an error matches the one an editor
        // shows.
        ++number;
        const std::size_t end = text.find('\n');
        // Trimming also removes the "\r" of files with CRLF line ends. On a last line without a
        // newline end is npos, and substr() takes all that is left.
        const std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // "#" starts a comment only at the beginning of a line; after a value it is part of that
        // value.
        if (line.empty() || line[0] == '#') continue;
        // The first "=" ends the key, so a value may contain others: "model=A=B" sets the model to
        // "A=B".
        const std::size_t equals = line.find('=');
        const std::string error =
            equals == std::string_view::npos
                ? std::string("expected key=value")
                : ApplySetting(config, line.substr(0, equals), line.substr(equals + 1));
        if (!error.empty()) return "line " + std::to_string(number) + ": " + error;
    }
    return {};
}

std::string SettingHelp() {
    std::string text = "Settings (--config file lines key=value, or the set command):\n";
    for (const Setting& setting : Settings()) {
        text += HelpLine(setting.key, setting.help);
    }
    // These keys are handled by ApplyIndexedSetting() and have no row in Settings(), so their help
    // is written by hand and must be changed along with that function.
    text += HelpLine("ati, ati0 .. ati4", "identification texts") +
            HelpLine("probe.<cnmi|cmms|clip|cind|cmer|cbc|csq|cmgf>",
                     "probe reply text, or ERROR when not supported") +
            HelpLine("sim_book.<n>, phone_book.<n>", "number,name (empty: remove)");
    return text + "\n" + DeviceFamilyHelp();
}

} // namespace celloblip::modemsim
