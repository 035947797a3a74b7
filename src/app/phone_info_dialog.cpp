/*
 * Shows one phone's record in a small window with an identity tab and a memory tab. Two constant
 * tables drive it: each entry pairs a control's object name with a pointer to the TPhone member it
 * shows. The constructor walks the tables to create the controls, and a later fill walks them
 * again, finding each control by its object name instead of keeping a pointer to it. A new figure
 * therefore needs a table entry with a unique name. Signal and battery are not part of the tables
 * and arrive by a separate call.
 */
#include "phone_info_dialog.h"

#include "cp1250.h"
#include "qt_text.h"
#include "text_lines.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

namespace celloblip {

namespace {

// The colours of the dialog, as the desktop class library names them.
const QColor kGreen(0, 128, 0);
const QColor kBlue(0, 0, 255);
const QColor kMaroon(128, 0, 0);
const QColor kIdentityBackground(223, 255, 223);

// One row of the "Main" tab: a label and the control that shows one text of
// the record.
struct IdentityRow {
    // Decoded as UTF-8 when the label is created.
    const char* label;
    bool labelHighlighted; // green and bold
    // Object name of the control. FillPhoneInfo finds the control by it, and CreateMainTab picks
    // the row that carries the gauges by it.
    const char* control;
    bool multiLine; // a scrolling text box that shows the text line by line
    // Read for multi-line rows; a single-line edit gets a fixed bold font instead.
    bool bold;
    std::string TPhone::*field;
};

// The order here is the order of the grid rows, top to bottom.
constexpr IdentityRow kIdentityRows[] = {
    {"Manufacturer:", true, "Edit1", false, true, &TPhone::Manufacturer},
    {"Model:", true, "Edit3", false, true, &TPhone::Model},
    {"Version:", true, "Memo1", true, true, &TPhone::Revision},
    {"IMEI:", true, "Edit4", false, true, &TPhone::IMEI},
    {"Add-On info:", false, "Memo2", true, false, &TPhone::AddOnInfo},
};

// What a memory panel shows; it decides the panel's colour.
enum class TFigure { Used, Total, Free, Length };

// One panel of the "Memory" tab: where it stands and what it shows. A free
// figure is `value` minus `used`; every other figure is `value` itself.
struct MemoryCell {
    // Object name, unique over both groups, because the fill searches the whole dialog and not one
    // group box.
    const char* panel;
    int group;  // 0 SIM, 1 phone
    // The grid row is this plus 1, since the picture and the column headings take grid row 0.
    int row;    // index in kMemoryRows
    int column; // 0 "SMS", 1 "Phones"
    TFigure figure;
    // Pointer to the TPhone member, so one table serves any record passed in.
    int32_t TPhone::*value;
    // Null except for a free figure; CellText tells the two cases apart by this pointer, not by
    // the figure kind.
    int32_t TPhone::*used;
};

// The position of a text here is the row number used in kMemoryCells, so reordering these means
// renumbering the cells.
const char* const kMemoryRows[] = {
    "Used:", "Total:", "Free:", "Max. number length:", "Max. title length:"};

// Rows from this index on have cells in column 1 alone, which lets their labels span two grid
// columns.
constexpr int kFirstLengthRow = 3;

// The panel numbers do not follow the layout; position comes from group, row and column alone.
constexpr MemoryCell kMemoryCells[] = {
    {"Panel1", 0, 0, 0, TFigure::Used, &TPhone::SIMSmsUsed, nullptr},
    {"Panel2", 0, 1, 0, TFigure::Total, &TPhone::SIMSmsTotal, nullptr},
    {"Panel3", 0, 2, 0, TFigure::Free, &TPhone::SIMSmsTotal, &TPhone::SIMSmsUsed},
    {"Panel4", 0, 0, 1, TFigure::Used, &TPhone::SIMBookUsed, nullptr},
    {"Panel5", 0, 1, 1, TFigure::Total, &TPhone::SIMBookTotal, nullptr},
    {"Panel6", 0, 2, 1, TFigure::Free, &TPhone::SIMBookTotal, &TPhone::SIMBookUsed},
    {"Panel8", 0, 3, 1, TFigure::Length, &TPhone::SIMNumberLength, nullptr},
    {"Panel7", 0, 4, 1, TFigure::Length, &TPhone::SIMTextLength, nullptr},
    {"Panel14", 1, 0, 0, TFigure::Used, &TPhone::PhoneSmsUsed, nullptr},
    {"Panel13", 1, 1, 0, TFigure::Total, &TPhone::PhoneSmsTotal, nullptr},
    {"Panel12", 1, 2, 0, TFigure::Free, &TPhone::PhoneSmsTotal, &TPhone::PhoneSmsUsed},
    {"Panel15", 1, 0, 1, TFigure::Used, &TPhone::PhoneBookUsed, nullptr},
    {"Panel16", 1, 1, 1, TFigure::Total, &TPhone::PhoneBookTotal, nullptr},
    {"Panel11", 1, 2, 1, TFigure::Free, &TPhone::PhoneBookTotal, &TPhone::PhoneBookUsed},
    {"Panel10", 1, 3, 1, TFigure::Length, &TPhone::PhoneNumberLength, nullptr},
    {"Panel9", 1, 4, 1, TFigure::Length, &TPhone::PhoneTextLength, nullptr},
};

struct MemoryGroup {
    const char* caption;
    QColor panelBackground;
};

// Indexed by the group number of MemoryCell: 0 is the SIM box and 1 the phone box.
const MemoryGroup kMemoryGroups[] = {
    {" SIM memory (\"SM\") ", QColor(255, 255, 223)},
    {"Phone memory (\"ME\") ", QColor(234, 244, 255)},
};

// The text a panel shows. A negative figure is the marker of one the device
// did not give (-55, -44), so neither it nor a free count made from it is a
// number. Wide arithmetic: the device's figures are arbitrary 32-bit numbers
// and their difference must not wrap (a free count below 0 is shown: the
// device reports more used than total).
QString CellText(const MemoryCell& cell, const TPhone& phone) {
    const int64_t value = phone.*cell.value;
    const int64_t used = cell.used ? phone.*cell.used : 0;
    // Both figures are tested before subtracting: a total of 50 with a used marker of -55 would
    // otherwise come out as 105 free.
    if (value < 0 || used < 0) return QStringLiteral("n/a");
    // With a total of 50, 12 used gives "38" and 60 used gives "-10".
    return QString::number(cell.used ? value - used : value);
}

// Only the %1 is replaced and the last percent sign stays, so 75 gives "75%". Values above 100 are
// shown as they are.
QString PercentText(int percent) {
    return percent < 0 ? QStringLiteral("n/a") : QStringLiteral("%1%").arg(percent);
}

// Sets both roles because labels draw with WindowText and text fields with Text. The palette is a
// copy, so it has to be set back on the widget.
void SetTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

void SetBold(QWidget* widget, bool bold) {
    QFont font = widget->font();
    font.setBold(bold);
    widget->setFont(font);
}

// The IMEI's row also carries signal and battery, as the window's gauges
// show them, so the dialog keeps its height.
QHBoxLayout* WithGauges(QWidget* imei, QWidget* tab) {
    // Created without a parent; it gets one when CreateMainTab adds it to the grid. The stretch of
    // 1 gives the spare width to the IMEI field.
    auto* row = new QHBoxLayout;
    row->addWidget(imei, 1);
    // std::pair deduces const char* for both parts, so texts of different lengths still give one
    // type, as the braced list requires.
    for (const auto& [caption, name] :
         {std::pair{"Signal:", "lblSignal"}, std::pair{"Battery:", "lblBattery"}}) {
        auto* label = new QLabel(QString::fromLatin1(caption), tab);
        SetTextColour(label, kGreen);
        SetBold(label, true);
        auto* value = new QLabel(QStringLiteral("n/a"), tab);
        // ShowGauges finds the labels by these names and uses them without a null test, so the
        // names must stay the same in both places.
        value->setObjectName(QString::fromLatin1(name));
        SetBold(value, true);
        row->addSpacing(8);
        row->addWidget(label);
        row->addWidget(value);
    }
    return row;
}

QLabel* CreateIdentityLabel(const IdentityRow& row, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(row.label), parent);
    if (row.labelHighlighted) {
        SetTextColour(label, kGreen);
        SetBold(label, true);
    }
    return label;
}

// The widget class chosen here matters later: FillPhoneInfo looks for a QLineEdit of this name
// first, then for a QTextEdit.
QWidget* CreateIdentityControl(const IdentityRow& row, QWidget* parent) {
    QWidget* control = nullptr;
    if (row.multiLine) {
        auto* memo = new QTextEdit(parent);
        memo->setReadOnly(true);
        // Without wrapping, each line of the text stays one line on screen.
        memo->setLineWrapMode(QTextEdit::NoWrap);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        SetBold(memo, row.bold);
        control = memo;
    } else {
        auto* edit = new QLineEdit(parent);
        edit->setReadOnly(true);
        edit->setFont(QFont(QStringLiteral("Verdana"), 8, QFont::Bold));
        control = edit;
    }
    control->setObjectName(QString::fromUtf8(row.control));
    QPalette palette = control->palette();
    // Base is the role text fields paint their background with; Window would not colour the typing
    // area.
    palette.setColor(QPalette::Base, kIdentityBackground);
    control->setPalette(palette);
    return control;
}

// Builds one sunken figure box. Used is blue, free is green, and total and length share maroon,
// with bold marking the total.
QLabel* CreatePanel(const MemoryCell& cell, const QColor& background, QWidget* parent) {
    // Stands until the first FillPhoneInfo.
    auto* panel = new QLabel(QStringLiteral("0"), parent);
    panel->setObjectName(QString::fromUtf8(cell.panel));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setAlignment(Qt::AlignCenter);
    // Narrow enough that the row labels keep their room in any font.
    panel->setMinimumWidth(34);
    // Measured after the frame is set, so the hint includes it: a hint of 17 gives 19, a hint of
    // 24 stays 24.
    panel->setFixedHeight(std::max(19, panel->sizeHint().height()));
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A label does not paint its background by itself; without this the group's colour set below
    // would not show.
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, cell.figure == TFigure::Used   ? kBlue
                                           : cell.figure == TFigure::Free ? kGreen
                                                                          : kMaroon);
    panel->setPalette(palette);
    SetBold(panel, cell.figure == TFigure::Total);
    return panel;
}

