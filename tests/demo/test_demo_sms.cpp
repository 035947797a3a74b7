/*
 * Builds PDUs with the demo's code and decodes them with the gateway's, so the two sides check
 * each other. Incoming messages are split into parts, decoded one by one and joined again, and the
 * sending time is compared separately. For outgoing messages, the one-line description is checked
 * for a single SMS and for one part of a longer one.
 */
#include "cp1250.h"
#include "datetime.h"
#include "demo_sms.h"
#include "pdu_tools.h"
#include "sms_pdu.h"

#include <gtest/gtest.h>

// The PDUs the demo feeds its devices, read back by the gateway's decoder.
namespace celloblip::demo {
namespace {

constexpr std::time_t kSent = 1797310800; // 2026-12-15 05:00:00 UTC

std::u16string Repeat(std::u16string_view piece, int times) {
    std::u16string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(DemoDeliverPdus, DecodeToTheSameMessage) {
    const struct {
        const char* name;
        const char* sender;
        std::u16string text;
        std::size_t parts;
    } cases[] = {
        {"Plain", "+48602333444", u"Stan licznika: 1234 kWh", 1},
        {"NationalSender", "602333444", u"ok", 1},
        {"ExtensionCharacters", "+48602333444", u"{ok} [5] 10€", 1},
        {"PolishLetters", "+48602333444", u"Zażółć gęślą jaźń", 1},
        {"FullSeptets", "+48602333444", Repeat(u"x", 160), 1},
        {"SeptetsInTwoParts", "+48602333444", Repeat(u"x", 161), 2},
        // An extension character takes two septets and is never cut in two.
        {"ExtensionAtThePartEdge", "+48602333444", Repeat(u"x", 152) + u"€" + Repeat(u"y", 10), 2},
        {"FullUcs2", "+48602333444", Repeat(u"ą", 70), 1},
        {"Ucs2InThreeParts", "+48602333444", Repeat(u"Łódź ", 30), 3},
    };
    // One SMS holds 160 septets or 70 UCS-2 units; with a concatenation header a part holds 153 or
    // 67. After 152 letters the two septets of the euro sign would need 154, so it moves to the
    // second part. Thirty times "Łódź " is 150 units, split as 67, 67 and 16.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pdus = BuildDeliverPdus(c.sender, c.text, 42, kSent);
        ASSERT_EQ(pdus.size(), c.parts);
        std::u16string joined;
        for (std::size_t i = 0; i < pdus.size(); ++i) {
            // The simulator takes it as a PDU of the length it declares.
            EXPECT_TRUE(modemsim::TpduLength(pdus[i]).has_value());
            TSMS sms;
            sms.ParsePdu(pdus[i]);
            EXPECT_FALSE(sms.IsSubmit);
            EXPECT_EQ(sms.GetSender(), c.sender);
            // A message in one part carries no concatenation header, so there is nothing to read
            // from it.
            const ConcatInfo part = c.parts > 1 ? GetConcatInfo(pdus[i]) : ConcatInfo{};
            if (c.parts > 1) {
                EXPECT_EQ(part.reference, 42);
                EXPECT_EQ(part.total, static_cast<int>(c.parts));
                EXPECT_EQ(part.sequence, static_cast<int>(i + 1));
            }
            // Joining in list order also proves that the parts are returned in sequence and that
            // no header bytes leak into the text.
            joined += sms.GetText();
        }
        EXPECT_EQ(joined, c.text);
    }
}

TEST(DemoDeliverPdus, CarryTheSendingTime) {
    TSmsPdu record;
    DecodeSmsPdu(true, BuildDeliverPdus("+48602333444", u"x", 1, kSent).front(), record);
    EXPECT_EQ(record.Kind, pkDeliver);
    // The decoder gives the service-centre time at UTC+1.
    EXPECT_DOUBLE_EQ(DateTimeToUnix(record.TimeStamp), static_cast<double>(kSent) + 3600);
}

TEST(DescribeSentPdu, TellsRecipientPartAndText) {
    TSMSD single;
    single.Number = "+48603555666";
    single.SetText(u"Zażółć gęślą jaźń");
    EXPECT_EQ(DescribeSentPdu(single.BuildSubmitPdu()),
              "to +48603555666: " + Cp1250ToUtf8(Utf16ToCp1250(u"Zażółć gęślą jaźń")));

    TSMSD part;
    part.Number = "600700800";
    part.SetText(u"second half");
    // After the header length 05 come element 00 and its length 03, then reference 07, total 02
    // and part 02, which gives the "part 2/2" below.
    part.SetUserDataHeader("050003070202");
    part.HasHeader = true;
    EXPECT_EQ(DescribeSentPdu(part.BuildSubmitPdu()), "to 600700800 (part 2/2): second half");
}

} // namespace
} // namespace celloblip::demo
