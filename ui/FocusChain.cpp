/*
 * Joins a window's tab stops into a ring and steps the focus around those that can take it,
 * counting focus anywhere inside the browser as focus on its view.
 */
#include "FocusChain.h"

#include "WebBrowser.h"

#include <QWidget>

void SetFocusChain(QWidget* window, const QList<QWidget*>& stops)
{
    for (qsizetype i = 0; i + 1 < stops.size(); ++i)
        window->setTabOrder(stops[i], stops[i + 1]);
    // The list must hold at least one stop, as constLast and constFirst need an element.
    window->setTabOrder(stops.constLast(), stops.constFirst());
}

bool MoveAlongFocusChain(QWidget* window, const QList<QWidget*>& stops, const TWebBrowser* browser, bool next)
{
    QList<QWidget*> shown;
    for (QWidget* stop : stops) {
        if (stop == browser)
            stop = browser->View();
        if (stop && stop->isVisibleTo(window) && stop->isEnabled())
            shown << stop;
    }
    QWidget* current = window->focusWidget();
    qsizetype at = shown.indexOf(current);
    if (at < 0 && current && browser->isAncestorOf(current))
        at = shown.indexOf(browser->View());
    if (at < 0 || shown.size() < 2)
        return false;
    const qsizetype count = shown.size();
    // Stepping back adds count - 1 to keep the index from going negative: from 0 of 3, (0 + 2) % 3
    // is 2, the last stop.
    shown[(at + (next ? 1 : count - 1)) % count]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
