/*
 * Builds a scrolling form from the kEditableSettings table, fills it from the settings store and
 * writes it back once the whole form passes its checks. The constructor makes one Row per table
 * entry, choosing the control by the setting's kind, then calls Load and FitToScreen. Load, Save
 * and the lookups by name all walk rows_ and find out what a control is with qobject_cast. The
 * label under a field is shared: Save puts its complaint there and the script test its answer, so
 * the later one replaces the earlier.
 */
#include "settings_dialog.h"

#include "cp1250.h"
#include "qt_text.h"
#include "script_probe.h"
#include "settings_store.h"
#include "settings_values.h"
#include "window_tools.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace celloblip {

// The order here is the order on screen, and the section headings depend on it. Rows keep pointers
// to these entries, so the table has to stay unchanged while a dialog exists. A hint is used by
// text fields alone.
const std::vector<EditableSetting> kEditableSettings = {
    {"time_servers", "Serwery czasu (SNTP):", "np. pool.ntp.org; time.example.com"},
    {"time_script", "Skrypt czasu (HTTP):", "puste: bez skryptu czasu"},
    {"http_timeout_s", "Limit czasu skryptów [s]:", "30"},
    {"list_poll_s", "Lista SMS co [s]:", "10"},
    {"list_slow_poll_s", "Lista SMS po trzech błędach co [s]:", "60"},
    {"list_max_lines",
     "Lista SMS: najwięcej nowych SMS z odpowiedzi:", "1000; reszta przy następnym pytaniu"},
    {"list_max_bytes", "Lista SMS: najdłuższa odpowiedź [B]:", "4194304"},
    {"list_ttl_s", "Lista SMS: ważność SMS [s]:", "0: bez limitu"},
    {"forward_charset", "Kodowanie tekstów do skryptów:"},
    {"report_script", "Skrypt wyników wysyłki:", "puste: bez raportów wysyłki"},
    {"webhook_url", "Webhook zdarzeń (POST JSON):", "puste: bez webhooka"},
    {"webhook_events", "Webhook: typy zdarzeń:", "puste: wszystkie; np. sms.received call.missed"},
    {"delivery_reports", "Raporty doręczenia"},
    {"max_parts", "Najwięcej części SMS:", "10"},
    {"outbox_keep_days", "Skrzynka nadawcza: czekaj [dni]:", "7"},
    {"request_ids", "Identyfikator msgid w zapytaniach"},
    {"extra_ports", "Dodatkowe porty:", "np. /dev/rfcomm0; /dev/serial/by-id/..."},
    {"modem_log", "Plik logu modemów:", "puste: bez logu modemów"},
    {"status_listen",
     "Punkt stanu (adres:port):", "puste: wyłączony; np. 127.0.0.1:8089 (od następnego startu)"},
    {"api_token", "Token API wysyłki SMS:", "puste: bez API (POST /sms); od następnego startu"},
    {"request_secret", "Klucz podpisu żądań:", "puste: żądania do skryptów bez podpisu"},
    {"radio_reset_after_s", "Reset radia po braku sieci [s]:", "60; 0: nigdy"},
    {"reset_with_reboot", "Reset radia z restartem modemu (AT+CFUN=1,1)"},
    {"failover_after_s", "Przenieś SMS z niedziałającego modemu po [s]:", "0: nigdy"},
    {"device0_policy", "SMS na dowolny modem:"},
    {"ussd_interval_h", "Sprawdzanie salda (USSD) co [h]:", "24"},
    {"ussd_script", "Skrypt odpowiedzi USSD:", "puste: odpowiedzi tylko w logu"},
    {"notify_devices", "Powiadomienia o awarii i powrocie modemów"},
};

namespace {

// The fields in groups of one topic each, so a long list reads in parts:
// the title over the first field of each.
const struct {
    // Has to equal a key of kEditableSettings, or the heading does not appear; moving rows in that
    // table may mean another first key here.
    const char* firstKey;
    const char* title; // UTF-8
} kSections[] = {
    {"time_servers", "Czas"},
    {"http_timeout_s", "Skrypty"},
    {"extra_ports", "Modemy"},
    {"status_listen", "Punkt stanu i API"},
    {"radio_reset_after_s", "Nadzór i przenoszenie SMS"},
    {"ussd_interval_h", "Saldo i powiadomienia"},
};

// Compares the characters, not the pointers. "time_servers" gives "Czas", while "time_script"
// gives nullptr and so stays under the heading already placed.
const char* SectionStartingAt(std::string_view key) {
    for (const auto& section : kSections)
        if (key == section.firstKey) return section.title;
    return nullptr;
}

} // namespace

