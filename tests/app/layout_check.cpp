/*
 * Searches a widget tree for layout faults and describes each as a line of text. The walk tests
 * each shown child against its parent, its siblings and the size it needs, then goes on into that
 * child. Scroll areas and tab widgets lead straight to their body or current page, while widgets
 * that Qt draws whole are measured but not entered. Faults collect in one list in the order found.
 * Geometry is only final once pending layout requests have run, so layouts have to be settled
 * before a search.
 */
#include "layout_check.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>

namespace celloblip::test {
namespace {

std::string NameOf(const QWidget& widget) {
    const QString name = widget.objectName();
    QString text = QString::fromLatin1(widget.metaObject()->className());
    if (!name.isEmpty()) text += QLatin1Char(' ') + name;
    // Unnamed captions tell which one it is.
    if (const QVariant caption = widget.property("text"); caption.isValid())
        text += QStringLiteral(" \"") + caption.toString().left(40) + QLatin1Char('"');
    if (const QVariant title = widget.property("title"); title.isValid())
        text += QStringLiteral(" \"") + title.toString() + QLatin1Char('"');
    return text.toStdString();
}

std::string RectText(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

// Widgets drawn whole by Qt: their insides are theirs.
bool Composite(const QWidget& widget) {
    // QScrollArea is excepted because Walk looks into its body; other scroll areas, such as text
    // boxes, are taken whole.
    return qobject_cast<const QComboBox*>(&widget) ||
           qobject_cast<const QAbstractSpinBox*>(&widget) ||
           qobject_cast<const QTabBar*>(&widget) || qobject_cast<const QScrollBar*>(&widget) ||
           qobject_cast<const QLineEdit*>(&widget) || qobject_cast<const QProgressBar*>(&widget) ||
           (qobject_cast<const QAbstractScrollArea*>(&widget) &&
            !qobject_cast<const QScrollArea*>(&widget));
}

std::vector<QWidget*> ShownChildren(const QWidget& parent) {
    std::vector<QWidget*> shown;
    // isVisibleTo asks whether the child would show if the parent did, so a window not yet shown
    // can be searched too. Child windows are placed on the screen, not in the parent, and "qt_"
    // names belong to Qt's inner helpers.
    for (QWidget* child : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow() && child->isVisibleTo(&parent) &&
            !child->objectName().startsWith(QLatin1String("qt_")))
            shown.push_back(child);
    return shown;
}

// What a widget needs to show all it has to show. A progress bar's own hint
// asks room for a moving chunk; its text is what must fit. A status bar's
// hint adds room for a message beside its panels, which are checked one by one.
QSize Needed(const QWidget& widget) {
    if (const auto* bar = qobject_cast<const QProgressBar*>(&widget)) {
        // A default QSize is invalid, which makes CheckSize skip the test.
        if (!bar->isTextVisible()) return {};
        const QFontMetrics metrics(bar->font());
        // Measured for "100%" whatever the bar shows now: an advance of 30 asks for a width of 34.
        return {metrics.horizontalAdvance(QStringLiteral("100%")) + 4, metrics.height()};
    }
    if (qobject_cast<const QStatusBar*>(&widget)) return {};
    // A text box scrolls what it holds: its own minimum is what it needs.
    QSize needed = widget.minimumSizeHint();
    if (qobject_cast<const QAbstractScrollArea*>(&widget)) {
        if (widget.minimumWidth() > 0) needed.setWidth(widget.minimumWidth());
        if (widget.minimumHeight() > 0) needed.setHeight(widget.minimumHeight());
    }
    return needed;
}

void CheckSize(const QWidget& widget, std::vector<std::string>& faults) {
    // Where the height depends on the width, as in a wrapped label, only the height at the present
    // width is judged and the size hint is not asked.
    if (widget.hasHeightForWidth()) {
        const int needed = widget.heightForWidth(widget.width());
        if (widget.height() < needed)
            faults.push_back(NameOf(widget) + " is " + std::to_string(widget.height()) +
                             " high, its text needs " + std::to_string(needed));
        return;
    }
    const QSize needed = Needed(widget);
    // One direction too small is enough: 75x24 fails a need of 80x20.
    if (needed.isValid() && (widget.width() < needed.width() || widget.height() < needed.height()))
        faults.push_back(NameOf(widget) + " is " + RectText(widget.rect()) + ", needs " +
                         std::to_string(needed.width()) + "x" + std::to_string(needed.height()));
}

void Walk(const QWidget& parent, std::vector<std::string>& faults) {
    if (Composite(parent)) return;
    if (const auto* scroll = qobject_cast<const QScrollArea*>(&parent)) {
        // The body is not tested against the scroll area's own rectangle, since it may rightly be
        // larger.
        if (QWidget* body = scroll->widget()) {
            CheckSize(*body, faults);
            Walk(*body, faults);
        }
        return;
    }
    if (const auto* tabs = qobject_cast<const QTabWidget*>(&parent)) {
        // Pages behind the current one are not searched; a caller that wants them has to switch
        // pages and search again.
        if (QWidget* page = tabs->currentWidget()) {
            CheckSize(*page, faults);
            Walk(*page, faults);
        }
        return;
    }
    const std::vector<QWidget*> children = ShownChildren(parent);
    for (std::size_t i = 0; i < children.size(); ++i) {
        const QWidget& child = *children[i];
        if (!parent.rect().contains(child.geometry()))
            faults.push_back(NameOf(child) + " at " + RectText(child.geometry()) +
                             " leaves its parent " + NameOf(parent) + " of " +
                             RectText(parent.rect()));
        // Starting at i + 1 tests each pair once. Neighbours may touch: a child at x 0 with width
        // 50 ends at pixel 49, so one at x 50 does not intersect it.
        for (std::size_t j = i + 1; j < children.size(); ++j)
            if (child.geometry().intersects(children[j]->geometry()))
                faults.push_back(NameOf(child) + " at " + RectText(child.geometry()) +
                                 " overlaps " + NameOf(*children[j]) + " at " +
                                 RectText(children[j]->geometry()));
        CheckSize(child, faults);
        Walk(child, faults);
    }
}

} // namespace

std::vector<std::string> LayoutFaults(const QWidget& top) {
    std::vector<std::string> faults;
    Walk(top, faults);
    return faults;
}

bool InsideScreen(const QWidget& window) {
    const QScreen* screen = window.screen();
    // frameGeometry counts the title bar and borders too. A window without a screen is not inside.
    return screen && screen->availableGeometry().contains(window.frameGeometry());
}

void SettleLayouts() {
    // Handling one layout request can post others, as when a resized parent resizes its children,
    // hence several rounds.
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

} // namespace celloblip::test
