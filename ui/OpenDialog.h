#pragma once
// The window's one open-file dialog: it keeps only its filter and the file name it last
// returned, which it offers as the initial name next time.
#include <QString>
#include <functional>
#include <optional>

class QWidget;

class TOpenDialog {
public:
    explicit TOpenDialog(QWidget* owner);

    QString Filter;     // one entry, "text|pattern", set by each command before Execute
    QString FileName;   // the last file chosen; the initial name of the next run

    // Runs the dialog modally; true and FileName set when a file was chosen.
    bool Execute();

    // Answers in place of the dialog, which it may inspect: the chosen path, or nothing for cancel.
    static std::function<std::optional<QString>(const TOpenDialog& dialog)> TestAnswer;

private:
    std::optional<QString> RunDialog() const;

    QWidget* Owner;
};
