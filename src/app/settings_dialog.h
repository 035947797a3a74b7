#pragma once

#include "settings_store.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace celloblip {

/// How a value typed into the settings dialog is checked.
enum class SettingCheck {
    HostList,      // ";"-separated host names or addresses, at least one
    UrlOrEmpty,    // an http:// or https:// URL; empty switches it off
    WholeNumber,   // a whole number within [min, max]
    PathList,      // ";"-separated device paths (or COMn names); may be empty
    FileOrEmpty,   // a file in an existing folder; empty switches it off
    ListenOrEmpty, // "address:port" of this machine; empty switches it off
    SecretOrEmpty, // 16 or more visible characters, no blanks; empty: off
    Choice,        // one of `choices`, picked from a drop-down
    Flag,          // "0" or "1", a check box
    PinOrEmpty,    // 4 to 8 digits; empty: none
    UssdOrEmpty,   // digits, "*" and "#", ending with "#"; empty: none
};

/// One row of the dialog: a stored setting, its caption and its check.
struct EditableSetting {
    SettingKey key;
    const char* caption; // UTF-8
    SettingCheck check;
    int min = 0;
    int max = 0;
    const char* hint = ""; // UTF-8, shown in the empty field
    /// Choice: the values offered, "|"-separated, the first the default.
    const char* choices = "";
};

/// Every setting the dialog edits; a later setting is one more row here.
extern const std::vector<EditableSetting> kEditableSettings;

/// What is wrong with `value` for `setting`, in words for the field (UTF-8);
/// empty when the value is good.
std::string CheckSettingValue(const EditableSetting& setting, const std::string& value);

/// The settings that have no place on the window's tabs, each with a check
/// and a message next to a bad field. "Zapisz" stores all of them only when
/// every field is good, so a half-valid set never takes effect.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit SettingsDialog(QWidget* parent = nullptr);

    /// Called after a save, so the program applies the new values.
    std::function<void()> OnSaved;

    /// Reads every field again from the store (bad texts and messages go).
    void Load();
    /// Checks every field; stores them all when each is good. True on save.
    bool Save();

    /// The text field of a setting; nullptr for a drop-down or a check box.
    QLineEdit* Field(const std::string& name) const;
    QComboBox* ChoiceBox(const std::string& name) const;
    QCheckBox* FlagBox(const std::string& name) const;
    QLabel* Problem(const std::string& name) const;

private:
    struct Row {
        const EditableSetting* setting;
        QWidget* field; // QLineEdit, QComboBox (Choice) or QCheckBox (Flag)
        QLabel* problem;
    };
    const Row* RowOf(const std::string& name) const;
    void FitToScreen();
    static QString ValueOf(const Row& row);
    std::vector<Row> rows_;
    QLabel* result_ = nullptr;
};

} // namespace celloblip
