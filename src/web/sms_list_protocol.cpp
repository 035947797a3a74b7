#include "sms_list_protocol.h"

#include <algorithm>
#include <charconv>
#include <exception>

namespace celloblip {

namespace {

constexpr std::string_view kErrorAnswer = "error";
constexpr int kNoDevice = -1;
constexpr int kLastDevice = 3;

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lines are logged as "SMS(" + position + ") >>> " ...
std::string LogPrefix(std::size_t position) {
    return "SMS(" + std::to_string(position) + ") >>> ";
}

// One line of a list answer; `position` counts from 1 over every line.
void HandleListLine(std::string_view line, std::size_t position, SeenSmsIdSet& seenIds,
                    TSmsListHost& host) {
    std::string_view rest = line;
    const std::string_view id = SplitListField(rest);
    const auto idValue = ListFieldInteger(id);
    if (!idValue || *idValue == -1) return;
    if (seenIds.Contains(id)) {
        host.AppendListLog(LogPrefix(position) + "*** ID ERROR ***" + std::string(line));
        return;
    }
    host.AppendListLog(LogPrefix(position) + std::string(line));
    seenIds.Remember(id);

    const auto device = ListFieldInteger(SplitListField(rest));
    if (!device || *device == kNoDevice || *device > kLastDevice) return;
    const bool flash = SplitListField(rest) == "1";
    const bool polishLetters = SplitListField(rest) == "1";
    const std::string number(SplitListField(rest));
    SendListedSMS(host, *device, number, std::string(rest), polishLetters, flash);
}

} // namespace

std::vector<std::string_view> SplitListLines(std::string_view answer) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < answer.size(); ++i) {
        if (answer[i] != '\r' && answer[i] != '\n') continue;
        lines.push_back(answer.substr(start, i - start));
        if (answer[i] == '\r' && i + 1 < answer.size() && answer[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < answer.size()) lines.push_back(answer.substr(start));
    return lines;
}

std::string_view SplitListField(std::string_view& rest) {
    const std::size_t separator = rest.find(';');
    if (separator == std::string_view::npos) {
        const std::string_view field = TrimBlanks(rest);
        rest = {};
        return field;
    }
    const std::string_view field = TrimBlanks(rest.substr(0, separator));
    rest = TrimBlanks(rest.substr(separator + 1));
    return field;
}

std::optional<std::int32_t> ListFieldInteger(std::string_view field) {
    // A sign, then decimal digits only: no blanks, no hex, nothing after.
    const bool plus = !field.empty() && field.front() == '+';
    if (plus) field.remove_prefix(1);
    if (field.empty() || (plus && field.front() == '-')) return std::nullopt;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

bool SeenSmsIdSet::CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return LowerAscii(x) < LowerAscii(y);
    });
}

bool SeenSmsIdSet::Contains(std::string_view id) const {
    return ids_.find(id) != ids_.end();
}

void SeenSmsIdSet::Remember(std::string_view id) {
    if (Contains(id)) return;
    // A bound on memory over a long run; ids listed before count as new again.
    if (ids_.size() > kMaxIds) ids_.clear();
    ids_.emplace(id);
}

void ListPollErrorCount::Add() {
    if (count_ < kCap) ++count_;
}

void SendListedSMS(TSmsListHost& host, int device, const std::string& number,
                   const std::string& text, bool polishLetters, bool flash) {
    if (device < 0 || device > kLastDevice) return;
    if (TrimControls(number).empty() || TrimControls(text).empty()) return;
    if (device == 0) {
        for (int candidate = 1; candidate <= kLastDevice && device == 0; ++candidate)
            if (host.DeviceConnected(candidate)) device = candidate;
        if (device == 0) return;
    }
    if (!host.DeviceActive(device)) return;
    host.SendThroughDevice(device, TListedSms{number, text, polishLetters, flash});
}

bool ListPollDue(bool anyDeviceConnected, const ListPollErrorCount& errors) {
    return anyDeviceConnected && !errors.PollingStopped();
}

void HandleSmsList(std::string_view answer, SeenSmsIdSet& seenIds, ListPollErrorCount& errors,
                   TSmsListHost& host) {
    const std::string_view trimmed = TrimControls(answer);
    if (trimmed == kErrorAnswer) {
        errors.Add();
        return;
    }
    const std::vector<std::string_view> lines = SplitListLines(trimmed);
    try {
        for (std::size_t i = 0; i < lines.size(); ++i)
            HandleListLine(lines[i], i + 1, seenIds, host);
    } catch (const std::exception&) {
        // A failing device call ends this answer; the next poll goes on.
    }
}

} // namespace celloblip
