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
class QToolButton;

namespace celloblip {

/// One row of the dialog: a stored setting and its caption; what it may hold
/// (and so its field: a drop-down, a check box or a text) is the table's.
struct EditableSetting {
    SettingKey key;
    const char* caption;   // UTF-8
    const char* hint = ""; // UTF-8, shown in the empty field
};

/// Every setting the dialog edits; a later setting is one more row here.
extern const std::vector<EditableSetting> kEditableSettings;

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
    QToolButton* TestButton(QLineEdit* url, QLabel* said, const char* name);
    static QString ValueOf(const Row& row);
    std::vector<Row> rows_;
    QLabel* result_ = nullptr;
};

} // namespace celloblip