// The small pictures of the memory groups: a SIM card and a handset.
QPixmap MemoryPicture(int group) {
    QPixmap picture(24, 24);
    // A new pixmap has undefined content, so it must be cleared before drawing.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(64, 64, 64), 1));
    if (group == 0) {
        QPainterPath card;
        // Half coordinates put the one-pixel pen on pixel centres, which keeps straight edges
        // sharp under antialiasing.
        card.moveTo(4.5, 2.5);
        card.lineTo(15.5, 2.5);
        card.lineTo(20.5, 7.5);
        card.lineTo(20.5, 21.5);
        card.lineTo(4.5, 21.5);
        card.closeSubpath();
        painter.setBrush(QColor(70, 110, 200));
        painter.drawPath(card);
        painter.setBrush(QColor(230, 190, 60));
        painter.drawRoundedRect(QRectF(7.5, 10.5, 10, 8), 1.5, 1.5);
    } else {
        painter.setBrush(QColor(60, 60, 70));
        painter.drawRoundedRect(QRectF(6.5, 1.5, 12, 21), 2.5, 2.5);
        painter.setBrush(QColor(160, 220, 160));
        painter.drawRect(QRectF(8.5, 4.5, 8, 7));
        painter.setBrush(QColor(200, 200, 200));
        // Two rows of three keys: key 4 is column 1, row 1, so it stands at x 11.5, y 17.5.
        for (int key = 0; key < 6; ++key)
            painter.drawRect(QRectF(8.5 + (key % 3) * 3, 14 + (key / 3) * 3.5, 1.5, 1.5));
    }
    return picture;
}

} // namespace

