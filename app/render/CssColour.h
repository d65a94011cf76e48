#pragma once
// The CSS colours a user types for --background: names, "transparent", #rgb, #rgba, #rrggbb,
// #rrggbbaa (alpha last, as CSS has it, unlike Qt's #aarrggbb), rgb()/rgba() and
// hsl()/hsla() with commas or spaces and an alpha after "/" or a fourth comma.
#include <QColor>
#include <QString>
#include <optional>

std::optional<QColor> CssColour(const QString& text);
