#include "StatusBar.h"

#include <QFontDatabase>
#include <QPainter>
#include <QStyleOption>

TStatusBar::TStatusBar(QWidget* parent)
    : QWidget(parent)
{
    // The system's font, not the window's; fully resolved so the window's font does not override it.
    QFont systemFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    systemFont.setResolveMask(QFont::AllPropertiesResolved);
    setFont(systemFont);
    setFocusPolicy(Qt::NoFocus);
}

QString TStatusBar::Text() const
{
    return PanelText;
}

void TStatusBar::SetText(const QString& text)
{
    PanelText = text;
    update();
}

void TStatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameStatusBarItem, &option, &painter, this);

    // Clipped, never elided: what does not fit is simply cut at the right edge.
    const QRect textArea = rect().adjusted(3, 0, -3, 0);
    painter.setClipRect(textArea);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, PanelText);
}
