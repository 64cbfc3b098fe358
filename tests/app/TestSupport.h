#pragma once

// What the window tests share: the one application object, a message dialog that a test answers,
// and real pseudo-terminals offered to the window as COM ports through a links directory.

#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/MainForm.h"
#include "app/MessageDialog.h"
#include "serial/PortDiscovery.h"
#include "support/PseudoTerminal.h"

namespace zelk::app::test {

// The application object, created on first use and kept for the whole test run.
ZelkApplication& TestApplication();

struct ShownDialog {
    DialogKind kind;
    QString title;
    QString text;
    QString details;
    QStringList buttons;
};

// Records every dialog and answers it with `answer`; `onShow` runs while the dialog "is open".
class RecordingDialog final : public MessageDialog {
  public:
    int Show(DialogKind kind, const QString& text, const QString& details = QString()) override;

    int answer = kDialogYes;
    std::function<void()> onShow;
    std::vector<ShownDialog> shown;
};

// A pseudo-terminal whose slave side stands as a COM port.
class Pty final : public zelk::testing::PseudoTerminal {
  public:
    ~Pty() { Release(); }

    // Takes the advisory lock on the slave as another program would; false when somebody holds it.
    bool Hold();
    void Release();

  private:
    int holder_ = -1;
};

// A temporary links directory (the ZELK_QRT_PORTS kind) beside an empty fake sysfs tree, so that
// the window lists exactly the ports a test links, read afresh at every listing.
class PortLinks {
  public:
    PortLinks();
    ~PortLinks();
    PortLinks(const PortLinks&) = delete;
    PortLinks& operator=(const PortLinks&) = delete;

    void Link(const std::string& name, const std::string& target);
    void Unlink(const std::string& name);
    // The link's own path, which is what the port box opens.
    std::string Path(const std::string& name) const;
    // Lists the linked ports through the machine's discovery, pointed at this directory.
    PortLister Lister() const;

  private:
    std::string root_;
};

}  // namespace zelk::app::test
