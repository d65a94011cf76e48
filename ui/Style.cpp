#include "Style.h"
#include "QtVersion.h"

#include "MessageBoxes.h"
#include "WindowIconPictures.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPen>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <QtGui/private/qcssutil_p.h>

namespace {

QString ReadResource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Lines of "Role #rrggbb" over the base style's own palette; "#" starts a comment line.
QPalette ReadPalette(const QString& text, QPalette palette)
{
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() < 2 || fields[0].startsWith(QLatin1Char('#')))
            continue;
        bool known = false;
        const int role = roles.keyToValue(fields[0].toLatin1().constData(), &known);
        if (!known)
            continue;
        palette.setColor(QPalette::All, QPalette::ColorRole(role), QColor(fields[1]));
        if (fields.size() >= 3)
            palette.setColor(QPalette::Disabled, QPalette::ColorRole(role), QColor(fields[2]));
    }
    return palette;
}

// One box of the style: a 1-pixel border with rounded corners over a background, drawn as the
// style sheet engine draws its boxes (the background as a path along the middle of the border,
// the border by the engine's own routine), so that both give the same pixels.
struct Box {
    QColor Background; // none: the parent shows through
    QColor Border;
    int Radius;
};

// The background's outline: along the middle of the border, round at the corners.
QPainterPath BorderClip(const QRect& box, int radius)
{
    const QRectF outer(box);
    const qreal left = outer.left() + 0.5;
    const qreal right = outer.right() - 0.5;
    const qreal top = outer.top() + 0.5;
    const qreal bottom = outer.bottom() - 0.5;
    const qreal arc = 2 * radius - 1;
    QPainterPath path;
    path.moveTo(outer.left() + radius, top);
    path.arcTo(right - arc, top, arc, arc, 90, -90);
    path.arcTo(right - arc, bottom - arc, arc, arc, 0, -90);
    path.arcTo(left, bottom - arc, arc, arc, 270, -90);
    path.arcTo(left, top, arc, arc, 180, -90);
    path.closeSubpath();
    return path;
}

void DrawBox(QPainter* painter, const QRect& rect, const Box& box)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (box.Background.isValid())
        painter->fillPath(BorderClip(rect, box.Radius), box.Background);
    const QCss::BorderStyle styles[4] = {QCss::BorderStyle_Solid, QCss::BorderStyle_Solid, QCss::BorderStyle_Solid,
                                         QCss::BorderStyle_Solid};
    const int widths[4] = {1, 1, 1, 1};
    const QBrush colours[4] = {box.Border, box.Border, box.Border, box.Border};
    const QSize radii[4] = {QSize(box.Radius, box.Radius), QSize(box.Radius, box.Radius),
                            QSize(box.Radius, box.Radius), QSize(box.Radius, box.Radius)};
    // The sheet's own border routine is private to Qt: with another Qt than the one built
    // against, the same outline stroked, a pixel's shade apart at the corners.
    if (RunningTheQtBuiltAgainst())
        qDrawBorder(painter, rect, styles, widths, colours, radii);
    else
        painter->strokePath(BorderClip(rect, box.Radius), QPen(box.Border, 1));
    painter->restore();
}

// Tablet Light for the main window's push buttons, edits and group boxes, drawn over Fusion
// with the boxes of the style sheet (styles/tablet-light.qss). The main window is drawn by this
// alone: with a style sheet on the application, every control paid for matching its rules, and
// for the sheet's drawing, before the first paint (6 of the 96 million instructions to it).
// Every other window, and the main window's scroll bars, take the style sheet.
class TabletLightStyle : public QProxyStyle {
public:
    explicit TabletLightStyle(QStyle* base)
        : QProxyStyle(base)
    {
    }

