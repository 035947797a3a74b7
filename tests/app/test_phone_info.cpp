/*
 * Drives the phone information dialog with known records and reads its controls back by object
 * name through Shown. SampleRecord supplies a full TPhone, which one test compares with a table of
 * expected texts and two others use as a starting state. A parameterised suite gives the four
 * memories the same pair of figures and checks the free counts worked out from them. FillPhoneInfo
 * is enough to test contents; ShowPhoneInfo is used where the window must be visible. Dialogs are
 * widgets, so a QApplication has to exist before a test body runs.
 */
#include "cp1250.h"
#include "phone_info_dialog.h"
#include "test_phone_info_view.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>

#include <QTest>

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

namespace celloblip {
namespace {

using test::Shown;

// Distinct figures in every field, so a value in the wrong control shows.
TPhone SampleRecord() {
    TPhone phone;
    // The record keeps text as code page 1250 bytes while this literal is UTF-8. The dialog must
    // convert it back, so the field test expects the Polish letters unchanged.
    phone.Manufacturer = Utf8ToCp1250("Zakłady Łączności");
    phone.Model = "CS-900";
    phone.Revision = "CS900_11.05.2\r\nbuild 7";
    phone.IMEI = "356938035643809";
    // The break at the end must not show as an empty third line: the field test expects two lines.
    phone.AddOnInfo = "ATI0 -> CelloSim\r\nATI1 -> rev 2\r\n";
    // The derived free counts are distinct too: 20 - 3 = 17, 250 - 11 = 239, 45 - 7 = 38 and 500 -
    // 13 = 487 match no other figure here.
    phone.SIMSmsUsed = 3;
    phone.SIMSmsTotal = 20;
    phone.SIMBookUsed = 11;
    phone.SIMBookTotal = 250;
    phone.SIMNumberLength = 40;
    phone.SIMTextLength = 14;
    phone.PhoneSmsUsed = 7;
    phone.PhoneSmsTotal = 45;
    phone.PhoneBookUsed = 13;
    phone.PhoneBookTotal = 500;
    phone.PhoneNumberLength = 42;
    phone.PhoneTextLength = 21;
    return phone;
}

TEST(PhoneInfoDialog, StartsHiddenNonModalWithItsTextsAndZeroPanels) {
    PhoneInfoDialog dialog;
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(dialog.isWindow());
    EXPECT_EQ(dialog.windowModality(), Qt::NonModal);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Phone Info"));
    EXPECT_EQ(dialog.size(), QSize(448, 295));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);

    auto* tabs = dialog.findChild<QTabWidget*>(QStringLiteral("pgcPhoneInfo"));
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Main"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Memory"));

    QStringList groups;
    // The comparison below is ordered, so the SIM box must come before the phone box among the
    // dialog's children. The spaces inside the titles count too.
    for (const QGroupBox* box : dialog.findChildren<QGroupBox*>())
        groups << box->title();
    EXPECT_EQ(groups, (QStringList{QStringLiteral(" SIM memory (\"SM\") "),
                                   QStringLiteral("Phone memory (\"ME\") ")}));

    QStringList labels;
    // Panels are labels as well, but their captions are figures, so they are left out by name
    // prefix.
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        if (!label->objectName().startsWith(QStringLiteral("Panel"))) labels << label->text();
    for (const char* text :
         {"Manufacturer:", "Model:", "Version:", "IMEI:", "Add-On info:", "Signal:", "Battery:"})
        EXPECT_EQ(labels.count(QString::fromUtf8(text)), 1) << text;
    for (const char* text :
         {"SMS", "Phones", "Used:", "Total:", "Free:", "Max. number length:", "Max. title length:"})
        EXPECT_EQ(labels.count(QString::fromUtf8(text)), 2) << text;

    for (int panel = 1; panel <= 16; ++panel)
        EXPECT_EQ(Shown(dialog, "Panel" + std::to_string(panel)), QStringLiteral("0")) << panel;
}

TEST(PhoneInfoDialog, EveryFieldGoesToItsControl) {
    PhoneInfoDialog dialog;
    dialog.FillPhoneInfo(SampleRecord());
    const struct {
        const char* control;
        QString text;
    } expected[] = {
        {"Edit1", QStringLiteral("Zakłady Łączności")},
        {"Edit3", QStringLiteral("CS-900")},
        {"Memo1", QStringLiteral("CS900_11.05.2\nbuild 7")},
        {"Edit4", QStringLiteral("356938035643809")},
        {"Memo2", QStringLiteral("ATI0 -> CelloSim\nATI1 -> rev 2")},
        // SIM: SMS used, total, free; book used, total, free; lengths.
        {"Panel1", QStringLiteral("3")},
        {"Panel2", QStringLiteral("20")},
        {"Panel3", QStringLiteral("17")},
        {"Panel4", QStringLiteral("11")},
        {"Panel5", QStringLiteral("250")},
        {"Panel6", QStringLiteral("239")},
        {"Panel8", QStringLiteral("40")},
        {"Panel7", QStringLiteral("14")},
        // Phone.
        {"Panel14", QStringLiteral("7")},
        {"Panel13", QStringLiteral("45")},
        {"Panel12", QStringLiteral("38")},
        {"Panel15", QStringLiteral("13")},
        {"Panel16", QStringLiteral("500")},
        {"Panel11", QStringLiteral("487")},
        {"Panel10", QStringLiteral("42")},
        {"Panel9", QStringLiteral("21")},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.control);
        EXPECT_EQ(Shown(dialog, e.control), e.text);
    }
}