// "Testuj" beside a script URL: one request to the URL as typed; its status
// and first line show under the field, green when the script answered.
QToolButton* SettingsDialog::TestButton(QLineEdit* url, QLabel* said, const char* name) {
    // The button shares the field's parent, so it is destroyed along with the field it reads.
    auto* test = new QToolButton(url->parentWidget());
    test->setObjectName(QString::fromLatin1(name));
    test->setText(QStringLiteral("Testuj"));
    connect(test, &QToolButton::clicked, this, [url, said] {
        said->setStyleSheet(QStringLiteral("color: gray;"));
        said->setText(QStringLiteral("wysyłam..."));
        said->show();
        // The URL is tested as typed, without being saved first, but the timeout comes from the
        // store: a new timeout typed in this dialog counts only after a save.
        ScriptProbe::Start(FromQt(url->text().trimmed()),
                           std::chrono::seconds(ReadSettingNumber(settings_keys::kHttpTimeout)),
                           [said = QPointer<QLabel>(said)](bool ok, const std::string& text) {
                               // The answer can arrive after the dialog is gone; the QPointer is
                               // then null and the answer is dropped.
                               if (!said) return;
                               said->setStyleSheet(ok ? QStringLiteral("color: green;")
                                                      : QStringLiteral("color: #b00000;"));
                               // This does not show the label again: if the URL was edited while
                               // the test ran, the edit hid the label and the late answer stays
                               // out of sight.
                               said->setText(QString::fromStdString(text));
                           });
    });
    return test;
}

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("Ustawienia"));
    auto* layout = new QVBoxLayout(this);
    // The fields scroll; the result line and the buttons below them stay in
    // view whatever the screen and however many messages the fields show.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrollSettings"));
    // Lets the body follow the width of the view, so the fields grow with the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With no sideways scrolling, a body wider than the view would be cut off; FitToScreen
    // therefore adds room for the vertical bar.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    auto* form = new QFormLayout(body);
    form->setContentsMargins(0, 0, 0, 0);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    for (const EditableSetting& setting : kEditableSettings) {
        const QString name = QString::fromLatin1(setting.key.Name());
        if (const char* title = SectionStartingAt(setting.key.Name())) {
            auto* heading = new QLabel(QString::fromUtf8(title), body);
            heading->setObjectName(QStringLiteral("section_") + name);
            QFont bold = heading->font();
            bold.setBold(true);
            heading->setFont(bold);
            form->addRow(heading);
        }
        QWidget* field = nullptr;
        QString caption = QString::fromUtf8(setting.caption);
        // The definition's kind picks the control here and the extra button further down.
        const SettingDef& def = setting.key.Def();
        if (def.kind == SettingKind::Choice) {
            auto* box = new QComboBox(body);
            box->setObjectName(QStringLiteral("cb_") + name);
            // Choices are one text split at "|", so "a|b" gives two entries. The entry's text is
            // itself the stored value, as ValueOf returns it unchanged.
            box->addItems(QString::fromLatin1(def.choices).split(QLatin1Char('|')));
            field = box;
        } else if (def.kind == SettingKind::Flag) {
            // The box carries its own caption, like the window's check boxes.
            auto* box = new QCheckBox(caption, body);
            box->setObjectName(QStringLiteral("chk_") + name);
            // Emptied so that the form does not repeat the caption beside the box.
            caption.clear();
            field = box;
        } else {
            // Url and Secret settings land here too, which is what makes the static_cast to
            // QLineEdit below valid for them.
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
        // A hidden label takes no room in the layout, so rows stay tight until there is something
        // to say.
        problem->hide();
        auto* cell = new QVBoxLayout;
        cell->setSpacing(1);
        if (def.kind == SettingKind::Url) {
            auto* url = new QHBoxLayout;
            url->addWidget(field, 1);
            // The problem label doubles as the place for the test's answer. The temporary name
            // lives until the call returns, and TestButton copies it into a QString.
            url->addWidget(TestButton(static_cast<QLineEdit*>(field), problem,
                                      ("test_" + std::string(def.name)).c_str()));
            cell->addLayout(url);
        } else if (def.kind == SettingKind::Secret) {
            auto* secret = new QHBoxLayout;
            secret->addWidget(field, 1);
            secret->addWidget(SecretToggle(static_cast<QLineEdit*>(field),
                                           ("show_" + std::string(def.name)).c_str()));
            cell->addLayout(secret);
        } else {
            cell->addWidget(field);
        }
        cell->addWidget(problem);
        form->addRow(caption, cell);
        // Points into the global table, not at a copy; the controls belong to the dialog's
        // widgets, so a Row owns nothing.
        rows_.push_back({&setting, field, problem});
        // A message goes as soon as the text it was about changes.
        if (auto* edit = qobject_cast<QLineEdit*>(field))
            connect(edit, &QLineEdit::textEdited, problem, &QLabel::hide);
    }
    // Done after the body has its layout and rows, as QScrollArea requires; the scroll area owns
    // the body from here on.
    scroll->setWidget(body);
    // The stretch of 1 gives spare height to the fields, not to the result line or the buttons.
    layout->addWidget(scroll, 1);
    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("lblSettingsResult"));
    layout->addWidget(result_);
    auto* buttons = new QDialogButtonBox(this);
    auto* save = buttons->addButton(QStringLiteral("Zapisz"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("btnSaveSettings"));
    auto* close = buttons->addButton(QStringLiteral("Zamknij"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("btnCloseSettings"));
    // Saving leaves the dialog open, so that the result line and the marked fields can be read.
    connect(save, &QPushButton::clicked, this, [this] { Save(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    Load();
    // Comes last because it measures the finished layout.
    FitToScreen();
}

// Every field in view where the screen has room; scrolling where not.
void SettingsDialog::FitToScreen() {
    // Found by its object name, which has to match the one set in the constructor.
    auto* scroll = findChild<QScrollArea*>(QStringLiteral("scrollSettings"));
    const QSize body = scroll->widget()->sizeHint();
    const int scrollBar = scroll->verticalScrollBar()->sizeHint().width();
    // What the window needs besides the scroll area: margins, result line and buttons. With a
    // window hint of 400x300 and a scroll hint of 380x240 this is 20x60.
    const QSize around = sizeHint() - scroll->sizeHint();
    // Continuing with those numbers, a body of 600x900 and a bar of 15 give 635x960.
    QSize wanted(body.width() + scrollBar + around.width(), body.height() + around.height());
    if (const QScreen* screen = this->screen()) {
        // A margin for the window's frame, which is known only once shown.
        const QSize room = screen->availableGeometry().size() - QSize(16, 48);
        // Each dimension is limited by itself: with 1366x768 available the room is 1350x720, so
        // 635x960 becomes 635x720 and the fields scroll.
        wanted = wanted.boundedTo(room);
    }
    resize(wanted);
}

// Text fields get the stored text as it is, so a bad value can be seen and corrected. For a
// drop-down, a value that is not among the entries makes findText return -1, which std::max turns
// into 0, the first entry.
void SettingsDialog::Load() {
    for (const Row& row : rows_) {
        const QString value = ToQt(ReadSetting(row.setting->key));
        if (auto* edit = qobject_cast<QLineEdit*>(row.field)) {
            edit->setText(value);
            edit->setCursorPosition(0); // a long list shows its beginning
        } else if (auto* box = qobject_cast<QComboBox*>(row.field)) {
            // A drop-down or a check box cannot show a bad value: it shows
            // the one the gateway takes for it.
            box->setCurrentIndex(
                std::max(0, box->findText(ToQt(ReadSettingValue(row.setting->key)))));
        } else if (auto* flag = qobject_cast<QCheckBox*>(row.field)) {
            flag->setChecked(ReadSettingFlag(row.setting->key));
        }
        // Needed here because setText does not emit textEdited, the signal that otherwise hides
        // the message.
        row.problem->hide();
        MarkBad(row.field, false);
    }
    result_->clear();
}

// Gives the control's content as the text to check and store: a flag becomes "1" or "0", a text
// comes untrimmed. The last line relies on a row holding one of just three control types.
QString SettingsDialog::ValueOf(const Row& row) {
    if (auto* box = qobject_cast<QComboBox*>(row.field)) return box->currentText();
    if (auto* flag = qobject_cast<QCheckBox*>(row.field))
        return flag->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    return qobject_cast<QLineEdit*>(row.field)->text();
}

// Works in two passes: the first checks all rows and the second stores them. A single pass would
// leave the earlier rows stored when a later one turns out bad.
bool SettingsDialog::Save() {
    bool good = true;
    for (const Row& row : rows_) {
        const std::string problem =
            SettingProblem(row.setting->key.Def(), ValueOf(row).toStdString());
        // The colour is set again because a script test may have left this label gray or green.
        row.problem->setStyleSheet(QStringLiteral("color: #b00000;"));
        row.problem->setText(QString::fromStdString(problem));
        row.problem->setVisible(!problem.empty());
        MarkBad(row.field, !problem.empty());
        // Does not stop at the first bad field, so one attempt marks all of them.
        good = good && problem.empty();
    }
    if (!good) {
        result_->setStyleSheet(QStringLiteral("color: #b00000;"));
        result_->setText(QStringLiteral("Popraw zaznaczone pola - nic nie zapisano."));
        return false;
    }
    for (const Row& row : rows_) {
        const std::string value = FromQt(ValueOf(row).trimmed());
        // A field left blank, or holding only spaces, clears the setting instead of writing an
        // empty text. Flags do not take this path, since they give "1" or "0".
        if (value.empty())
            ClearSetting(row.setting->key);
        else
            WriteSetting(row.setting->key, value);
    }
    result_->setStyleSheet(QStringLiteral("color: green;"));
    result_->setText(QStringLiteral("Zapisano."));
    // Called after the last write, so whoever listens reads the complete new set; it may be left
    // unset.
    if (OnSaved) OnSaved();
    return true;
}

// The pointer stays valid for the dialog's lifetime, because rows_ grows only in the constructor.
// An unknown name gives nullptr, which the four lookups below pass on.
const SettingsDialog::Row* SettingsDialog::RowOf(const std::string& name) const {
    for (const Row& row : rows_)
        if (name == row.setting->key.Name()) return &row;
    return nullptr;
}

QLineEdit* SettingsDialog::Field(const std::string& name) const {
    const Row* row = RowOf(name);
    // The cast gives nullptr when the setting exists but has another kind of control, so a caller
    // cannot tell that from an unknown name.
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
    // Needs no cast: a row has this label whatever its control is.
    return row ? row->problem : nullptr;
}

} // namespace celloblip
