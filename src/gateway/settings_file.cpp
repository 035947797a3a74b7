/*
 * Reads the settings text line by line and compares it with the table of known settings.
 * ReadSettingsFileEntries turns lines into entries and marks values the INI format would misread.
 * CheckSettingsFile runs on those entries, gathers problems while it walks the file, then walks
 * the table to show each value in use.
 */
#include "settings_file.h"

#include "settings_store.h"
#include "settings_values.h"
#include "text_lines.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace celloblip {

namespace {

// The text after "=": a quoted value ends at its closing quote (with \" and
// \\ inside); an unquoted one is taken whole, and what the format would make
// of it is noted.
void ReadValue(std::string_view text, SettingsFileEntry& entry) {
    // A quoted value never gets `cut` or `split`, since the format reads it whole. What follows
    // the closing quote is dropped: "a;b" ; note in the file gives a;b.
    const std::string trimmed = Trim(text);
    if (!trimmed.empty() && trimmed.front() == '"') {
        entry.quoted = true;
        for (std::size_t i = 1; i < trimmed.size(); ++i) {
            const char c = trimmed[i];
            // The backslash goes and the character after it is taken literally, so an escaped
            // quote doesn't end the value. This undoes what QuotedSettingValue writes.
            if (c == '\\' && i + 1 < trimmed.size()) {
                entry.value += trimmed[++i];
            } else if (c == '"') {
                break;
            } else {
                entry.value += c;
            }
        }
        return;
    }
    entry.value = trimmed;
    entry.cut = trimmed.find(';') != std::string::npos;
    entry.split = trimmed.find(',') != std::string::npos;
}

// Counts the insertions, deletions and replacements between two names, keeping one row of the
// table instead of all of it. Before round i, row[j] is the distance from the first i-1 characters
// of `a` to the first j of `b`.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is saved before it is overwritten, because the next column needs it
            // as its diagonal. For "ab" and "b" the row goes from 0,1 to 1,1 to 2,1, so the
            // distance is 1.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

} // namespace

std::vector<SettingsFileEntry> ReadSettingsFileEntries(std::string_view text) {
    std::vector<SettingsFileEntry> entries;
    bool top = true;
    int number = 0;
    for (const std::string& raw : SplitLines(std::string(text))) {
        // Counted before blank and comment lines are skipped, so the number matches what an editor
        // shows.
        ++number;
        const std::string line = Trim(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            // Lines before the first section header count as top as well. The header must match
            // exactly, case included; a later [General] switches reading back on.
            top = line == "[General]";
            continue;
        }
        // The first "=" splits the line, so a value may contain more of them.
        const std::size_t equals = line.find('=');
        if (!top || equals == std::string::npos) continue;
        SettingsFileEntry entry;
        entry.line = number;
        entry.key = Trim(std::string_view(line).substr(0, equals));
        ReadValue(std::string_view(line).substr(equals + 1), entry);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string QuotedSettingValue(std::string_view value) {
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Starts from the first setting and changes only for a smaller distance, so the earlier of two
// equally near names wins. Some name is returned however far off it is.
std::string NearestSettingName(std::string_view name) {
    const SettingDef* nearest = &kSettings[0];
    std::size_t best = EditDistance(name, nearest->name);
    for (const SettingDef& def : kSettings)
        if (const std::size_t distance = EditDistance(name, def.name); distance < best) {
            best = distance;
            nearest = &def;
        }
    return nearest->name;
}

SettingsFileReport CheckSettingsFile(std::string_view text) {
    SettingsFileReport report;
    // Holds pointers into `entries`, which therefore must stay unchanged until the second loop is
    // done.
    std::map<std::string, const SettingsFileEntry*> written;
    std::vector<std::string> problems;
    const std::vector<SettingsFileEntry> entries = ReadSettingsFileEntries(text);
    for (const SettingsFileEntry& entry : entries) {
        const std::string where = "line " + std::to_string(entry.line) + ": ";
        const bool known =
            std::any_of(std::begin(kSettings), std::end(kSettings),
                        [&](const SettingDef& def) { return entry.key == def.name; });
        if (!known) {
            problems.push_back(where + "unknown key " + Quoted(entry.key) + ", did you mean " +
                               Quoted(NearestSettingName(entry.key)) + "?");
            continue;
        }
        // A later line of the same key replaces the earlier one here, yet both lines are still
        // checked for problems.
        written[entry.key] = &entry;
        if (entry.cut || entry.split)
            problems.push_back(where + entry.key + ": unquoted " + (entry.cut ? "\";\"" : "\",\"") +
                               (entry.cut ? " starts a comment" : " makes a list") +
                               " in this file; write " + entry.key + "=" +
                               QuotedSettingValue(entry.value));
        // FindSetting throws for an unknown name; the `known` test above keeps such keys from
        // getting here.
        const SettingDef& def = FindSetting(entry.key);
        if (const std::string why = SettingProblem(def, entry.value); !why.empty())
            problems.push_back(where + entry.key + ": bad value " + Quoted(entry.value) + ": " +
                               why + " (the program uses " + Quoted(def.defaultValue) + ")");
    }
    for (const SettingDef& def : kSettings) {
        const auto found = written.find(def.name);
        if (found == written.end()) {
            report.lines.push_back(std::string(def.name) + " = " + Quoted(def.defaultValue) +
                                   " (default)");
            continue;
        }
        // A secret or PIN is shown as set without its text; an empty one is shown as "", which
        // tells that none is set.
        const bool secret = def.kind == SettingKind::Secret || def.kind == SettingKind::Pin;
        const std::string used = SettingValueOf(def, found->second->value);
        report.lines.push_back(
            std::string(def.name) + " = " +
            (secret && !used.empty() ? std::string("(set, not shown)") : Quoted(used)));
    }
    report.good = problems.empty();
    report.lines.insert(report.lines.end(), problems.begin(), problems.end());
    return report;
}

} // namespace celloblip
