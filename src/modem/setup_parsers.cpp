/*
 * Turns a modem's replies to setup queries into commands to send and numbers to use, without
 * touching the port itself. For CNMI, CnmiGroups splits the reply into its parenthesised groups,
 * ParseCNMITest picks one value per parameter, and CnmiChoices starts from that pick and adds
 * further variants. CnmiSetupLost holds a reply with the device's present setting against the
 * command that made it. The other functions read modes, counters, phonebook limits and identity
 * text out of single lines. No state is kept between calls.
 */
#include "setup_parsers.h"

#include "text_lines.h"

#include <vector>

namespace celloblip {

namespace {

// The text of each parenthesised group, a range "a-b" written out as
// "a,a+1,...,b," so that the digit tests below see every value.
std::vector<std::string> CnmiGroups(const std::string& reply) {
    std::vector<std::string> groups;
    std::size_t pos = 0;
    while (groups.size() < 10) {
        const std::size_t open = reply.find('(', pos);
        if (open == std::string::npos) break;
        const std::size_t close = reply.find(')', open + 1);
        if (close == std::string::npos) break;
        std::string group = reply.substr(open + 1, close - open - 1);
        const std::size_t dash = group.find('-');
        if (dash != std::string::npos) {
            const int from = ToIntDef(Trim(group.substr(0, dash)), -1);
            const int to = ToIntDef(Trim(group.substr(dash + 1)), -1);
            // Only a small plain range is written out; anything else stays as written.
            if (from >= 0 && to >= from && to - from < 100) {
                group.clear();
                for (int v = from; v <= to; ++v)
                    group += std::to_string(v) + ",";
            }
        }
        // An empty group "()" is kept too: callers pick a parameter by its position, so skipping
        // one would shift those after it.
        groups.push_back(std::move(group));
        pos = close + 1;
    }
    return groups;
}

// Looks for the digit anywhere in the group: "0,1,2,3," gives "2", since 3 is not considered, and
// an empty group gives "0".
std::string HighestOf(const std::string& group) {
    if (Contains(group, "2")) return "2";
    if (Contains(group, "1")) return "1";
    return "0";
}

std::string OneIfPresent(const std::string& group) {
    return Contains(group, "1") ? "1" : "0";
}

// Shared by the CLIP and CMMS probes: the digit of the highest mode offered.
TCapability ParseModeTest(const std::string& reply, const std::string& prefix,
                          const std::string& command) {
    TCapability cap;
    const auto lines = SplitLines(reply);
    std::string text;
    bool found = false;
    for (const auto& line : lines) {
        if (StartsWith(line, prefix)) {
            // 7 is the six characters of the prefix and the space after it, so a new caller needs
            // a prefix of the same length.
            text = line.size() > 7 ? line.substr(7) : std::string();
            found = true;
            break;
        }
    }
    if (!found && !lines.empty()) text = lines.back();

    const std::size_t open = text.find('(');
    const std::size_t close = open == std::string::npos ? std::string::npos : text.find(')', open);
    std::string values = open != std::string::npos && close != std::string::npos
                             ? text.substr(open + 1, close - open - 1)
                             : std::string();
    const std::size_t dash = values.find('-');
    // Leaves the last of up to three values: "0-2" becomes "2" at the dash, "0,1" becomes "1" and
    // "0,1,2" becomes "2" by dropping what precedes two commas.
    if (dash != std::string::npos) values = values.substr(dash + 1);
    for (int i = 0; i < 2; ++i) {
        const std::size_t comma = values.find(',');
        if (comma != std::string::npos) values.erase(0, comma + 1);
    }
    // A highest mode above 0 is asked for as 1, so "2" also gives "1". When anything but one
    // character is left, Digits stays as TCapability set it up.
    if (values.size() == 1) {
        const char c = values[0];
        const int digit = (c >= '0' && c <= '9') ? c - '0' : 0;
        cap.Digits = digit > 0 ? "1" : "0";
    }
    cap.Command = command + cap.Digits;
    cap.Usable = true;
    return cap;
}

} // namespace

TCapability ParseCNMITest(const std::string& reply, bool storeMessages) {
    TCapability cap;
    cap.Command = "AT";
    std::size_t opens = 0, closes = 0;
    for (char c : reply) {
        opens += c == '(';
        closes += c == ')';
    }
    // Uneven parentheses mean a damaged reply whose groups could be paired wrongly; the plain "AT"
    // goes back before Usable is set.
    if (opens != closes) return cap;

    auto groups = CnmiGroups(reply);
    // Makes the indexes 0 to 4 valid: a group the reply lacks becomes empty and its parameter "0".
    groups.resize(5);
    const std::string mode = HighestOf(groups[0]);
    std::string mt;
    // Storing needs the announcement (1) wherever the group offers it: without
    // it a stored message would wait unseen.
    if (storeMessages)
        mt = groups[1].find('1') != std::string::npos ? "1" : "0";
    else
        mt = HighestOf(groups[1]);
    const std::string ds = OneIfPresent(groups[3]);
    const std::string bfr = OneIfPresent(groups[4]);
    // With "(0-2),(0-3),(0,2),(0-2),(0,1)" this is "22011", or "21011" when storing. The third
    // digit is 0 whatever its group offers. CnmiChoices relies on there being one character per
    // parameter.
    cap.Digits = mode + mt + "0" + ds + bfr;
    cap.Command = "AT+CNMI=" + mode + "," + mt + ",0," + ds + "," + bfr;
    cap.Usable = true;
    return cap;
}

std::vector<TCapability> CnmiChoices(const std::string& reply, bool storeMessages) {
    std::vector<TCapability> choices;
    const TCapability first = ParseCNMITest(reply, storeMessages);
    if (!first.Usable) return choices;
    auto groups = CnmiGroups(reply);
    groups.resize(5);
    const auto offered = [&groups](std::size_t group, char value) {
        return groups[group].find(value) != std::string::npos;
    };
    const std::string& digits = first.Digits; // mode, mt, bm, ds, bfr
    // mt as chosen, then 1 (a new message announced, read from the memory).
    std::vector<char> mts{digits[1]};
    if (digits[1] != '1' && offered(1, '1')) mts.push_back('1');
    // ds 1, 2, 0 among the offered (ModemManager's order); 0 always goes.
    std::vector<char> dss{digits[3]};
    for (const char ds : {'2', '0'})
        if (ds != digits[3] && (ds == '0' || offered(3, ds))) dss.push_back(ds);
    std::vector<char> bfrs{digits[4]};
    if (digits[4] != '0') bfrs.push_back('0');
    // ds changes fastest and mt slowest, and the first entry equals the pick of ParseCNMITest. For
    // the groups (0-2),(0-3),(0,2),(0-2),(0,1) without storing, mt 2,1, bfr 1,0 and ds 1,2,0 make
    // 12 commands, from AT+CNMI=2,2,0,1,1 to AT+CNMI=2,1,0,0,0.
    for (const char mt : mts)
        for (const char bfr : bfrs)
            for (const char ds : dss) {
                TCapability cap = first;
                cap.Digits = std::string{digits[0], mt, '0', ds, bfr};
                cap.Command =
                    std::string("AT+CNMI=") + digits[0] + "," + mt + ",0," + ds + "," + bfr;
                choices.push_back(std::move(cap));
            }
    return choices;
}

// True only when the device reports an <mt> that differs from the command's: "+CNMI: 2,0,0,0,0"
// after "AT+CNMI=2,1,0,1,1" is lost, while a change in the other values is not. With several such
// lines the last one counts. A reply without the line or its second value gives false, as it
// proves nothing.
bool CnmiSetupLost(const std::string& reply, const std::string& command) {
    const std::size_t set = command.find('=');
    if (set == std::string::npos) return false;
    std::string line;
    for (const auto& each : SplitLines(reply))
        if (StartsWith(Trim(each), "+CNMI:")) line = Trim(each).substr(6);
    if (line.empty()) return false;
    // <mt>, the second value: whether new messages are announced at all.
    const auto second = [](const std::string& values) {
        const std::size_t comma = values.find(',');
        if (comma == std::string::npos) return std::string();
        return Trim(values.substr(comma + 1, values.find(',', comma + 1) - comma - 1));
    };
    const std::string now = second(line);
    return !now.empty() && now != second(command.substr(set + 1));
}

std::string IdentityField(const std::string& line, const std::string& command) {
    std::string value = Trim(line);
    // "+CGSN: 356938035643809", "+CGMR: \"EC25EFAR06A06M4G\"", "Revision: ...".
    if (StartsWith(command, "AT+")) {
        // Only the command's own name is cut, "AT+CGMR" giving "+CGMR:"; another label such as
        // "Revision:" stays in the value.
        const std::string own = command.substr(2) + ":";
        if (StartsWith(value, own)) value = Trim(value.substr(own.size()));
    }
    // Comes after the name is cut, since the opening quote is at the front only then. The size
    // test keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

TCapability ParseCLIPTest(const std::string& reply) {
    return ParseModeTest(reply, "+CLIP:", "AT+CLIP=");
}

TCapability ParseCMMSTest(const std::string& reply) {
    return ParseModeTest(reply, "+CMMS:", "AT+CMMS=");
}

// Takes the first two values of the first "+CPMS:" line: "+CPMS: 3,20,3,20" gives used 3 and total
// 20. Without such a line it returns false and leaves `out` as it was.
bool ParseCPMS(const std::string& reply, int fallback, UsedTotal& out) {
    for (const auto& line : SplitLines(reply)) {
        if (!StartsWith(line, "+CPMS:")) continue;
        const std::string values = line.substr(6);
        const std::size_t c1 = values.find(',');
        const std::string first = values.substr(0, c1);
        std::string second;
        if (c1 != std::string::npos) {
            const std::size_t c2 = values.find(',', c1 + 1);
            second =
                values.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
        }
        out.used = ToIntDef(Trim(first), fallback);
        out.total = ToIntDef(Trim(second), fallback);
        return true;
    }
    return false;
}

BookFormat ParseCPBRTest(const std::string& reply, int fallback) {
    BookFormat f{1, fallback, fallback};
    for (const auto& line : SplitLines(reply)) {
        if (!Contains(line, "+CPBR")) continue;
        const std::size_t open = line.find('(');
        const std::size_t close = line.find(')', open == std::string::npos ? 0 : open);
        if (open == std::string::npos || close == std::string::npos) break;
        const std::string range = line.substr(open + 1, close - open - 1);
        const std::size_t dash = range.find('-');
        // The upper end of the index range serves as the size: "+CPBR: (1-250),40,14" gives size
        // 250, then numberLength 40 and textLength 14 from the values behind the group.
        if (dash != std::string::npos) f.size = ToIntDef(Trim(range.substr(dash + 1)), 1);
        const std::string rest = line.substr(close + 1);
        const std::size_t c1 = rest.find(',');
        const std::size_t c2 = c1 == std::string::npos ? c1 : rest.find(',', c1 + 1);
        if (c1 != std::string::npos)
            f.numberLength = ToIntDef(
                Trim(rest.substr(c1 + 1, c2 == std::string::npos ? c2 : c2 - c1 - 1)), fallback);
        if (c2 != std::string::npos) f.textLength = ToIntDef(Trim(rest.substr(c2 + 1)), fallback);
        break;
    }
    return f;
}

// The used count is the second value, 12 in "+CPBS: "SM",12,250". The answer is 1, not 0, when the
// line or that value is missing.
int ParseCPBSUsed(const std::string& reply) {
    for (const auto& line : SplitLines(reply)) {
        if (!Contains(line, "+CPBS")) continue;
        const std::size_t c1 = line.find(',');
        if (c1 == std::string::npos) return 1;
        const std::size_t c2 = line.find(',', c1 + 1);
        return ToIntDef(Trim(line.substr(c1 + 1, c2 == std::string::npos ? c2 : c2 - c1 - 1)), 1);
    }
    return 1;
}

} // namespace celloblip
