#pragma once
// Preparing the window's native surface for the web engine's view, which draws through OpenGL.
class QWidget;

// When the engine's view first joins a top-level whose native window was made for plain
// drawing, Qt destroys that window and makes a new one for OpenGL: the window flickers and
// loses what the window manager was told about it (its state, its place in the task bar).
// Where it is known to be safe, the window is kept and only switched to OpenGL presentation, as
// Qt would set up a new one: under GLX, with a window visual that GLX can draw into, on exactly
// the Qt this was built against (the switch sets a private field of Qt's). Elsewhere (EGL, no
// OpenGL at all, another Qt) nothing is done and Qt makes the new window. Returns whether the
// window was switched. Called before the view joins the window.
bool UseEngineSurface(QWidget* topLevel);
