/*
 * Checks how ApplySettings turns key=value text into a ModemConfig. The call returns an empty
 * string when it took the text, or a message that names the line and the reason. It changes the
 * config it is handed, so several calls on one config build on each other; the tests use this both
 * to gather settings and to replace one family by another.
 */
#include "control_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace celloblip::modemsim {
namespace {

TEST(Settings, ExampleFileIsValid) {
    std::ifstream file(MODEMSIM_EXAMPLE_CONFIG);
    std::stringstream text;
    text << file.rdbuf();
    ASSERT_FALSE(text.str().empty());
    ModemConfig config;
    EXPECT_EQ(ApplySettings(config, text.str()), "");
    EXPECT_EQ(config.revision, "CS900_11.05.2\nbuild 2026-12-01");
    EXPECT_EQ(config.sendDelay, Milliseconds(800));
    // The literal is split because a hex escape takes all the hex digits that follow: in one
    // piece, the first a of aneta would join the AF.
    EXPECT_EQ(config.simBook.entries.at(2).name, "\xAF"
                                                 "aneta"); // code page 1250
    EXPECT_EQ(config.phoneBook.entries.at(1).number, "+48222222222");
}

TEST(Settings, EachKindOfKeyTakesItsValue) {
    ModemConfig config;
    for (const char* line : {"probe.clip=ERROR", "probe.cmgf=", "ati=Hello", "ati4=Four",
                             "sim_book.3=+48111,Jan", "sim_book.1=", "first_reference=200"})
        EXPECT_EQ(ApplySettings(config, line), "") << line;
    EXPECT_FALSE(config.probe(Feature::Clip).supported);
    EXPECT_TRUE(config.probe(Feature::Cmgf).supported);
    EXPECT_EQ(config.probe(Feature::Cmgf).text, "");
    // ati without a number is kept under -1, ati4 under 4.
    EXPECT_EQ(config.identification.at(-1), "Hello");
    EXPECT_EQ(config.identification.at(4), "Four");
    EXPECT_EQ(config.simBook.entries.count(1), 0u);
    EXPECT_EQ(config.simBook.entries.at(3).number, "+48111");
    EXPECT_EQ(config.firstReference, 200);
}

// A family comes first; the lines after it change what it set.
TEST(Settings, FamilyThenItsChanges) {
    ModemConfig config;
    // The doubled backslash puts a backslash and an n into the text, so boot_lines stays on one
    // line and yields two entries; the plain \n ends the setting.
    EXPECT_EQ(ApplySettings(config, "family=qualcomm\nboot_lines=RDY\\nSMS DONE\n"
                                    "cnmi_refused=3:1,3:2\nmodel=MF190\n"),
              "");
    EXPECT_EQ(config.family, "qualcomm");
    EXPECT_EQ(config.manufacturer, "QUALCOMM INCORPORATED");
    EXPECT_EQ(config.model, "MF190");
    EXPECT_EQ(config.bootLines, (std::vector<std::string>{"RDY", "SMS DONE"}));
    EXPECT_EQ(config.cnmiRefused, (std::vector<std::pair<int, int>>{{3, 1}, {3, 2}}));
    EXPECT_FALSE(config.probe(Feature::Cmer).supported);
    // Another family starts from its own table, not from the one before.
    EXPECT_EQ(ApplySettings(config, "family=sim800"), "");
    EXPECT_TRUE(config.probe(Feature::Cind).supported);
    // The refusals 3:1 and 3:2 set above must go with the old family.
    EXPECT_TRUE(config.cnmiRefused.empty());
}

TEST(Settings, BadLinesAreNamedWithTheirReason) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"no equals sign", "line 1: expected key=value"},
        {"colour=red", "line 1: unknown setting colour"},
        {"# fine\nsim_capacity=-1", "line 2: sim_capacity: the value must be a number from 0"},
        {"send_delay_ms=soon", "line 1: send_delay_ms: the time must be a number"},
        {"ati7=x", "line 1: ati7: N must be a number from 0 to 4"},
        {"probe.cops=x", "line 1: unknown probe cops"},
        {"sim_book.999=+48,Jan", "line 1: sim_book.999: N must be a number from 1 to 250"},
        {"sim_book.1=Jan", "line 1: a phone-book entry is number,name"},
        {"family=nokia3310", "line 1: family: unknown family"},
        {"header_alpha=none", "line 1: header_alpha: expected one of empty, absent, quoted"},
        {"cnmi_refused=3", "line 1: cnmi_refused: expected field:value"},
        {"cnmi_refused=5:1", "line 1: cnmi_refused: field must be a number from 0 to 4"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        ModemConfig config;
        const std::string got = ApplySettings(config, text);
        // Only the start of the message is compared, so an error may say more after the expected
        // text.
        EXPECT_EQ(got.substr(0, std::string(error).size()), error);
    }
}

} // namespace
} // namespace celloblip::modemsim
