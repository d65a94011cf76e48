/*
 * Turns a colour's text into a QColor, or nullopt when it fits no known form. The text is trimmed
 * and lower-cased once, so the helpers compare with lower case alone. Its shape then picks the
 * path: a leading # goes to HexColour, a function call to FunctionColour, and a plain word to Qt's
 * own names.
 */
#include "CssColour.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

std::optional<QColor> HexColour(const QString& digits)
{
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    // Both count from the left, while shifts count from the right. For "f80", nibble(1) shifts by
    // 4 and gets 8, and 8 * 17 = 136 (0x88, the digit doubled). For "ff8000", byte(1) shifts by 8
    // and gets 0x80.
    const auto nibble = [&](int i) { return int((value >> (4 * (digits.size() - 1 - i))) & 0xF) * 17; };
    const auto byte = [&](int i) { return int((value >> (8 * (digits.size() / 2 - 1 - i))) & 0xFF); };
    switch (digits.size()) {
    case 3: return QColor(nibble(0), nibble(1), nibble(2));
    case 4: return QColor(nibble(0), nibble(1), nibble(2), nibble(3));
    case 6: return QColor(byte(0), byte(1), byte(2));
    case 8: return QColor(byte(0), byte(1), byte(2), byte(3));
    default: return std::nullopt;
    }
}

// A number, or a percentage of `whole`, clamped to [0, whole]; nullopt when it is neither.
std::optional<double> Component(QString text, double whole)
{
    const bool percent = text.endsWith(u'%');
    if (percent)
        text.chop(1);
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    // With a whole of 255, "50%" gives 127.5 and "300" gives 255.
    return std::clamp(percent ? value * whole / 100 : value, 0.0, whole);
}

std::optional<QColor> FunctionColour(const QString& name, const QString& arguments)
{
    QString list = arguments;
    // Separators all become spaces, so "1, 2, 3, 50%" and "1 2 3 / 50%" split into the same four
    // parts.
    list.replace(u'/', u' ').replace(u',', u' ');
    const QStringList parts = list.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 3 && parts.size() != 4)
        return std::nullopt;
    // A missing alpha means opaque; an unreadable one refuses the whole colour.
    const std::optional<double> alpha = parts.size() == 4 ? Component(parts[3], 1) : 1.0;
    if (!alpha)
        return std::nullopt;
    if (name == u"rgb" || name == u"rgba") {
        const auto r = Component(parts[0], 255), g = Component(parts[1], 255), b = Component(parts[2], 255);
        if (!r || !g || !b)
            return std::nullopt;
        return QColor::fromRgbF(float(*r / 255), float(*g / 255), float(*b / 255), float(*alpha));
    }
    QString hue = parts[0];
    if (hue.endsWith(QLatin1String("deg")))
        hue.chop(3);
    bool ok = false;
    const double degrees = hue.toDouble(&ok);
    const auto s = Component(parts[1], 1), l = Component(parts[2], 1);
    // Component also takes plain numbers, so the percent signs are required here.
    if (!ok || !parts[1].endsWith(u'%') || !parts[2].endsWith(u'%') || !s || !l)
        return std::nullopt;
    // Wraps the hue into one turn, as fromHslF takes 0 to 1: -90 gives -0.25 + 1 = 0.75, and 450
    // gives 0.25.
    const double turn = degrees / 360 - std::floor(degrees / 360);
    return QColor::fromHslF(float(turn), float(*s), float(*l), float(*alpha));
}

} // namespace

std::optional<QColor> CssColour(const QString& text)
{
    const QString colour = text.trimmed().toLower();
    if (colour.startsWith(u'#'))
        return HexColour(colour.mid(1));
    static const QRegularExpression function(QStringLiteral("^(rgba?|hsla?)\\((.*)\\)$"));
    const QRegularExpressionMatch match = function.match(colour);
    if (match.hasMatch())
        return FunctionColour(match.captured(1), match.captured(2));
    // CSS's named colours are SVG's, which Qt knows; only letters, so Qt's own #-forms stay out.
    static const QRegularExpression letters(QStringLiteral("^[a-z]+$"));
    if (letters.match(colour).hasMatch() && QColor::isValidColorName(colour))
        return QColor::fromString(colour);
    return std::nullopt;
}
