/*
 * Walks a send queue once and picks out the runs of parts that form one complete SMS with no part
 * tried yet. Each line looked at is parsed into its part number, part count, marker and recipient,
 * and a run goes on only while these fit the first part. A line that does not parse ends a run but
 * not the walk.
 */
#include "untried_sms.h"

#include "codec_errors.h"
#include "sms_splitter.h"

#include <charconv>
#include <optional>
#include <string>

namespace celloblip {

namespace {

struct PartPlace {
    int number = 0;
    int count = 0;
    std::string marker;
    std::string recipient;
};

int Whole(const std::string& text) {
    // Zero stands for "not a whole number": empty text, "2x" or an overflowing value give 0, which
    // PlaceOf then refuses.
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

std::optional<PartPlace> PlaceOf(const QueuedPart& part) {
    try {
        const SendQueueLine line = ParseSendQueueLine(part.line);
        PartPlace place{Whole(line.partNumber), Whole(line.partCount), line.marker, line.number};
        if (place.number < 1 || place.count < place.number) return std::nullopt;
        return place;
    } catch (const AbortError&) {
        return std::nullopt;
    }
}

} // namespace

std::vector<SmsSpan> UntriedSms(const std::deque<QueuedPart>& parts, bool headStarted) {
    std::vector<SmsSpan> spans;
    std::size_t at = headStarted ? 1 : 0;
    while (at < parts.size()) {
        const std::optional<PartPlace> first = PlaceOf(parts[at]);
        if (!first || first->number != 1) {
            ++at; // the rest of an SMS begun before, or a line we cannot read
            continue;
        }
        std::size_t end = at + 1;
        bool whole = parts[at].RetryCount == 0;
        for (int number = 2; number <= first->count; ++number, ++end) {
            const std::optional<PartPlace> next =
                end < parts.size() ? PlaceOf(parts[end]) : std::nullopt;
            if (!next || next->number != number || next->count != first->count ||
                next->marker != first->marker || next->recipient != first->recipient) {
                whole = false;
                break;
            }
            whole = whole && parts[end].RetryCount == 0;
        }
        if (whole) spans.push_back({at, end - at});
        // After a break `end` is at the part that did not fit, which may itself begin an SMS:
        // parts 1/3, 2/3, 1/1 give only the span {2, 1}.
        at = std::max(end, at + 1);
    }
    return spans;
}

} // namespace celloblip
