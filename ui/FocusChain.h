#pragma once
// Tab and Shift+Tab through a window whose web view the engine fills with widgets of its own.
// The engine makes them once it is loaded, after the window has set its focus chain, and they
// take places of their own in that chain; the engine also hands the focus back to the window
// when Tab leaves the page it shows.
#include <QList>

class QWidget;
class TWebBrowser;

// The window's tab stops in order, each joined to the next and the last to the first.
void SetFocusChain(QWidget* window, const QList<QWidget*>& stops);

// Moves the focus of `window` to the next (with `next`) or previous of `stops` that is shown and
// enabled, `browser` standing for the engine's view inside it. False when the focus is
// elsewhere, for the window's own chain to move it.
bool MoveAlongFocusChain(QWidget* window, const QList<QWidget*>& stops, const TWebBrowser* browser, bool next);
