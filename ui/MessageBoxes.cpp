#include "MessageBoxes.h"
#include "ProgramIdentity.h"

#include "Failure.h"
#include "Paths.h"
#include "SystemError.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <exception>
#include <new>

std::function<void(QMessageBox& box)> MessageBoxes::TestShow;

namespace {

// What a window manager's title bar takes on each side of a centred caption: the window's icon
// on one side, minimise, maximise and close buttons on the other.
const int TitleBarSideRoom = 64;

// The fixed text of a read or write that fell short tells neither which file nor why: where
// the system told why (a full disk, a file size limit, a failing device), a line under it does.
std::string CauseOf(const std::exception& failure)
{
    const auto* file = dynamic_cast<const FileFailure*>(&failure);
    if (file == nullptr || !file->HasUntoldCause())
        return {};
    const char* what = file->WhatFailed() == FileFailure::Kind::ReadError ? "无法读取" : "无法写入";
    return std::string(what) + "“" + FullPath(file->Path()) + "”：" + SystemErrorText(file->SystemError());
}

void Run(QMessageBox& box)
{
    if (MessageBoxes::TestShow)
        MessageBoxes::TestShow(box);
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

void MessageBoxes::ShowFailure(const std::string& message, QWidget* owner, const std::string& cause)
{
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(DisplayName),
                    QString::fromStdString(MessageBoxText(message)), QMessageBox::NoButton,
                    owner ? owner : QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    if (!cause.empty()) {
        box.setInformativeText(QString::fromStdString(cause));
        // A file name is text, whatever marks it holds.
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    AddOkButton(box);
    Run(box);
}

void MessageBoxes::ShowFailureOf(const std::function<void()>& command, QWidget* owner)
{
    try {
        command();
    } catch (const std::bad_alloc&) {
        ShowFailure("Out of memory", owner);
    } catch (const std::exception& failure) {
        ShowFailure(failure.what(), owner, CauseOf(failure));
    }
}

void MessageBoxes::ShowPlain(const QString& text)
{
    // No parent: the box centres on the screen rather than over the window. A dialog with a
    // close button only: nothing to minimise or maximise.
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(DisplayName), text, QMessageBox::NoButton, nullptr,
                    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                        | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    box.setTextFormat(Qt::PlainText);
    AddOkButton(box);
    // A short text makes a box too narrow for its title bar: the window manager puts its icon
    // and buttons on either side of the caption. The text stands centred over the button.
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* buttons = box.findChild<QDialogButtonBox*>();
    if (label && buttons) {
        const int caption = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(box.windowTitle());
        label->setMinimumWidth(caption + 2 * TitleBarSideRoom);
        label->setAlignment(Qt::AlignCenter);
        buttons->setCenterButtons(true);
        // Without an icon the box still indents its text where the icon would be: the text is
        // given the button row's span instead.
        if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
            grid->removeWidget(label);
            grid->addWidget(label, 0, 0, 1, grid->columnCount());
        }
    }
    Run(box);
}

void MessageBoxes::ShowStyleNotFound(const QString& styleName)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QStringLiteral("Style '%1' not found").arg(styleName));
    box.setTextFormat(Qt::PlainText);
    box.addButton(QStringLiteral("&Close"), QMessageBox::RejectRole);
    Run(box);
}
