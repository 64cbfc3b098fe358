// Draws the operator window of a real run into a PNG file: the window starts on the options
// given, as zelk-qrt-operator's, runs its line for SECONDS and is drawn at 1280×800.
//   zelk-operator-shot docs/operator.png 40 --plan PLAN.toml --port COM1 ... --db FILE
// The line is whatever the ports lead to: scripts/operator-shot serves a simulated rack.

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "OperatorOptions.h"
#include "OperatorWindow.h"
#include "app/Fonts.h"
#include "serial/PortDiscovery.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: zelk-operator-shot OUTPUT.png SECONDS [zelk-qrt-operator options]\n",
                   stderr);
        return 2;
    }
    using namespace zelk;
    const QString output = QString::fromLocal8Bit(argv[1]);
    const int seconds = std::atoi(argv[2]);
    argv[2] = argv[0];
    int status = 0;
    const auto options =
        operator_::ParseOperatorCommandLine(argc - 2, argv + 2, std::cout, std::cerr, status);
    if (!options || !options->plan || options->fixtures.empty()) return 2;
    app::ChooseFontEngine();
    QApplication application(argc, argv);
    operator_::LineSetup setup;
    setup.plan = QString::fromStdString(*options->plan);
    setup.fixtures = options->fixtures;
    setup.db = QString::fromStdString(options->db.value_or(""));
    setup.station = QString::fromStdString(options->station.value_or("L1-station-3"));
    setup.operatorName = QString::fromStdString(options->operatorName.value_or("operator"));
    operator_::OperatorWindow window(ListMachinePorts, setup, true);
    window.resize(1280, 800);
    window.show();
    bool saved = false;
    QTimer::singleShot(seconds * 1000, &window, [&] {
        saved = window.grab().save(output, "PNG");
        window.SetAnswerStopQuestions(true);
        window.close();
    });
    application.exec();
    return saved ? 0 : 1;
}
