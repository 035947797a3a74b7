/*
 * Reads or changes one key of an INI file by working on the list of its lines. Both public
 * functions load the lines and let Find locate the section and the key; the reader then cuts the
 * value out, while the writer alters the list and writes it back joined. Nothing is cached, so
 * each call reads the file again.
 */
#include "ini_file.h"

#include "kept_file.h"
#include "text_lines.h"

#include <QFileInfo>

#include <vector>

namespace celloblip {

namespace {

// On failure `lines` stays as it was, so WriteIniValue starts from an empty list when the file
// does not exist yet.
bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
    const auto content = ReadKeptFile(QString::fromStdString(path));
    if (!content) return false;
    lines = SplitLines(*content);
    return true;
}

// Folds A-Z alone, so the locale plays no part; other characters must match exactly.
bool SameName(std::string a, std::string b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool IsSection(const std::string& line, std::string& name) {
    const std::string t = Trim(line);
    // The size test comes first because front() and back() need a non-empty string.
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    name = Trim(t.substr(1, t.size() - 2));
    return true;
}

// Index of the key's line inside the section, the section's end, or npos.
struct Place {
    std::size_t section = std::string::npos;
    std::size_t key = std::string::npos;
    std::size_t end = std::string::npos;
};

Place Find(const std::vector<std::string>& lines, const std::string& section,
           const std::string& key) {
    Place p;
    std::string name;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (IsSection(lines[i], name)) {
            // The next header of any name ends the search, so a second section of the same name is
            // not looked at.
            if (p.section != std::string::npos) {
                p.end = i;
                return p;
            }
            if (SameName(name, section)) p.section = i;
            continue;
        }
        // The first matching key wins; the loop still goes on to find the section's end.
        if (p.section == std::string::npos || p.key != std::string::npos) continue;
        const std::size_t eq = lines[i].find('=');
        if (eq != std::string::npos && SameName(Trim(lines[i].substr(0, eq)), key)) p.key = i;
    }
    if (p.section != std::string::npos) p.end = lines.size();
    return p;
}

} // namespace

std::optional<std::string> ReadIniValue(const std::string& path, const std::string& section,
                                        const std::string& key) {
    std::vector<std::string> lines;
    if (!ReadLines(path, lines)) return std::nullopt;
    const Place p = Find(lines, section, key);
    if (p.key == std::string::npos) return std::nullopt;
    const std::string& line = lines[p.key];
    // Split at the first '=': "a=b=c" gives "b=c".
    return Trim(line.substr(line.find('=') + 1));
}

bool WriteIniValue(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value) {
    std::vector<std::string> lines;
    // A file that is there but cannot be read keeps the other devices' keys:
    // it is left as it is rather than replaced by this one key.
    if (!ReadLines(path, lines) && QFileInfo::exists(QString::fromStdString(path))) return false;
    const Place p = Find(lines, section, key);
    const std::string entry = key + "=" + value;
    if (p.key != std::string::npos) {
        lines[p.key] = entry;
    } else if (p.section != std::string::npos) {
        // With the header at 0, a key at 1, a blank line at 2 and the next header at 3, `at` goes
        // from 3 to 2: the entry follows the key and the blank line still parts the sections. The
        // bound keeps it below its own header.
        std::size_t at = p.end;
        while (at > p.section + 1 && Trim(lines[at - 1]).empty())
            --at; // before blank lines
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
    } else {
        if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
        lines.push_back("[" + section + "]");
        lines.push_back(entry);
    }
    return WriteKeptFile(QString::fromStdString(path), JoinLines(lines));
}

} // namespace celloblip
