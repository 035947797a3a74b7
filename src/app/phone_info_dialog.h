#pragma once

#include "oxgsm_types.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QTabWidget;
class QTextEdit;

namespace celloblip {

/// The phone information dialog: what a connected device told about itself
/// at its connection set-up (identity on "Main", SIM and phone memory figures
/// on "Memory"). A top-level, non-modal window with no logic of its own: it
/// is created hidden once and refilled every time a settings frame's
/// "Phone INFO" shows it.
///
/// Controls carry their object names (Edit1, Edit3, Edit4, Memo1, Memo2,
/// Panel1..Panel16, pgcPhoneInfo, lblSignal, lblBattery) so tests and tools
/// can find them. A figure the device did not give (its marker, a negative
/// number) shows as "n/a"; Esc closes the dialog.
class PhoneInfoDialog : public QWidget {
    Q_OBJECT

public:
    /// A parent, when given, only ties the dialog's lifetime to it: the
    /// dialog stays a window of its own.
    explicit PhoneInfoDialog(QWidget* parent = nullptr);

    /// Replaces every value with the record's: texts, the lines of the
    /// version and add-on texts, the memory figures and the free counts
    /// (total minus used, negative when the device reports more used than
    /// total). Record texts are code page 1250.
    void FillPhoneInfo(const TPhone& phone);

    /// Fills the dialog and shows it without blocking; an open dialog is
    /// brought to the front. Centred on the screen when first shown.
    void ShowPhoneInfo(const TPhone& phone);

    /// Signal and battery in percent as the window's gauges show them; a
    /// negative figure is unknown ("n/a").
    void ShowGauges(int signal, int battery);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* CreateMainTab();
    QWidget* CreateMemoryTab();

    QTabWidget* tabs_ = nullptr;
    bool centred_ = false;
};

} // namespace celloblip
