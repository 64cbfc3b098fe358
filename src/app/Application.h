#pragma once

// The application object: an error that escapes an event handler is shown in the standard error
// box with its message, and the program goes on. The program's own handlers catch their errors
// in RunHandler; notify is the net for anything else.

#include <QApplication>
#include <functional>
#include <memory>

#include "app/MessageDialog.h"

namespace zelk::app {

class ZelkApplication final : public QApplication {
  public:
    ZelkApplication(int& argc, char** argv);

    // Where the standard error box is shown; a test passes its own. Never null.
    void SetErrorDialog(MessageDialog* dialog);
    MessageDialog& ErrorDialog() { return *errorDialog_; }

    bool notify(QObject* receiver, QEvent* event) override;

  private:
    QtMessageDialog standardDialog_;
    MessageDialog* errorDialog_ = &standardDialog_;
};

// Runs an event handler of the program. An error that escapes it is shown in the application's
// standard error box here, before it could unwind through the toolkit's own frames.
void RunHandler(const std::function<void()>& handler);

// Throws away the mouse and keyboard input that waits in the event queue, handling everything
// else that waits there. A command blocks the one thread, and the operator's clicks meanwhile
// queue up: run afterwards, they would start commands nobody asked for at that point.
void DiscardQueuedInput();

// Shows `message` in the application's standard error box.
void ShowStandardError(const QString& message);

// What the program returns when its window could not be created.
inline constexpr int kStartUpFailed = 1;

// Creates the main window with `createWindow`, shows it and runs the application until it
// closes, returning the application's exit status. An error while the window is created is
// shown in the standard error box, and the program ends with kStartUpFailed.
int RunMainWindow(ZelkApplication& application,
                  const std::function<std::unique_ptr<QWidget>()>& createWindow);

// True when a graphical display (or a chosen Qt platform) is available to this process.
bool DisplayAvailable();

// What to tell the operator when no display is available.
const char* NoDisplayAdvice();

}  // namespace zelk::app
