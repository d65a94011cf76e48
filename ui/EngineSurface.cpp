#include "EngineSurface.h"
#include "QtVersion.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QWidget>
#include <QWindow>
#include <QtGui/qopenglcontext_platform.h>
#include <QtGui/qpa/qplatformbackingstore.h>
#include <QtWidgets/private/qwidget_p.h>


// Last: Xlib's macros (None, Bool, Status) would break Qt's headers.
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace {

// Qt's OpenGL on X goes through GLX only when the X server offers it; without it (or when asked
// for EGL) Qt uses EGL, which cannot present into a window made for plain drawing.
bool UsesGlx()
{
    const QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    return shared && shared->nativeInterface<QNativeInterface::QGLXContext>();
}

// Whether GLX can draw double-buffered RGBA into the window with its present visual.
bool VisualServesGl(WId window)
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    XWindowAttributes attributes {};
    if (!display || !XGetWindowAttributes(display, Window(window), &attributes) || !attributes.visual)
        return false;
    XVisualInfo wanted {};
    wanted.visualid = XVisualIDFromVisual(attributes.visual);
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
    if (!info)
        return false;
    int useGl = 0, rgba = 0, doubleBuffer = 0;
    const bool serves = glXGetConfig(display, info, GLX_USE_GL, &useGl) == 0 && useGl
                        && glXGetConfig(display, info, GLX_RGBA, &rgba) == 0 && rgba
                        && glXGetConfig(display, info, GLX_DOUBLEBUFFER, &doubleBuffer) == 0 && doubleBuffer;
    XFree(info);
    return serves;
}

} // namespace

bool UseEngineSurface(QWidget* topLevel)
{
    QWindow* window = topLevel->windowHandle();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !RunningTheQtBuiltAgainst() || !UsesGlx()
        || !window || !window->handle() || !topLevel->backingStore())
        return false;
    QWidgetPrivate* widget = QWidgetPrivate::get(topLevel);
    if (widget->usesRhiFlush)
        return true;
    if (!VisualServesGl(window->winId()))
        return false;
    window->setSurfaceType(QSurface::OpenGLSurface);
    topLevel->backingStore()->handle()->setRhiConfig(QPlatformBackingStoreRhiConfig(QPlatformBackingStoreRhiConfig::OpenGL));
    widget->usesRhiFlush = true;
    return true;
}