// Qt::Window makes this a top-level window even with a parent, which still owns it.
// CustomizeWindowHint drops the default decorations, so only the listed ones are asked for and
// there is no maximise button. The resize stands last because minimumSizeHint depends on the tabs
// already being in the layout.
PhoneInfoDialog::PhoneInfoDialog(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("Form6"));
    setWindowTitle(QStringLiteral("Phone Info"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("pgcPhoneInfo"));
    tabs_->addTab(CreateMainTab(), QStringLiteral("Main"));
    tabs_->addTab(CreateMemoryTab(), QStringLiteral("Memory"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);
    // The design's size, larger where a large font needs it.
    resize(QSize(448, 295).expandedTo(minimumSizeHint()));
}

// Returns a page without a parent; addTab in the constructor takes ownership of it.
QWidget* PhoneInfoDialog::CreateMainTab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("TabMain"));
    auto* grid = new QGridLayout(tab);
    int row = 0;
    for (const IdentityRow& item : kIdentityRows) {
        grid->addWidget(CreateIdentityLabel(item, tab), row, 0,
                        item.multiLine ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignLeft);
        QWidget* control = CreateIdentityControl(item, tab);
        // The string_view compares the characters; comparing the two pointers would not be
        // reliable.
        if (std::string_view(item.control) == "Edit4")
            grid->addLayout(WithGauges(control, tab), row, 1);
        else
            grid->addWidget(control, row, 1);
        // The multi-line rows share the spare height, while the single-line rows keep theirs.
        if (item.multiLine) grid->setRowStretch(row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    return tab;
}

// Builds one box per memory group, side by side. In each grid, row 0 holds the picture and
// headings, column 0 the row labels, and columns 1 and 2 the figures.
QWidget* PhoneInfoDialog::CreateMemoryTab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("TabMemory"));
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(4, 4, 4, 4);
    for (int group = 0; group < static_cast<int>(std::size(kMemoryGroups)); ++group) {
        auto* box = new QGroupBox(QString::fromUtf8(kMemoryGroups[group].caption), tab);
        box->setObjectName(group == 0 ? QStringLiteral("GroupSIM") : QStringLiteral("GroupPhone"));
        auto* grid = new QGridLayout(box);
        grid->setHorizontalSpacing(4);
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(2, 1);
        auto* picture = new QLabel(box);
        picture->setPixmap(MemoryPicture(group));
        grid->addWidget(picture, 0, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(new QLabel(QStringLiteral("SMS"), box), 0, 1, Qt::AlignCenter);
        grid->addWidget(new QLabel(QStringLiteral("Phones"), box), 0, 2, Qt::AlignCenter);
        // The length rows have no "SMS" value: their labels may reach into that column.
        for (int line = 0; line < static_cast<int>(std::size(kMemoryRows)); ++line)
            grid->addWidget(new QLabel(QString::fromUtf8(kMemoryRows[line]), box), line + 1, 0, 1,
                            line >= kFirstLengthRow ? 2 : 1);
        // Each box scans the whole table and takes its own cells. Panel8, row 3 and column 1,
        // lands in grid row 4, column 2, just right of its label, which spans columns 0 and 1.
        for (const MemoryCell& cell : kMemoryCells)
            if (cell.group == group)
                grid->addWidget(CreatePanel(cell, kMemoryGroups[group].panelBackground, box),
                                cell.row + 1, cell.column + 1);
        // Grid row 6, below the five figure rows, is empty and takes the spare height, so the
        // figures stay together at the top.
        grid->setRowStretch(static_cast<int>(std::size(kMemoryRows)) + 1, 1);
        row->addWidget(box);
    }
    return tab;
}

