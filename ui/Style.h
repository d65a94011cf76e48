#pragma once
#include <QString>

// Applies the named style carried in the program's resources (a style sheet and a palette)
// to the whole application. When there is no such style, shows the "Style ... not found"
// box and leaves the default look; returns whether the style was applied.
bool ApplyStyle(const QString& name);

// The styles and the program's icon are resources of this static library, which the linker
// would leave unregistered; call before using them. Calling again does no harm.
void LoadProgramResources();