// A free count is total minus used, whatever the device reported.
struct FreeCase {
    // Also becomes part of the test's name, so it must be unique and hold only characters
    // GoogleTest accepts there, such as letters and digits.
    const char* name;
    int32_t total;
    int32_t used;
    const char* shown;
};

// GoogleTest finds this by argument type; without it a failure would print the raw bytes of the
// struct.
void PrintTo(const FreeCase& c, std::ostream* os) {
    *os << c.name;
}

class PhoneInfoFree : public testing::TestWithParam<FreeCase> {};

TEST_P(PhoneInfoFree, IsTheDifferenceWithItsSign) {
    const FreeCase& c = GetParam();
    TPhone phone;
    // The four memories get the same pair, so one expected text serves the four panels; mix-ups
    // between memories are left to the field test above.
    phone.SIMSmsTotal = phone.SIMBookTotal = phone.PhoneSmsTotal = phone.PhoneBookTotal = c.total;
    phone.SIMSmsUsed = phone.SIMBookUsed = phone.PhoneSmsUsed = phone.PhoneBookUsed = c.used;
    PhoneInfoDialog dialog;
    dialog.FillPhoneInfo(phone);
    for (const char* panel : {"Panel3", "Panel6", "Panel12", "Panel11"})
        EXPECT_EQ(Shown(dialog, panel), QString::fromLatin1(c.shown)) << panel;
}

// What counts as unknown depends on the sign of the inputs, not of the result: 3 - 10 shows -7,
// while a total of -44 gives n/a.
INSTANTIATE_TEST_SUITE_P(Figures, PhoneInfoFree,
                         testing::Values(FreeCase{"SomeUsed", 20, 3, "17"},
                                         FreeCase{"Full", 20, 20, "0"},
                                         FreeCase{"MoreUsedThanTotal", 3, 10, "-7"},
                                         // Marker values of figures the device did not deliver.
                                         FreeCase{"MissingTotal", -44, 2, "n/a"},
                                         FreeCase{"MissingUsed", 20, -55, "n/a"},
                                         // Far apart: the difference does not wrap around.
                                         FreeCase{"Extremes", INT32_MAX, 0, "2147483647"}),
                         [](const auto& test) { return std::string(test.param.name); });

// Readable as the window's gauges are: a percent, "n/a" for what is unknown
// (a marker figure of the device too); Esc closes it as any dialog.
TEST(PhoneInfoDialog, ShowsGaugesAndMarkersReadablyAndClosesWithEscape) {
    PhoneInfoDialog dialog;
    TPhone phone = SampleRecord();
    phone.PhoneNumberLength = -44;
    phone.SIMBookTotal = -55;
    dialog.ShowPhoneInfo(phone);
    EXPECT_EQ(Shown(dialog, "Panel10"), QStringLiteral("n/a"));
    EXPECT_EQ(Shown(dialog, "Panel5"), QStringLiteral("n/a"));
    // The used count is still 11, but without a total there is nothing to subtract it from.
    EXPECT_EQ(Shown(dialog, "Panel6"), QStringLiteral("n/a")) << "free of an unknown total";
    // The gauges are judged separately: -1 stands for unknown, while 0 is a real reading and shows
    // as 0%.
    const struct {
        int signal, battery;
        const char* shownSignal;
        const char* shownBattery;
    } rows[] = {{-1, -1, "n/a", "n/a"}, {0, 100, "0%", "100%"}, {57, -1, "57%", "n/a"}};
    for (const auto& row : rows) {
        dialog.ShowGauges(row.signal, row.battery);
        EXPECT_EQ(Shown(dialog, "lblSignal"), QString::fromLatin1(row.shownSignal));
        EXPECT_EQ(Shown(dialog, "lblBattery"), QString::fromLatin1(row.shownBattery));
    }
    // Without this check the last one would also pass for a window that was never shown.
    ASSERT_TRUE(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(PhoneInfoDialog, ShowingRefillsAndBringsTheOpenDialogUp) {
    PhoneInfoDialog dialog;
    dialog.ShowPhoneInfo(SampleRecord());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    TPhone second;
    second.Model = "Other";
    second.SIMSmsTotal = 5;
    // Minimised first, so that the second call has to restore the window and not just refill it.
    dialog.showMinimized();
    dialog.ShowPhoneInfo(second);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.isMinimized());
    // The second record leaves these fields unset, so the first one's contents must be gone:
    // Panel16 showed 500 and goes back to 0.
    EXPECT_EQ(Shown(dialog, "Edit1"), QString());
    EXPECT_EQ(Shown(dialog, "Edit3"), QStringLiteral("Other"));
    EXPECT_EQ(Shown(dialog, "Memo1"), QString());
    EXPECT_EQ(Shown(dialog, "Memo2"), QString());
    EXPECT_EQ(Shown(dialog, "Panel2"), QStringLiteral("5"));
    EXPECT_EQ(Shown(dialog, "Panel16"), QStringLiteral("0"));
}

} // namespace
} // namespace celloblip
