#include "radio_reset_settings.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "settings_values.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace celloblip {
namespace {

void ClearStore() {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("CelloBlip"));
    store.clear();
    store.sync();
}

// Texts a settings file may hold for any setting: each number range's edges
// (and one past them) are added per setting.
std::vector<std::string> Candidates(const SettingDef& def) {
    std::vector<std::string> texts = {"",
                                      " ",
                                      "0",
                                      "1",
                                      "-1",
                                      "5",
                                      "60",
                                      "7200",
                                      "abc",
                                      " 30 ",
                                      "9s",
                                      "utf-8",
                                      "UTF-8",
                                      "spread",
                                      "first",
                                      "cp1250",
                                      "1.5",
                                      "https://example.com/a.php",
                                      "www.example.com/a.php",
                                      "/dev/ttyUSB3;/dev/ttyUSB4",
                                      "127.0.0.1:8089",
                                      "0123456789abcdefXYZ",
                                      "pool.ntp.org",
                                      "/tmp/modem.log"};
    if (def.kind == SettingKind::Number)
        for (const int edge : {def.min - 1, def.min, def.max, def.max + 1})
            texts.push_back(std::to_string(edge));
    return texts;
}

// For every field of the dialog and every candidate text in the file: what
// the dialog saves is what the gateway already took, and a text the dialog
// refuses is one the gateway does not take either (it keeps the default).
TEST(SettingsAgree, WhatTheDialogAcceptsIsWhatTheGatewayTakes) {
    ClearStore();
    SettingsDialog dialog;
    for (const EditableSetting& row : kEditableSettings) {
        const SettingDef& def = row.key.Def();
        for (const std::string& text : Candidates(def)) {
            SCOPED_TRACE(std::string(def.name) + " = '" + text + "'");
            ClearStore();
            if (!text.empty()) WriteSetting(row.key, text);
            const std::string taken = ReadSettingValue(row.key);
            dialog.Load();
            const bool saved = dialog.Save();
            if (saved) {
                EXPECT_EQ(ReadSettingValue(row.key), taken) << "the dialog changed what is used";
                EXPECT_TRUE(SettingProblem(def, ReadSetting(row.key)).empty());
            } else {
                EXPECT_EQ(taken, def.defaultValue) << "the gateway takes what the dialog refuses";
                EXPECT_FALSE(dialog.Problem(def.name)->isHidden());
            }
        }
    }
    ClearStore();
}

// The settings the README and the issue name: values the dialog once
// refused although the gateway took them.
TEST(SettingsAgree, ValuesOnceRefusedByTheDialogAreSaved) {
    const struct {
        const char* name;
        const char* text;
    } rows[] = {{"radio_reset_after_s", "0"},
                {"radio_reset_after_s", "7200"},
                {"failover_after_s", "86400"},
                {"ussd_interval_h", "720"}};
    SettingsDialog dialog;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " = " + row.text);
        ClearStore();
        WriteSetting(SettingKey::FromTable(FindSetting(row.name)), row.text);
        dialog.Load();
        EXPECT_TRUE(dialog.Save());
        EXPECT_EQ(ReadSetting(SettingKey::FromTable(FindSetting(row.name))), row.text);
    }
    ClearStore();
    WriteSetting(settings_keys::kRadioResetAfter, "0");
    EXPECT_EQ(ReadRadioResetSettings().resetAfterSeconds, 0) << "0: never";
    ClearStore();
}

// Every number's default lies in its range, every choice's default is its
// first choice, and each setting of a device exists for all three.
TEST(SettingsAgree, TheTableIsWholeAndItsDefaultsAreGood) {
    for (const SettingDef& def : kSettings) {
        SCOPED_TRACE(def.name);
        EXPECT_EQ(SettingProblem(def, def.defaultValue), "");
        if (def.kind == SettingKind::Choice) {
            EXPECT_EQ(std::string(def.choices).substr(0, std::string(def.defaultValue).size()),
                      def.defaultValue);
        }
        if (IsPerDevice(def)) {
            std::string name = def.name;
            for (const char device : {'1', '2', '3'}) {
                name[5] = device;
                const SettingDef& other = FindSetting(name);
                EXPECT_EQ(other.kind, def.kind) << name;
                EXPECT_STREQ(other.defaultValue, def.defaultValue) << name;
            }
        }
    }
}

} // namespace
} // namespace celloblip
