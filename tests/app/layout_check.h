#pragma once

#include <QWidget>

#include <string>
#include <vector>

namespace celloblip::test {

/// Every layout fault under `top` (a window), as readable lines: a widget
/// reaching out of its parent, overlapping a sibling, or smaller than it
/// needs (a cut caption, a clipped wrapped text). Qt's own composite
/// widgets (combo boxes, scroll bars, tab bars) are taken whole; in a
/// scroll area only its body is looked into, as scrolling shows the rest.
std::vector<std::string> LayoutFaults(const QWidget& top);

/// The window's frame lies inside the available area of its screen.
bool InsideScreen(const QWidget& window);

/// Runs the event loop until the pending layout requests are done.
void SettleLayouts();

} // namespace celloblip::test
