#pragma once
// A page that takes a file dragged onto it from a file manager: one local file whose name ends
// in the page's suffix (any case, as the open dialog's filter matches it); several files, a
// folder or a remote address are refused.
#include <QLatin1StringView>
#include <QObject>
#include <QString>
#include <functional>

class QDropEvent;
class QWidget;

class FileDropTarget : public QObject {
public:
    // `open` runs once the drop has returned, its failure shown in the failure box.
    FileDropTarget(QWidget* page, QLatin1StringView suffix, std::function<void(const QString& path)> open);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString AcceptedDrop(QDropEvent* event) const;

    QWidget* Page;
    QLatin1StringView Suffix;
    std::function<void(const QString& path)> Open;
};
