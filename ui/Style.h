#pragma once
#include <QFont>
#include <QIcon>
#include <QString>

// Applies the named style carried in the program's resources (a style sheet and a palette)
// to the whole application: the main window's push buttons, edits and group boxes are drawn
// by the style itself, as the sheet draws them, and every other window (dialogs, message
// boxes, menus) takes the sheet as it is created. When there is no such style, shows the
// "Style ... not found" box and leaves the default look; returns whether the style was applied.
bool ApplyStyle(const QString& name);

// The styles are resources of this static library, which the linker would leave unregistered;
// call before using them. Calling again does no harm.
void LoadProgramResources();

// The program's icon, for the window and the application: PNG pictures rendered from its SVG
// at build time, one for each size the window system is given.
QIcon ProgramIcon();

// The program's text face at `pixelSize`: "宋体" where it exists, else the nearest installed faces.
QFont SongFont(int pixelSize);
