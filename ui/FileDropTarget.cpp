#include "FileDropTarget.h"

#include "MessageBoxes.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QWidget>

namespace {

// The one local file a drag carries when its name ends in `suffix`, else "".
QString DraggedFile(const QMimeData* data, QLatin1StringView suffix)
{
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls[0].isLocalFile())
        return {};
    const QString path = urls[0].toLocalFile();
    if (!path.endsWith(suffix, Qt::CaseInsensitive) || QFileInfo(path).isDir())
        return {};
    return path;
}

} // namespace

FileDropTarget::FileDropTarget(QWidget* page, QLatin1StringView suffix, std::function<void(const QString& path)> open)
    : QObject(page), Page(page), Suffix(suffix), Open(std::move(open))
{
    page->setAcceptDrops(true);
    page->installEventFilter(this);
}

// The file of a drop that can be taken, "" when the drop is to be refused. The drop is always
// a copy: a source that was offered a move would delete the user's file afterwards.
QString FileDropTarget::AcceptedDrop(QDropEvent* event) const
{
    const QString path = DraggedFile(event->mimeData(), Suffix);
    if (path.isEmpty() || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return {};
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return path;
}

bool FileDropTarget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != Page)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
        AcceptedDrop(static_cast<QDragMoveEvent*>(event));
        return true;
    case QEvent::Drop: {
        const QString path = AcceptedDrop(static_cast<QDropEvent*>(event));
        // Opened once the drop has returned: the dragging program waits for the drop to
        // finish, and would hang on a failure box shown inside it.
        if (!path.isEmpty())
            QMetaObject::invokeMethod(
                this, [this, path] { MessageBoxes::ShowFailureOf([&] { Open(path); }, Page->window()); },
                Qt::QueuedConnection);
        return true;
    }
    default:
        return false;
    }
}
