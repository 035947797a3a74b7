// The windows laid out on a 1366x768 screen; ctest runs these at the
// default size, at QT_SCALE_FACTOR=2 and with a 144-dpi font.
#include "layout_check.h"
#include "phone_info_dialog.h"
#include "settings_dialog.h"
#include "window_fixture.h"

#include <QDialog>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

namespace celloblip::test {
namespace {

// Puts each fault on an indented line of its own, so a failure with several faults stays readable.
// An empty list gives an empty text.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "\n  " + line;
    return text;
}

void ExpectLaidOut(const QWidget& window) {
    // Layout changes wait in the event queue. Measured before they settle, the window would still
    // have its old geometry.
    SettleLayouts();
    EXPECT_TRUE(InsideScreen(window))
        << window.objectName().toStdString() << " at " << window.frameGeometry().x() << ","
        << window.frameGeometry().y() << " " << window.frameGeometry().width() << "x"
        << window.frameGeometry().height() << " leaves the screen";
    // Runs even if the window leaves the screen, so one failure reports both kinds of fault.
    const auto faults = LayoutFaults(window);
    EXPECT_TRUE(faults.empty()) << window.objectName().toStdString() << Joined(faults);
}

// A button the operator must reach lies on the screen.
void ExpectOnScreen(const QWidget& button) {
    // The button's position is relative to its parent, so it is mapped to screen coordinates
    // first. The whole rectangle has to lie inside, not just a corner.
    const QRect global(button.mapToGlobal(QPoint(0, 0)), button.size());
    EXPECT_TRUE(button.isVisible()) << button.objectName().toStdString();
    EXPECT_TRUE(button.screen()->availableGeometry().contains(global))
        << button.objectName().toStdString() << " is off the screen";
}

// The window scrolls only where the screen is too small for what it shows.
void ExpectScrollOnlyWithoutRoom(const MainWindow& form) {
    const auto* scroll = form.findChild<QScrollArea*>(QStringLiteral("scrollForm1"));
    ASSERT_NE(scroll, nullptr);
    const QSize needed = scroll->widget()->minimumSizeHint();
    // Room is the screen less everything the window puts around the viewport. On 1366x768, a
    // window of 800x600 with a viewport of 780x520 spends 20x80, which leaves 1346x688.
    const QSize room = form.screen()->availableGeometry().size() -
                       (form.frameGeometry().size() - scroll->viewport()->size());
    // Width and height are judged apart, and in one direction only: where the contents do not fit,
    // a scroll bar is allowed but not demanded.
    if (needed.width() <= room.width()) {
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    }
    if (needed.height() <= room.height()) {
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    }
}

class LayoutTest : public WindowTest {};

TEST_F(LayoutTest, EveryTabOfTheMainWindowFitsTheScreen) {
    MainWindow& form = Open();
    for (const char* module : {"cbxCello2", "cbxCello3"})
        Click(module);
    form.show();
    auto* tabs = Child<QTabWidget>("pgc1");
    for (int tab = 0; tab < tabs->count(); ++tab) {
        if (!tabs->isTabVisible(tab)) continue;
        SCOPED_TRACE(tabs->tabText(tab).toStdString());
        // Each tab is made current before it is measured, since the pages behind it are not shown.
        tabs->setCurrentIndex(tab);
        ExpectLaidOut(form);
        ExpectScrollOnlyWithoutRoom(form);
        ExpectOnScreen(*Child<QWidget>("StatusBar1"));
    }
}

TEST_F(LayoutTest, SettingsDialogWithEveryFieldBadKeepsItsButtonsAndMessages) {
    MainWindow& form = Open();
    SettingsDialog* dialog = form.ShowSettings();
    // Bad for every kind of text field, and long enough to wrap.
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
        edit->setText(QStringLiteral("zła wartość"));
    // The failed save brings up the messages, so the dialog is measured when it needs the most
    // space.
    EXPECT_FALSE(dialog->Save());
    ExpectLaidOut(*dialog);
    ExpectOnScreen(*dialog->findChild<QWidget*>(QStringLiteral("btnSaveSettings")));
    ExpectOnScreen(*dialog->findChild<QWidget*>(QStringLiteral("btnCloseSettings")));
}

TEST_F(LayoutTest, DeviceFrameAndItsSimDialogWithEveryFieldBad) {
    MainWindow& form = Open();
    form.show();
    // Tab 1 has to bring up a device frame; without one there is no SIM dialog to open.
    Child<QTabWidget>("pgc1")->setCurrentIndex(1);
    ASSERT_NE(form.CurrentFrame(), nullptr);
    ExpectLaidOut(form);
    Click("BitBtn6");
    auto* sim = Child<QDialog>("SimSettings");
    ASSERT_NE(sim, nullptr);
    for (const char* field : {"edPin", "edUssd", "edDailyLimit", "edMonthlyLimit"})
        Child<QLineEdit>(field)->setText(QStringLiteral("zła wartość"));
    // Saving bad values shows the problem text, and the button pressed must still be within reach
    // afterwards.
    Click("BitBtn7");
    ExpectLaidOut(*sim);
    ExpectOnScreen(*Child<QWidget>("BitBtn7"));
}

TEST_F(LayoutTest, PhoneInformationDialog) {
    PhoneInfoDialog dialog;
    TPhone phone;
    phone.Manufacturer = "CelloSim";
    // A long model name and a revision of two lines, to strain the width and the height of the
    // dialog.
    phone.Model = "CS-900 GSM 900/1800 with a long model name";
    phone.Revision = "CS900_11.05.2\r\nbuild 2024-05-12";
    phone.IMEI = "356938035643809";
    phone.AddOnInfo = "ATI0 -> CelloSim CS-900\r\nATI1 -> CS900_11.05.2\r\n";
    dialog.ShowPhoneInfo(phone);
    for (int tab = 0; tab < 2; ++tab) {
        dialog.findChild<QTabWidget*>(QStringLiteral("pgcPhoneInfo"))->setCurrentIndex(tab);
        ExpectLaidOut(dialog);
    }
}

} // namespace
} // namespace celloblip::test