    void polish(QWidget* widget) override
    {
        QProxyStyle::polish(widget);
        // Edits change their border under the pointer.
        if (qobject_cast<QLineEdit*>(widget))
            widget->setAttribute(Qt::WA_Hover);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        // Bevel, label and, once the keyboard has moved the focus, the focus frame, as the
        // common style draws a button, with the text inside the border and the padding.
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (element == CE_PushButton && button && qobject_cast<const QPushButton*>(widget)) {
            proxy()->drawControl(CE_PushButtonBevel, button, painter, widget);
            QStyleOptionButton label(*button);
            label.rect = ButtonContents(button->rect);
            proxy()->drawControl(CE_PushButtonLabel, &label, painter, widget);
            if (button->state & State_HasFocus) {
                QStyleOptionFocusRect focus;
                focus.QStyleOption::operator=(*button);
                focus.rect = label.rect;
                proxy()->drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
            }
            return;
        }
        if (element == CE_PushButtonBevel && qobject_cast<const QPushButton*>(widget)) {
            DrawBox(painter, option->rect, ButtonBox(option->state));
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_PanelLineEdit && qobject_cast<const QLineEdit*>(widget)) {
            DrawBox(painter, option->rect, EditBox(option->state));
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override
    {
        if ((element == SE_PushButtonContents || element == SE_PushButtonFocusRect) && qobject_cast<const QPushButton*>(widget))
            return ButtonContents(option->rect);
        // Inside the border and 2 pixels of padding left and right.
        if (element == SE_LineEditContents && qobject_cast<const QLineEdit*>(widget))
            return option->rect.adjusted(3, 1, -3, -1);
        return QProxyStyle::subElementRect(element, option, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        if (control != CC_GroupBox || !group || !qobject_cast<const QGroupBox*>(widget)) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // The frame runs behind the title, which cuts it.
        painter->save();
        if (!group->text.isEmpty())
            painter->setClipRegion(QRegion(group->rect) - TitleRect(group, widget));
        DrawBox(painter, subControlRect(CC_GroupBox, option, SC_GroupBoxFrame, widget),
                {QColor(), QColor(0xd2, 0xd2, 0xd2), 3});
        painter->restore();
        if (!group->text.isEmpty()) {
            QPalette palette = group->palette;
            palette.setColor(QPalette::WindowText, QColor(0x2a, 0x2a, 0x2a));
            int alignment = Qt::AlignCenter | Qt::TextShowMnemonic;
            if (!styleHint(SH_UnderlineShortcut, option, widget))
                alignment |= Qt::TextHideMnemonic;
            drawItemText(painter, subControlRect(CC_GroupBox, option, SC_GroupBoxLabel, widget), alignment, palette,
                         group->state & State_Enabled, group->text, QPalette::WindowText);
        }
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override
    {
        const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        if (control != CC_GroupBox || !group || !qobject_cast<const QGroupBox*>(widget))
            return QProxyStyle::subControlRect(control, option, part, widget);
        switch (part) {
        case SC_GroupBoxFrame:
            return group->rect.adjusted(0, GroupBoxMarginTop, 0, 0);
        case SC_GroupBoxContents:
            return group->rect.adjusted(1, GroupBoxMarginTop + 1, -1, -1);
        case SC_GroupBoxLabel:
            return TitleRect(group, widget).adjusted(GroupBoxTitlePadding, 0, -GroupBoxTitlePadding, 0);
        default:
            return {};
        }
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        // As thick as the style sheet's, which the main window's scroll bars take when they first
        // show: the scroll box places its content by their size before that.
        if (metric == PM_ScrollBarExtent && qobject_cast<const QScrollBar*>(widget))
            return 16;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    // The title stands at the top, 8 pixels from the left, with 3 pixels of room on either side;
    // the sheet's title box is a pixel wider than the text and a space.
    static constexpr int GroupBoxMarginTop = 6;
    static constexpr int GroupBoxTitleLeft = 8;
    static constexpr int GroupBoxTitlePadding = 3;

    static QRect TitleRect(const QStyleOptionGroupBox* group, const QWidget* widget)
    {
        const QFontMetrics metrics(widget->font());
        const int width = metrics.horizontalAdvance(group->text + QLatin1Char(' ')) + 1;
        return QRect(group->rect.left() + GroupBoxTitleLeft, group->rect.top(), width + 2 * GroupBoxTitlePadding,
                     metrics.height());
    }

    // Inside the border and 6 pixels of padding left and right.
    static QRect ButtonContents(const QRect& rect) { return rect.adjusted(7, 1, -7, -1); }

    static Box ButtonBox(State state)
    {
        if (!(state & State_Enabled))
            return {QColor(0xf4, 0xf4, 0xf4), QColor(0xd0, 0xd0, 0xd0), 3};
        Box box{QColor(0xfd, 0xfd, 0xfd), QColor(0xb4, 0xb4, 0xb4), 3};
        if (state & State_MouseOver)
            box = {QColor(0xe8, 0xf2, 0xfc), QColor(0x3c, 0x8d, 0xdc), 3};
        if (state & (State_Sunken | State_On))
            box = {QColor(0xcf, 0xe3, 0xf8), QColor(0x2a, 0x78, 0xc6), 3};
        if (state & State_HasFocus)
            box.Border = QColor(0x2a, 0x78, 0xc6);
        return box;
    }

    static Box EditBox(State state)
    {
        Box box{Qt::white, QColor(0xa9, 0xa9, 0xa9), 2};
        if (state & State_MouseOver)
            box.Border = QColor(0x6f, 0x6f, 0x6f);
        if (state & State_HasFocus)
            box.Border = QColor(0x2a, 0x78, 0xc6);
        return box;
    }
};

// The style sheet, for the dialogs, message boxes, menus and tooltips, and for the main window's
// scroll bars once they show. A window takes it as it is created, before its controls exist:
// they inherit it and are laid out under it.
class StyleSheetForWindows : public QObject {
public:
    StyleSheetForWindows(const QString& sheet, QObject* parent)
        : QObject(parent), Sheet(sheet)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() != QEvent::Create && event->type() != QEvent::Show) || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!widget->styleSheet().isEmpty())
            return false;
        // The main window is the one window of the plain kind; the style draws it alone.
        if (event->type() == QEvent::Create ? widget->isWindow() && widget->windowType() != Qt::Window
                                            : qobject_cast<QScrollBar*>(widget) && widget->window()->windowType() == Qt::Window)
            widget->setStyleSheet(Sheet);
        return false;
    }

private:
    const QString Sheet;
};

QPointer<StyleSheetForWindows> SheetForWindows;

} // namespace

// Outside any namespace, as the resource initialiser requires.
static void RegisterResources()
{
    Q_INIT_RESOURCE(quorvia);
}

void LoadProgramResources()
{
    RegisterResources();
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (std::size_t i = 0; i < WindowIconPictureCount; ++i) {
        const IconPicture& picture = WindowIconPictures[i];
        const QImage image(reinterpret_cast<const uchar*>(picture.Pixels), picture.Width, picture.Height,
                           picture.Premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

bool ApplyStyle(const QString& name)
{
    LoadProgramResources();
    const QString folder = QStringLiteral(":/styles/") + name + QLatin1Char('/');
    const QString sheet = ReadResource(folder + QStringLiteral("style.qss"));
    const QString colours = ReadResource(folder + QStringLiteral("palette.txt"));
    if (sheet.isEmpty() || colours.isEmpty()) {
        MessageBoxes::ShowStyleNotFound(name);
        return false;
    }
    // Without this, controls inside styled containers fall back to the application font
    // instead of inheriting the window's.
    QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles);
    QStyle* base = QStyleFactory::create(QStringLiteral("Fusion"));
    QApplication::setPalette(ReadPalette(colours, base->standardPalette()));
    QApplication::setStyle(new TabletLightStyle(base));
    delete SheetForWindows;
    SheetForWindows = new StyleSheetForWindows(sheet, qApp);
    qApp->installEventFilter(SheetForWindows);
    return true;
}


// "宋体" where it exists, else a Song/Ming face, else whatever CJK face fontconfig offers. Where
// "宋体" is missing, a serif face with room below the baseline comes first and draws the Latin
// letters: the Ming faces at 12 pixels put "_" below their line's box, where a selection's
// highlight, a list's row or a field's edge cuts it off ("a_.png" read "a .png"). The Chinese
// characters come from the Ming face all the same. Only installed faces are named, found once in
// the font list Qt has already read: a name Qt does not find first in a list costs it a search
// through every installed font, at every size. With none of them installed, "宋体" alone leaves
// the choice to fontconfig.
QFont SongFont(int pixelSize)
{
    static const QStringList families = [] {
        // Qt names a face made by several foundries "Family [Foundry]".
        QSet<QString> installed;
        for (const QString& family : QFontDatabase::families())
            installed.insert(family.section(QStringLiteral(" ["), 0, 0).toCaseFolded());
        QStringList chosen;
        for (const QString& family : {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("DejaVu Serif"),
                                      QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL SungtiL GB"),
                                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
                                      QStringLiteral("WenQuanYi Zen Hei")}) {
            if (installed.contains(family.toCaseFolded()))
                chosen << family;
        }
        return chosen.isEmpty() ? QStringList{QStringLiteral("宋体")} : chosen;
    }();
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    return font;
}
