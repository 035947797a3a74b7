#pragma once

#include "cp1250.h"
#include "oxgsm_types.h"

#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

namespace celloblip::test {

/// The text a named control of a window shows: an edit's text, a text box's
/// lines joined by "\n", a panel's caption; "<missing>" when there is none.
inline QString Shown(const QWidget& window, const std::string& control) {
    const QString name = QString::fromStdString(control);
    if (const auto* edit = window.findChild<QLineEdit*>(name)) return edit->text();
    if (const auto* memo = window.findChild<QTextEdit*>(name)) return memo->toPlainText();
    if (const auto* label = window.findChild<QLabel*>(name)) return label->text();
    return QStringLiteral("<missing>");
}

/// What the phone information dialog shows for a record, control by control.
inline std::vector<std::pair<std::string, QString>> ExpectedView(const TPhone& phone) {
    const auto text = [](const std::string& value) {
        return QString::fromStdU16String(Cp1250ToUtf16(value));
    };
    const auto lines = [&](const std::string& value) {
        QString shown = text(value);
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        while (shown.endsWith(QLatin1Char('\n')))
            shown.chop(1);
        return shown;
    };
    // A negative figure is the marker of one the device did not give.
    const auto number = [](long long value) {
        return value < 0 ? QStringLiteral("n/a") : QString::number(value);
    };
    const auto free = [&](int32_t total, int32_t used) {
        return total < 0 || used < 0 ? QStringLiteral("n/a")
                                     : QString::number(static_cast<long long>(total) - used);
    };
    return {
        {"Edit1", text(phone.Manufacturer)},
        {"Edit3", text(phone.Model)},
        {"Memo1", lines(phone.Revision)},
        {"Edit4", text(phone.IMEI)},
        {"Memo2", lines(phone.AddOnInfo)},
        {"Panel1", number(phone.SIMSmsUsed)},
        {"Panel2", number(phone.SIMSmsTotal)},
        {"Panel3", free(phone.SIMSmsTotal, phone.SIMSmsUsed)},
        {"Panel4", number(phone.SIMBookUsed)},
        {"Panel5", number(phone.SIMBookTotal)},
        {"Panel6", free(phone.SIMBookTotal, phone.SIMBookUsed)},
        {"Panel8", number(phone.SIMNumberLength)},
        {"Panel7", number(phone.SIMTextLength)},
        {"Panel14", number(phone.PhoneSmsUsed)},
        {"Panel13", number(phone.PhoneSmsTotal)},
        {"Panel12", free(phone.PhoneSmsTotal, phone.PhoneSmsUsed)},
        {"Panel15", number(phone.PhoneBookUsed)},
        {"Panel16", number(phone.PhoneBookTotal)},
        {"Panel11", free(phone.PhoneBookTotal, phone.PhoneBookUsed)},
        {"Panel10", number(phone.PhoneNumberLength)},
        {"Panel9", number(phone.PhoneTextLength)},
    };
}

} // namespace celloblip::test
