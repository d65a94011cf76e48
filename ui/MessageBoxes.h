#pragma once
// The program's message boxes. Each is built in full and then either run modally or,
// when a test has set TestShow, handed to it instead, so tests read the real box.
#include <QString>
#include <functional>
#include <string>

class QMessageBox;

struct MessageBoxes {
    // A failure's message with the full-stop rule; error icon, one OK button, modal over the active window.
    static void ShowFailure(const std::string& message);
    // Runs `command`; a failure it throws is shown in the failure box and goes no further.
    static void ShowFailureOf(const std::function<void()>& command);
    // An information text: no icon, one "OK" button, centred on the screen.
    static void ShowPlain(const QString& text);
    // The box shown when a style cannot be found: "Error", error icon, one "&Close" button.
    static void ShowStyleNotFound(const QString& styleName);

    // Receives each box instead of it being run; the box lives only for the call.
    static std::function<void(QMessageBox& box)> TestShow;
};
