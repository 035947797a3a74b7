/*
 * Classifies call-log lines by searching their text, then filters them and exports them as CSV.
 * Topics come from a word table and the device from a name inside the line, so nothing is stored
 * with the entry and a change in the gateway's wording must be matched in the table. The filter
 * and the export use the same two classifiers, so the exported columns agree with what the filter
 * selected.
 */
#include "call_log_view.h"

#include "cp1250.h"
#include "text_lines.h"

#include <algorithm>
#include <cctype>

namespace celloblip {

namespace {

// Words of the lines the gateway writes (UTF-8 here, compared as code page
// 1250) and the topics they tell.
struct TopicWord {
    const char* word;
    unsigned topics;
};
// Entries are found as plain substrings with case respected, which is why "błąd" and "BŁĄD" both
// stand here. A stem such as "uprawnie" catches several endings, and the colon in "SMS czeka:"
// keeps it apart from "SMS czeka w telefonie".
const TopicWord kTopicWords[] = {
    {"Dzwoni:", kLogCalls},
    {"Strzałka", kLogCalls},
    {"SMS od:", kLogReceivedSms},
    {"SMS czeka w telefonie", kLogReceivedSms | kLogProblems},
    {"SMS ręczny", kLogSentSms},
    {"SMS wysłany", kLogSentSms},
    {"SMS niewysłany", kLogSentSms | kLogProblems},
    {"SMS wynik nieznany", kLogSentSms | kLogProblems},
    {"SMS czeka:", kLogSentSms},
    {"Przeniesienie SMS", kLogSentSms},
    {"nie ma portu", kLogProblems},
    {"nie odpowiada", kLogProblems},
    {"nie można", kLogProblems},
    {"brak ", kLogProblems},
    {"stan ograniczony", kLogProblems},
    {"odmow", kLogProblems},
    {"błąd", kLogProblems},
    {"BŁĄD", kLogProblems},
    {"martwych", kLogProblems},
    {"zajęty", kLogProblems},
    {"uprawnie", kLogProblems},
    {"pominięty", kLogProblems},
    {"limit", kLogProblems},
};

// The time a line begins with: what stands before its first two blanks.
std::size_t TextStart(std::string_view line) {
    // Without a double blank the result is 0: the time column stays empty and the whole line
    // counts as text.
    const std::size_t gap = line.find("  ");
    return gap == std::string_view::npos ? 0 : gap;
}

std::string CsvField(const std::string& utf8) {
    std::string field = "\"";
    for (const char c : utf8) {
        // A quote inside a field is doubled, so a"b is written as "a""b"; commas and line breaks
        // need nothing more than the outer quotes.
        if (c == '"') field += '"';
        field += c;
    }
    return field + "\"";
}

std::string TopicNames(unsigned topics) {
    const struct {
        unsigned topic;
        const char* name;
    } names[] = {{kLogCalls, "połączenie"},
                 {kLogReceivedSms, "odebrany SMS"},
                 {kLogSentSms, "wysłany SMS"},
                 {kLogProblems, "problem"}};
    std::string text;
    // Names follow the order of this table, not the order of the words in the line.
    for (const auto& name : names)
        if (topics & name.topic) text += (text.empty() ? "" : ", ") + std::string(name.name);
    return text;
}

} // namespace

unsigned LogTopicsOf(std::string_view line) {
    unsigned topics = 0;
    // Every matching word adds its bits, so the search does not stop at the first hit. The table
    // is UTF-8 and has to be converted before its bytes can match the line.
    for (const TopicWord& word : kTopicWords)
        if (line.find(Utf8ToCp1250(word.word)) != std::string_view::npos) topics |= word.topics;
    return topics;
}

int LogDeviceOf(std::string_view line) {
    // A name followed by another digit or by one outside 1 to 3 is passed over and the search goes
    // on: "Cello12 Cello2" gives 2.
    for (std::size_t at = line.find("Cello"); at != std::string_view::npos;
         at = line.find("Cello", at + 1)) {
        const std::size_t digit = at + 5;
        if (digit < line.size() && line[digit] >= '1' && line[digit] <= '3' &&
            (digit + 1 == line.size() ||
             !std::isdigit(static_cast<unsigned char>(line[digit + 1]))))
            return line[digit] - '0';
    }
    return 0;
}

bool LogLineShown(const LogFilter& filter, std::string_view line) {
    if (filter.device != 0 && LogDeviceOf(line) != filter.device) return false;
    // With a topic filter set, a line that matches no table word is hidden; with several topics
    // chosen, one in common is enough.
    return filter.topics == 0 || (LogTopicsOf(line) & filter.topics) != 0;
}

std::string CallLogCsv(const std::deque<CallLogEntry>& entries, const LogFilter& filter) {
    std::string csv = "czas,urządzenie,rodzaj,tekst\r\n";
    for (const CallLogEntry& entry : entries) {
        if (!LogLineShown(filter, entry.text)) continue;
        const std::string_view line = entry.text;
        const std::size_t start = TextStart(line);
        const int device = LogDeviceOf(line);
        // Each field is quoted, the empty ones too, so a row has four columns even without a time,
        // device or topic.
        csv += CsvField(Cp1250ToUtf8(Trim(line.substr(0, start)))) + "," +
               CsvField(device ? "Cello" + std::to_string(device) : std::string()) + "," +
               CsvField(TopicNames(LogTopicsOf(line))) + "," +
               CsvField(Cp1250ToUtf8(Trim(line.substr(start)))) + "\r\n";
    }
    return csv;
}

} // namespace celloblip
