/*
 * Sizes the columns of file dialogs that appear as children of a window. One filter object serves
 * two stages: on the window it waits for a polished child that is a file dialog, then on that
 * dialog it waits for the show event and sets the header's resize modes.
 */
#include "FileDialogColumns.h"

#include <QChildEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>

namespace {

void FitColumnsToContent(QFileDialog* dialog)
{
    auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!details)
        return;
    QHeaderView* header = details->header();
    header->setStretchLastSection(false);
    // The first column takes the width left over, while the others follow their contents.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

class ColumnFitter : public QObject {
public:
    explicit ColumnFitter(QWidget* window) : QObject(window), Window(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Set when the dialog shows: it restores its columns' saved state before.
        if (watched == Window && event->type() == QEvent::ChildPolished) {
            // ChildAdded would come too early: the child is still being constructed then, and the
            // cast to QFileDialog would fail.
            if (auto* dialog = qobject_cast<QFileDialog*>(static_cast<QChildEvent*>(event)->child()))
                dialog->installEventFilter(this);
        } else if (event->type() == QEvent::Show) {
            if (auto* dialog = qobject_cast<QFileDialog*>(watched))
                FitColumnsToContent(dialog);
        }
        return false;
    }

private:
    QWidget* Window;
};

} // namespace

void FitFileDialogColumns(QWidget* window)
{
    // The window is the filter's parent and deletes it.
    new ColumnFitter(window);
}
