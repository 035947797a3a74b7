#include "settings_dialog.h"

#include "cp1250.h"
#include "listen_address.h"
#include "qt_text.h"
#include "settings_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace celloblip {

const std::vector<EditableSetting> kEditableSettings = {
    {"time_servers", "Serwery czasu (SNTP):", SettingCheck::HostList, 0, 0,
     "np. pool.ntp.org; time.example.com"},
    {"time_script", "Skrypt czasu (HTTP):", SettingCheck::UrlOrEmpty, 0, 0,
     "puste: bez skryptu czasu"},
    {"http_timeout_s", "Limit czasu skryptów [s]:", SettingCheck::WholeNumber, 1, 300, "30"},
    {"list_poll_s", "Lista SMS co [s]:", SettingCheck::WholeNumber, 1, 600, "10"},
    {"forward_charset", "Kodowanie tekstów do skryptów:", SettingCheck::Choice, 0, 0, "",
     "cp1250|utf-8"},
    {"report_script", "Skrypt wyników wysyłki:", SettingCheck::UrlOrEmpty, 0, 0,
     "puste: bez raportów wysyłki"},
    {"delivery_reports", "Raporty doręczenia", SettingCheck::Flag},
    {"max_parts", "Najwięcej części SMS:", SettingCheck::WholeNumber, 1, 255, "10"},
    {"outbox_keep_days", "Skrzynka nadawcza: czekaj [dni]:", SettingCheck::WholeNumber, 1, 365,
     "7"},
    {"request_ids", "Identyfikator msgid w zapytaniach", SettingCheck::Flag},
    {"extra_ports", "Dodatkowe porty:", SettingCheck::PathList, 0, 0,
     "np. /dev/rfcomm0; /dev/serial/by-id/..."},
    {"modem_log", "Plik logu modemów:", SettingCheck::FileOrEmpty, 0, 0, "puste: bez logu modemów"},
    {"status_listen", "Punkt stanu (adres:port):", SettingCheck::ListenOrEmpty, 0, 0,
     "puste: wyłączony; np. 127.0.0.1:8089 (od następnego startu)"},
    {"api_token", "Token API wysyłki SMS:", SettingCheck::SecretOrEmpty, 0, 0,
     "puste: bez API (POST /sms); od następnego startu"},
    {"request_secret", "Klucz podpisu żądań:", SettingCheck::SecretOrEmpty, 0, 0,
     "puste: żądania do skryptów bez podpisu"},
    {"radio_reset_after_s", "Reset radia po braku sieci [s]:", SettingCheck::WholeNumber, 10, 3600,
     "60"},
    {"reset_with_reboot", "Reset radia z restartem modemu (AT+CFUN=1,1)", SettingCheck::Flag},
    {"failover_after_s", "Przenieś SMS z niedziałającego modemu po [s]:", SettingCheck::WholeNumber,
     0, 86400, "0: nigdy"},
    {"device0_policy", "SMS na dowolny modem:", SettingCheck::Choice, 0, 0, "", "first|spread"},
    {"ussd_interval_h", "Sprawdzanie salda (USSD) co [h]:", SettingCheck::WholeNumber, 1, 720,
     "24"},
    {"ussd_script", "Skrypt odpowiedzi USSD:", SettingCheck::UrlOrEmpty, 0, 0,
     "puste: odpowiedzi tylko w logu"},
};

namespace {

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    for (const QString& item : QString::fromStdString(text).split(QLatin1Char(';')))
        if (!item.trimmed().isEmpty()) items.push_back(item.trimmed().toStdString());
    return items;
}

bool IsHostName(const std::string& host) {
    if (host.size() > 253) return false;
    for (const char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
              c == '[' || c == ']'))
            return false;
    return true;
}

} // namespace

