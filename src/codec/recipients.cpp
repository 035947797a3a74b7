/*
 * Finds a recipient tag in a text, resolves its names against the known table and groups, and
 * reads the bracket markers of multi-part texts. ExtractRecipient cuts out the tag and hands
 * system names to ResolveRecipientNames; the marker functions work on their own.
 */
#include "recipients.h"

#include "text_lines.h"

namespace celloblip {

namespace {

// Changes ASCII letters only, so accented letters still have to match in case.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool FoundIn(const std::vector<std::string>& list, const std::string& name) {
    const std::string wanted = Lower(name);
    for (const auto& entry : list)
        if (Lower(entry) == wanted) return true;
    return false;
}

std::string Join(const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? sep : "") + items[i];
    return out;
}

} // namespace

bool ResolveRecipientNames(const RecipientRules& rules, std::string names, std::string& result) {
    const bool question = !names.empty() && names.back() == '?';
    if (question) names.pop_back();
    if (names.find(',') != std::string::npos) {
        std::vector<std::string> inTable, inGroups;
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = names.find(',', start);
            // At the last item comma is npos, and the huge count simply runs to the end of the
            // string.
            const std::string item = names.substr(start, comma - start);
            // A name in both lists counts as a table name; one in neither is dropped without
            // failing the whole list.
            if (FoundIn(rules.table, item))
                inTable.push_back(item);
            else if (FoundIn(rules.groups, item))
                inGroups.push_back(item);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (inTable.empty() && inGroups.empty()) return false;
        // Table names stand before the "#" and groups after it, as in "anna;bob#crew"; either side
        // may be empty.
        result = Join(inTable, ";") + "#" + Join(inGroups, ";");
    } else {
        if (!FoundIn(rules.table, names)) return false;
        result = names;
    }
    result = Lower(result);
    if (question) result += "#?";
    return true;
}

// The text is changed only after a recipient has been settled, so each early return leaves it as
// it was.
std::string ExtractRecipient(const RecipientRules& rules, std::string& text) {
    if (rules.sepStart == '\0' && rules.sepStop == '\0') return {};
    const std::size_t stop = text.find(rules.sepStop);
    if (stop == std::string::npos) return {};
    const std::size_t start = rules.sepStart ? text.find(rules.sepStart) : std::string::npos;

    std::string prefix, work = text;
    std::size_t workOffset = 0;
    // For "Hi =anna. hello" the prefix is "Hi ", workOffset is 3 and the tag is "=anna"; the
    // prefix is later put behind the remaining text.
    if (start != std::string::npos && start > 0 && start < stop) {
        prefix = text.substr(0, start);
        work = text.substr(start);
        workOffset = start;
    }
    const std::string tag = work.substr(0, stop - workOffset);

    std::string recipient;
    // A tag without the start sign is accepted only if it resolves to known names, so an ordinary
    // first sentence is left alone.
    if (tag.empty() || tag.front() != rules.sepStart || rules.sepStart == '\0') {
        std::string resolved;
        if (tag.find(' ') != std::string::npos) return {};
        if (!ResolveRecipientNames(rules, tag, resolved)) return {};
        recipient = "system#" + Lower(resolved);
    } else if (tag.size() > 1 && (tag[1] == '!' || tag[1] == '@')) {
        std::string name = tag.substr(2);
        // "=!Shop?." becomes "virtual#shop##?"; these names are not looked up.
        if (!name.empty() && name.back() == '?') name = name.substr(0, name.size() - 1) + "##?";
        recipient = (tag[1] == '!' ? "virtual#" : "email#") + Lower(name);
    } else {
        const std::string name = tag.substr(1);
        std::string resolved;
        if (name.find(' ') != std::string::npos) return {};
        if (!ResolveRecipientNames(rules, name, resolved)) return {};
        recipient = "system#" + resolved;
    }
    text = text.substr(stop + 1) + prefix;
    return recipient;
}

bool ReadBracketMarker(const std::string& text, int& part, int& count) {
    // Requiring more than seven characters also keeps the fixed indexes in range: "(02z03)x" takes
    // the part from "02" and the count from "03".
    if (text.size() <= 7 || text[0] != '(' || text[3] != 'z' || text[6] != ')') return false;
    part = ToIntDef(text.substr(1, 2), 1);
    count = ToIntDef(text.substr(4, 2), 1);
    return true;
}

int MarkerReference(const std::string& sender, int count) {
    const std::string digits = !sender.empty() && sender.front() == '+' ? sender.substr(1) : sender;
    int x = 0;
    for (unsigned char c : digits)
        x ^= c;
    auto piece = [&](std::size_t from, std::size_t length) {
        if (from >= digits.size()) return 27000;
        return ToIntDef(digits.substr(from, length), 27000);
    };
    // For sender "1234567" and count 2: the XOR is 48, the pieces are 1234, 567 and 27000 for the
    // absent third, in total 28851.
    return x + piece(0, 4) + piece(4, 4) + piece(8, 3) + count;
}

} // namespace celloblip
