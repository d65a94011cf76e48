#pragma once
// The program's message boxes. Each is built in full and then either run modally or,
// when a test has set TestShow, handed to it instead, so tests read the real box.
#include <QString>
#include <functional>
#include <string>

class QMessageBox;
class QWidget;

struct MessageBoxes {
    // A failure's message with the full-stop rule, and its cause on a line of its own where
    // given; error icon, one OK button, modal over `owner`, by default the active window.
    static void ShowFailure(const std::string& message, QWidget* owner = nullptr, const std::string& cause = {});
    // Runs `command`; a failure it throws is shown in the failure box and goes no further. A
    // read or write that fell short for a reason the system gave has the file and the reason
    // under its message.
    // A command that does not come of a click in the window (the end of a save, a drop from
    // another program) names its window: no window of the program's may be active then.
    static void ShowFailureOf(const std::function<void()>& command, QWidget* owner = nullptr);
    // An information text: no icon, one "OK" button, centred on the screen.
    static void ShowPlain(const QString& text);
    // The box shown when a style cannot be found: "Error", error icon, one "&Close" button.
    static void ShowStyleNotFound(const QString& styleName);

    // Receives each box instead of it being run; the box lives only for the call.
    static std::function<void(QMessageBox& box)> TestShow;
};
