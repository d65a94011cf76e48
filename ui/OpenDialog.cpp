/*
 * Asks for one existing file, through the modal dialog or a test's answer, and keeps the choice as
 * the next run's initial name.
 */
#include "OpenDialog.h"

#include <QFileDialog>
#include <QStringList>

std::function<std::optional<QString>(const TOpenDialog& dialog)> TOpenDialog::TestAnswer;

TOpenDialog::TOpenDialog(QWidget* owner)
    : Owner(owner)
{
}

bool TOpenDialog::Execute()
{
    const std::optional<QString> answer = TestAnswer ? TestAnswer(*this) : RunDialog();
    // A cancel leaves the previous file name in place.
    if (answer)
        FileName = *answer;
    return answer.has_value();
}

std::optional<QString> TOpenDialog::RunDialog() const
{
    // "text|pattern" becomes Qt's "text (pattern)", shown as the only filter.
    const QStringList parts = Filter.split(QLatin1Char('|'));
    // "Text|*.txt" becomes "Text (*.txt)"; a filter without exactly one bar is passed on
    // unchanged.
    const QString nameFilter = parts.size() == 2 ? QStringLiteral("%1 (%2)").arg(parts[0], parts[1]) : Filter;

    QFileDialog dialog(Owner);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(nameFilter);
    if (!FileName.isEmpty())
        dialog.selectFile(FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
