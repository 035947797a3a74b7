/*
 * Decides from the modem text received so far whether a reply or report has arrived in full.
 * LinesOf marks the last line incomplete until its line end is there, and the checks build on that
 * mark. Nothing is remembered between calls, so callers pass the whole text each time.
 */
#include "unsolicited_text.h"

#include <vector>

namespace celloblip {

namespace {

struct Line {
    std::string_view text;
    bool complete; // its line end has arrived
};

std::vector<Line> LinesOf(std::string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back({text.substr(start), false});
            break;
        }
        // Empty lines are dropped, so the LF of a CR LF adds nothing and the entry after a header
        // is the next line with content.
        if (end > start) lines.push_back({text.substr(start, end - start), true});
        start = end + 1;
    }
    return lines;
}

std::string_view Trimmed(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

} // namespace

bool HasFinalResultLine(std::string_view text) {
    for (const Line& line : LinesOf(text)) {
        // An unfinished "OK" may be the start of a longer line.
        if (!line.complete) continue;
        const std::string_view t = Trimmed(line.text);
        if (t == "OK" || t == "ERROR" || t.starts_with("+CMS ERROR:") ||
            t.starts_with("+CME ERROR:"))
            return true;
    }
    return false;
}

bool AwaitsPduLine(std::string_view text) {
    const std::vector<Line> lines = LinesOf(text);
    // Searches from the end, so only the latest header decides.
    for (std::size_t i = lines.size(); i-- > 0;) {
        const std::string_view t = Trimmed(lines[i].text);
        if (!t.starts_with("+CMT:") && !t.starts_with("+CDS:")) continue;
        if (!lines[i].complete) return true;
        // After "+CMT: ,23\r\n" this stays true until the following line has its own line end.
        return i + 1 >= lines.size() || !lines[i + 1].complete;
    }
    return false;
}

bool IsCompleteUnsolicited(std::string_view text) {
    return !text.empty() && (text.back() == '\r' || text.back() == '\n') && !AwaitsPduLine(text);
}

} // namespace celloblip
