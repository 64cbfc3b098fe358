// Draws the main window in its port-open QRT state after a version check, into a PNG file:
//   zelk-window-shot docs/window.png
// It needs no display: it runs on Qt's offscreen platform unless another one is chosen.

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <cstdio>
#include <cstdlib>

#include "TestSupport.h"
#include "app/MainForm.h"
#include "serial/Util.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: zelk-window-shot OUTPUT.png\n", stderr);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    using namespace zelk::app;
    test::TestApplication();
    test::Pty pty;
    test::PortLinks links;
    links.Link("COM3", pty.SlavePath());
    TMainForm form(links.Lister());
    form.findChild<QComboBox*>("Comport_select")->setCurrentIndex(0);
    form.findChild<QRadioButton*>("rbComOpen")->click();
    form.findChild<QCheckBox*>("chQRT")->click();
    // What a version check leaves behind.
    zelk::AppendLogLine(form.TxLog(), "Version Check Command >> 02 A0 00 A2 03 ");
    zelk::AppendLogLine(form.RxLog(), "02 A0 09 12 34 56 78 9A BC DE F0 02 A9 03 ");
    zelk::AppendLogLine(form.ResultMemo(), "* VRB-1150");
    zelk::AppendLogLine(form.ResultMemo(), "* VERSION: 123456789ABCDEF0");
    form.ShowStatus(QStringLiteral("Check the Version..."));
    form.show();
    const bool saved = form.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
    zelk::CloseComPort();
    return saved ? 0 : 1;
}