// Overwrites every table-driven control from the record, so nothing of an earlier phone remains in
// them. A name that finds no control is skipped. The signal and battery labels are left as they
// were.
void PhoneInfoDialog::FillPhoneInfo(const TPhone& phone) {
    for (const IdentityRow& item : kIdentityRows) {
        const std::string& text = phone.*item.field;
        const QString name = QString::fromUtf8(item.control);
        if (auto* edit = findChild<QLineEdit*>(name)) {
            edit->setText(ToQt(text));
            // setText leaves the cursor at the end, which would scroll a long text to its tail;
            // position 0 shows its beginning.
            edit->setCursorPosition(0);
        } else if (auto* memo = findChild<QTextEdit*>(name)) {
            // The text is split and joined again so that the box gets a plain newline between
            // lines.
            QStringList lines;
            for (const std::string& line : SplitLines(text))
                lines.append(ToQt(line));
            memo->setPlainText(lines.join(QLatin1Char('\n')));
        }
    }
    for (const MemoryCell& cell : kMemoryCells)
        if (auto* panel = findChild<QLabel*>(QString::fromUtf8(cell.panel)))
            panel->setText(CellText(cell, phone));
}

// Changes the two labels only, so it works whether the window is shown or hidden. A negative value
// shows as "n/a".
void PhoneInfoDialog::ShowGauges(int signal, int battery) {
    findChild<QLabel*>(QStringLiteral("lblSignal"))->setText(PercentText(signal));
    findChild<QLabel*>(QStringLiteral("lblBattery"))->setText(PercentText(battery));
}

// A window of its own, not a QDialog: Esc closes it as it closes a dialog.
void PhoneInfoDialog::keyPressEvent(QKeyEvent* event) {
    // Only a bare Esc closes; with Shift or another modifier the key goes on to QWidget.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Fills the controls before showing, so the window does not appear with the previous record. It
// can be called again while the window is open, and then refreshes it and brings it forward.
void PhoneInfoDialog::ShowPhoneInfo(const TPhone& phone) {
    FillPhoneInfo(phone);
    // Centred on the first call only, so later calls keep the place the user moved it to. On a
    // free area of 1920 by 1040 at the origin, a 448 by 295 window goes to 959 - 223 = 736 and 519
    // - 147 = 372.
    if (!centred_) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        // Set even when there is no primary screen, so centring is not tried again.
        centred_ = true;
    }
    // show() alone would leave a minimised window minimised; showNormal restores it.
    if (isMinimized())
        showNormal();
    else
        show();
    // An already visible window may lie behind others: raise puts it on top and activateWindow
    // asks for the keyboard focus.
    raise();
    activateWindow();
}

} // namespace celloblip
