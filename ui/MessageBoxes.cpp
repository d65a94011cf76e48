#include "MessageBoxes.h"

#include "Failure.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

std::function<void(QMessageBox& box)> TMessageBoxes::TestShow;

namespace {

void Run(QMessageBox& box)
{
    if (TMessageBoxes::TestShow)
        TMessageBoxes::TestShow(box);
    else
        box.exec();
}

// Written out: Qt's standard OK button would follow the user's language.
void AddOkButton(QMessageBox& box)
{
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
}

} // namespace

void TMessageBoxes::ShowFailure(const std::string& message)
{
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(DisplayName),
                    QString::fromStdString(MessageBoxText(message)), QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    AddOkButton(box);
    Run(box);
}

void TMessageBoxes::ShowPlain(const QString& text)
{
    // No parent: the box centres on the screen rather than over the window.
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(DisplayName), text);
    box.setTextFormat(Qt::PlainText);
    AddOkButton(box);
    Run(box);
}

void TMessageBoxes::ShowStyleNotFound(const QString& styleName)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QStringLiteral("Style '%1' not found").arg(styleName));
    box.setTextFormat(Qt::PlainText);
    box.addButton(QStringLiteral("&Close"), QMessageBox::RejectRole);
    Run(box);
}
