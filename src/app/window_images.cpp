/*
 * Paints the window's small icons and two decorative widgets with QPainter, so no image files are
 * loaded. The icon functions look up a colour and a short text in a table by index and draw a new
 * badge on each call. The banner and the menu header paint themselves from fixed pixel positions
 * whenever Qt asks them to.
 */
#include "window_images.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cstring>
#include <iterator>

namespace celloblip {

namespace {

// One picture of an image list: a rounded badge with a short text.
struct Badge {
    QColor fill;
    const char* text;
};

constexpr int kImageSize = 16;

// Drawn at twice the size, so the icons stay sharp on high-density screens.
QIcon DrawBadge(const Badge& badge) {
    QPixmap pixmap(kImageSize * 2, kImageSize * 2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(badge.fill.darker(160), 2));
    painter.setBrush(badge.fill);
    // The pen is 2 wide and centred on the edge, so the rectangle is inset by 1: it runs from 1 to
    // 31 and its outline just fills the 32 pixels.
    painter.drawRoundedRect(QRectF(1, 1, kImageSize * 2 - 2, kImageSize * 2 - 2), 7, 7);
    QFont font(QStringLiteral("Tahoma"));
    font.setBold(true);
    // Three characters, as in "SMS", need the smaller font to fit inside the badge.
    font.setPixelSize(std::strlen(badge.text) > 2 ? 11 : 16);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QString::fromLatin1(badge.text));
    // Painting has to end before the pixmap is handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

QIcon FromTable(const Badge* table, int count, int index) {
    // An index outside the table gives an empty icon instead of reading past the end.
    return index >= 0 && index < count ? DrawBadge(table[index]) : QIcon();
}

// The position is the image index, so entries must stay in this order. The array takes its size
// from kTabImageCount: with too few entries it would still compile, and the rest would have null
// texts that DrawBadge cannot measure.
const Badge kTabBadges[kTabImageCount] = {
    {QColor(160, 160, 160), "x"},  // device disconnected
    {QColor(34, 160, 60), "ok"},   // device connected
    {QColor(40, 90, 200), "i"},    // info
    {QColor(230, 120, 20), "B"},   // blip
    {QColor(20, 140, 170), "SMS"}, // SMS
    {QColor(230, 190, 30), "..."}, // device connecting
    {QColor(130, 60, 170), "@"},   // e-mail
    {QColor(60, 110, 60), "NET"},  // NET
    {QColor(199, 124, 2), "!"},    // device connected but degraded
};

const Badge kMenuBadges[] = {
    {QColor(34, 160, 60), "+"},   // show
    {QColor(110, 110, 110), "-"}, // hide
    {QColor(200, 40, 40), "X"},   // close
};

// Entries 3 and 4 are reached through kTrayDegradedImage and kTrayDownImage; move them together
// with those constants.
const Badge kTrayBadges[] = {
    {QColor(254, 180, 0), "CB"}, {QColor(254, 180, 0), "CB"}, {QColor(0, 0, 128), "CB"},
    {QColor(255, 120, 0), "!"},  {QColor(200, 0, 0), "x"},
};

// A small mobile phone outline at `origin`, `height` pixels high.
void DrawPhone(QPainter& painter, QPointF origin, qreal height, const QColor& colour) {
    // All the parts below are fractions of the size, so the phone scales with `height`; only the
    // pen width and the corner radius are fixed.
    const qreal width = height * 0.5;
    painter.setPen(QPen(colour.darker(150), 1.5));
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(origin, QSizeF(width, height)), 4, 4);
    painter.setBrush(QColor(210, 235, 250));
    painter.drawRect(
        QRectF(origin + QPointF(width * 0.15, height * 0.12), QSizeF(width * 0.7, height * 0.4)));
    painter.setBrush(Qt::white);
    // The keypad's columns start at 0.18, 0.42 and 0.66 of the width, and its last row ends at
    // 0.89 of the height, inside the body.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            painter.drawEllipse(QRectF(
                origin + QPointF(width * (0.18 + column * 0.24), height * (0.6 + row * 0.11)),
                QSizeF(width * 0.14, height * 0.07)));
}

} // namespace

QIcon TabImage(int index) {
    return FromTable(kTabBadges, kTabImageCount, index);
}

QIcon MenuImage(int index) {
    return FromTable(kMenuBadges, static_cast<int>(std::size(kMenuBadges)), index);
}

QIcon TrayImage(int index) {
    return FromTable(kTrayBadges, static_cast<int>(std::size(kTrayBadges)), index);
}

Banner::Banner(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Banner"));
}

void Banner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Qt::white);
    // The bottom pixel row belongs to the line; the texts below are centred in the height above
    // it.
    const int lineY = height() - 1;
    painter.setPen(QColor(160, 160, 160));
    painter.drawLine(0, lineY, width(), lineY);

    const QColor phones[] = {QColor(40, 90, 200), QColor(34, 160, 60), QColor(230, 120, 20)};
    // Each phone is 22 wide and they start at 12, 38 and 64, so the last ends at 86, clear of the
    // title at 100.
    for (int i = 0; i < 3; ++i)
        DrawPhone(painter, QPointF(12 + i * 26, 6), 44, phones[i]);

    QFont title(QStringLiteral("Tahoma"));
    title.setBold(true);
    title.setPixelSize(26);
    painter.setFont(title);
    painter.setPen(QColor(0, 0, 128));
    painter.drawText(QRect(100, 0, width() - 110, lineY), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("CelloBlip"));
    QFont caption(QStringLiteral("Tahoma"));
    caption.setPixelSize(11);
    painter.setFont(caption);
    painter.setPen(QColor(90, 90, 90));
    painter.drawText(QRect(0, 0, width() - 12, lineY), Qt::AlignVCenter | Qt::AlignRight,
                     QStringLiteral("GSM  \u2192  WWW"));
}

MenuHeader::MenuHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SERWER1"));
}

QSize MenuHeader::sizeHint() const {
    return {120, 20};
}

void MenuHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = rect();
    painter.fillRect(area, QColor(254, 209, 33));
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(0, 0, 128));
    // drawText at a point takes the baseline, so the font's ascent is added to put the top of the
    // text 2 pixels down.
    painter.drawText(QPoint(22, 2 + painter.fontMetrics().ascent()), QStringLiteral(" Cello Blip"));
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height; without the
    // adjustment the right and bottom sides would be clipped.
    painter.drawRect(area.adjusted(0, 0, -1, -1));
}

} // namespace celloblip
