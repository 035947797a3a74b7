#include "untried_sms.h"

#include "sms_splitter.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

// Which SMS of a send queue may go to another device: whole, untried, never
// the part under way. The queue lines are made by the real splitter.
namespace celloblip {
namespace {

// One SMS of `parts` parts to `number`, each part tried `tries` times.
std::vector<QueuedPart> Sms(const std::string& number, int parts, const std::string& marker = "",
                            int tries = 0) {
    const std::string text(static_cast<std::size_t>(parts == 1 ? 20 : 153 * parts - 10), 'a');
    uint8_t reference = 7;
    std::vector<std::string> lines;
    SplitSmsText(number, text, marker, 255, false, false, false, reference, lines);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(parts));
    std::vector<QueuedPart> queued;
    for (const std::string& line : lines)
        queued.push_back({line, tries, 0});
    return queued;
}

struct Case {
    const char* name;
    std::vector<std::vector<QueuedPart>> queue; // SMS after SMS
    std::size_t dropFront;                      // parts already gone (sent)
    bool headStarted;
    std::vector<SmsSpan> expected;
};

class UntriedSmsTest : public ::testing::TestWithParam<Case> {};

TEST_P(UntriedSmsTest, TakesWholeUntriedSmsOnly) {
    const Case& row = GetParam();
    std::deque<QueuedPart> parts;
    for (const auto& sms : row.queue)
        parts.insert(parts.end(), sms.begin(), sms.end());
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(row.dropFront));
    EXPECT_EQ(UntriedSms(parts, row.headStarted), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Queues, UntriedSmsTest,
    ::testing::Values(
        Case{"Empty", {}, 0, false, {}},
        Case{"TwoWholeSms", {Sms("600100200", 2), Sms("600100201", 1)}, 0, false, {{0, 2}, {2, 1}}},
        Case{"HeadUnderWayStays", {Sms("600100200", 1), Sms("600100201", 1)}, 0, true, {{1, 1}}},
        Case{"HeadOfAMultiPartUnderWayKeepsTheWholeSms",
             {Sms("600100200", 3), Sms("600100201", 1)},
             0,
             true,
             {{3, 1}}},
        // Part 1 is on the air already: parts 2 and 3 stay with it.
        Case{
            "RestOfASmsBegunStays", {Sms("600100200", 3), Sms("600100201", 2)}, 1, false, {{2, 2}}},
        Case{
            "TriedSmsStays", {Sms("600100200", 2, "", 1), Sms("600100201", 1)}, 0, false, {{2, 1}}},
        Case{"ListedMarkersKept",
             {Sms("600100200", 2, "list:5"), Sms("600100200", 2, "list:6")},
             0,
             false,
             {{0, 2}, {2, 2}}}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace celloblip
