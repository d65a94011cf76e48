// A Qt generic plugin for the start-up benchmark: loaded into an unchanged program through
// QT_QPA_GENERIC_PLUGINS, it ends the process as soon as the first window has been painted,
// so that the process's run time is its time from start to first paint. It ends the process with
// status PaintedStatus, which no program ends with on its own: a run that ends otherwise (a
// copy that found another holding the single-instance lock, a crash) never showed a window.
#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace {

constexpr int PaintedStatus = 42; // bench/startup.sh expects it of every run

class FirstPaintFilter : public QObject {
public:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !Painted && receiver->isWidgetType()
            && static_cast<QWidget*>(receiver)->isWindow()) {
            Painted = true;
            // Once this paint has been flushed to the screen; no clean-up, it is not measured.
            QTimer::singleShot(0, [] { std::_Exit(PaintedStatus); });
        }
        return false;
    }

private:
    bool Painted = false;
};

} // namespace

class FirstPaintPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "firstpaint.json")
public:
    QObject* create(const QString&, const QString&) override
    {
        auto* filter = new FirstPaintFilter;
        QCoreApplication::instance()->installEventFilter(filter);
        return filter;
    }
};

#include "FirstPaint.moc"
