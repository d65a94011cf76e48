#pragma once
// Drags delivered to a widget the way the window system's drag reaches it: enter, move, drop,
// each through QApplication so that a refused event goes on to the parent that takes drops.
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

struct DragOutcome {
    bool EnterAccepted = false;
    bool MoveAccepted = false;
    bool DropAccepted = false;
    Qt::DropAction DropAction = Qt::IgnoreAction;
};

// Files as file managers drag them: the file addresses, and the same as plain text, which a
// text field would take.
inline QMimeData* FileDrag(const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    QStringList lines;
    for (const QString& path : paths) {
        urls << QUrl::fromLocalFile(path);
        lines << urls.constLast().toString();
    }
    data->setUrls(urls);
    data->setText(lines.join(QLatin1Char('\n')));
    return data;
}

// Enter and move over the middle of `target`, then drop there. Stops after a refused enter,
// as a real drag does: the window system offers no drop where the enter was refused.
// The drag takes data that nobody owns, as QDrag does: the application deletes it when it ends,
// unless the caller deletes it before.
inline DragOutcome DragAndDrop(QWidget* target, QMimeData* data,
                               Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction,
                               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    if (data->parent() == nullptr)
        data->setParent(QCoreApplication::instance());
    DragOutcome outcome;
    const QPoint middle = target->rect().center();
    QDragEnterEvent enter(middle, actions, data, Qt::LeftButton, modifiers);
    enter.ignore();
    QApplication::sendEvent(target, &enter);
    outcome.EnterAccepted = enter.isAccepted();
    if (outcome.EnterAccepted) {
        QDragMoveEvent move(middle + QPoint(1, 1), actions, data, Qt::LeftButton, modifiers);
        move.ignore();
        QApplication::sendEvent(target, &move);
        outcome.MoveAccepted = move.isAccepted();

        QDropEvent drop(QPointF(middle + QPoint(1, 1)), actions, data, Qt::LeftButton, modifiers);
        drop.ignore();
        QApplication::sendEvent(target, &drop);
        outcome.DropAccepted = drop.isAccepted();
        outcome.DropAction = drop.dropAction();
    }
    return outcome;
}

