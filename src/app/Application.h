#pragma once

// The application object: an error that escapes an event handler is shown in the standard error
// box with its message, and the program goes on.

#include <QApplication>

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

// True when a graphical display (or a chosen Qt platform) is available to this process.
bool DisplayAvailable();

// What to tell the operator when no display is available.
const char* NoDisplayAdvice();

}  // namespace zelk::app