std::string CheckSettingValue(const EditableSetting& setting, const std::string& value) {
    const std::string text = QString::fromStdString(value).trimmed().toStdString();
    switch (setting.check) {
    case SettingCheck::HostList: {
        const auto hosts = SplitList(text);
        if (hosts.empty()) return "Podaj co najmniej jeden serwer czasu.";
        for (const std::string& host : hosts)
            if (!IsHostName(host)) return "To nie jest nazwa ani adres serwera: " + host;
        return {};
    }
    case SettingCheck::UrlOrEmpty: {
        if (text.empty()) return {};
        // Each fault named: a script without its scheme would be guessed as
        // plain http, sending the key and the texts unencrypted.
        if (!QString::fromStdString(text).contains(QLatin1String("://")))
            return "Podaj pełny adres ze schematem https:// albo http://, np. "
                   "https://www.example.com/czas.php";
        const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            return "Podaj pełny adres: skrypt działa tylko przez https:// albo http://";
        if (!url.isValid() || url.host().isEmpty())
            return "Podaj pełny adres z nazwą serwera, np. https://www.example.com/czas.php";
        return {};
    }
    case SettingCheck::Choice:
        for (const QString& choice : QString::fromLatin1(setting.choices).split(QLatin1Char('|')))
            if (choice.toStdString() == text) return {};
        return "Wybierz jedną z wartości: " +
               QString::fromLatin1(setting.choices)
                   .replace(QLatin1Char('|'), QLatin1String(", "))
                   .toStdString() +
               ".";
    case SettingCheck::PinOrEmpty:
        if (text.empty()) return {};
        if (text.size() < 4 || text.size() > 8 ||
            !std::all_of(text.begin(), text.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return "PIN to od 4 do 8 cyfr.";
        return {};
    case SettingCheck::UssdOrEmpty:
        if (text.empty()) return {};
        if (text.back() != '#' || !std::all_of(text.begin(), text.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#';
            }))
            return "Kod USSD to cyfry, * i # na końcu, np. *101#";
        return {};
    case SettingCheck::Flag:
        if (text == "0" || text == "1") return {};
        return "Zaznacz albo odznacz.";
    case SettingCheck::WholeNumber: {
        int number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
            number < setting.min || number > setting.max)
            return "Podaj liczbę od " + std::to_string(setting.min) + " do " +
                   std::to_string(setting.max) + ".";
        return {};
    }
    case SettingCheck::PathList:
        for (const std::string& port : SplitList(text)) {
            const QString name = QString::fromStdString(port);
            const bool comName =
                name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) && name.size() > 3;
            if (!QDir::isAbsolutePath(name) && !comName)
                return "Port to pełna ścieżka urządzenia (np. /dev/ttyUSB0) albo COMn: " + port;
        }
        return {};
    case SettingCheck::ListenOrEmpty: {
        std::string error;
        if (text.empty() || ParseListenAddress(text, &error)) return {};
        return "Podaj adres i port, np. 127.0.0.1:8089 albo [::1]:8089.";
    }
    case SettingCheck::SecretOrEmpty:
        if (text.empty()) return {};
        if (text.size() < 16) return "Co najmniej 16 znaków, żeby nie dało się go zgadnąć.";
        for (const char c : text)
            if (static_cast<unsigned char>(c) <= ' ' || c == 127)
                return "Bez spacji i znaków sterujących.";
        return {};
    case SettingCheck::FileOrEmpty: {
        if (text.empty()) return {};
        const QFileInfo file(QString::fromStdString(text));
        if (!file.isAbsolute())
            return "Podaj pełną ścieżkę pliku, np. /var/log/celloblip-modem.log";
        if (file.isDir()) return "To jest folder; podaj plik w nim.";
        if (!file.dir().exists()) return "Nie ma folderu " + file.dir().path().toStdString();
        return {};
    }
    }
    return {};
}

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("Ustawienia"));
    auto* layout = new QVBoxLayout(this);
    // The fields scroll; the result line and the buttons below them stay in
    // view whatever the screen and however many messages the fields show.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrollSettings"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    auto* form = new QFormLayout(body);
    form->setContentsMargins(0, 0, 0, 0);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    for (const EditableSetting& setting : kEditableSettings) {
        const QString name = QString::fromLatin1(setting.key.Name());
        QWidget* field = nullptr;
        QString caption = QString::fromUtf8(setting.caption);
        if (setting.check == SettingCheck::Choice) {
            auto* box = new QComboBox(body);
            box->setObjectName(QStringLiteral("cb_") + name);
            box->addItems(QString::fromLatin1(setting.choices).split(QLatin1Char('|')));
            field = box;
        } else if (setting.check == SettingCheck::Flag) {
            // The box carries its own caption, like the window's check boxes.
            auto* box = new QCheckBox(caption, body);
            box->setObjectName(QStringLiteral("chk_") + name);
            caption.clear();
            field = box;
        } else {
            auto* edit = new QLineEdit(body);
            edit->setObjectName(QStringLiteral("ed_") + name);
            edit->setPlaceholderText(QString::fromUtf8(setting.hint));
            edit->setMinimumWidth(320);
            field = edit;
        }
        auto* problem = new QLabel(body);
        problem->setObjectName(QStringLiteral("problem_") + name);
        problem->setStyleSheet(QStringLiteral("color: #b00000;"));
        problem->setWordWrap(true);
        problem->hide();
        auto* cell = new QVBoxLayout;
        cell->setSpacing(1);
        cell->addWidget(field);
        cell->addWidget(problem);
        form->addRow(caption, cell);
        rows_.push_back({&setting, field, problem});
        // A message goes as soon as the text it was about changes.
        if (auto* edit = qobject_cast<QLineEdit*>(field))
            connect(edit, &QLineEdit::textEdited, problem, &QLabel::hide);
    }
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("lblSettingsResult"));
    layout->addWidget(result_);
    auto* buttons = new QDialogButtonBox(this);
    auto* save = buttons->addButton(QStringLiteral("Zapisz"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("btnSaveSettings"));
    auto* close = buttons->addButton(QStringLiteral("Zamknij"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("btnCloseSettings"));
    connect(save, &QPushButton::clicked, this, [this] { Save(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    Load();
    FitToScreen();
}

// Every field in view where the screen has room; scrolling where not.
void SettingsDialog::FitToScreen() {
    auto* scroll = findChild<QScrollArea*>(QStringLiteral("scrollSettings"));
    const QSize body = scroll->widget()->sizeHint();
    const int scrollBar = scroll->verticalScrollBar()->sizeHint().width();
    const QSize around = sizeHint() - scroll->sizeHint();
    QSize wanted(body.width() + scrollBar + around.width(), body.height() + around.height());
    if (const QScreen* screen = this->screen()) {
        // A margin for the window's frame, which is known only once shown.
        const QSize room = screen->availableGeometry().size() - QSize(16, 48);
        wanted = wanted.boundedTo(room);
    }
    resize(wanted);
}

void SettingsDialog::Load() {
    for (const Row& row : rows_) {
        const QString value = ToQt(ReadSetting(row.setting->key));
        if (auto* edit = qobject_cast<QLineEdit*>(row.field)) {
            edit->setText(value);
            edit->setCursorPosition(0); // a long list shows its beginning
        } else if (auto* box = qobject_cast<QComboBox*>(row.field)) {
            // A stored value the list lacks reads as the default, as the
            // gateway reads it.
            box->setCurrentIndex(std::max(0, box->findText(value.trimmed().toLower())));
        } else if (auto* flag = qobject_cast<QCheckBox*>(row.field)) {
            flag->setChecked(value.trimmed() == QLatin1String("1"));
        }
        row.problem->hide();
    }
    result_->clear();
}

QString SettingsDialog::ValueOf(const Row& row) {
    if (auto* box = qobject_cast<QComboBox*>(row.field)) return box->currentText();
    if (auto* flag = qobject_cast<QCheckBox*>(row.field))
        return flag->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    return qobject_cast<QLineEdit*>(row.field)->text();
}

bool SettingsDialog::Save() {
    bool good = true;
    for (const Row& row : rows_) {
        const std::string problem = CheckSettingValue(*row.setting, ValueOf(row).toStdString());
        row.problem->setText(QString::fromStdString(problem));
        row.problem->setVisible(!problem.empty());
        good = good && problem.empty();
    }
    if (!good) {
        result_->setStyleSheet(QStringLiteral("color: #b00000;"));
        result_->setText(QStringLiteral("Popraw zaznaczone pola - nic nie zapisano."));
        return false;
    }
    for (const Row& row : rows_) {
        const std::string value = FromQt(ValueOf(row).trimmed());
        if (value.empty())
            ClearSetting(row.setting->key);
        else
            WriteSetting(row.setting->key, value);
    }
    result_->setStyleSheet(QStringLiteral("color: green;"));
    result_->setText(QStringLiteral("Zapisano."));
    if (OnSaved) OnSaved();
    return true;
}

const SettingsDialog::Row* SettingsDialog::RowOf(const std::string& name) const {
    for (const Row& row : rows_)
        if (name == row.setting->key.Name()) return &row;
    return nullptr;
}

QLineEdit* SettingsDialog::Field(const std::string& name) const {
    const Row* row = RowOf(name);
    return row ? qobject_cast<QLineEdit*>(row->field) : nullptr;
}

QComboBox* SettingsDialog::ChoiceBox(const std::string& name) const {
    const Row* row = RowOf(name);
    return row ? qobject_cast<QComboBox*>(row->field) : nullptr;
}

QCheckBox* SettingsDialog::FlagBox(const std::string& name) const {
    const Row* row = RowOf(name);
    return row ? qobject_cast<QCheckBox*>(row->field) : nullptr;
}

QLabel* SettingsDialog::Problem(const std::string& name) const {
    const Row* row = RowOf(name);
    return row ? row->problem : nullptr;
}

} // namespace celloblip
