// zelk-qrt-operator: the production station's window for line operators. See
// zelk-qrt-operator(1).

#include <cstdio>
#include <iostream>
#include <memory>

#include "Host.h"
#include "OperatorOptions.h"
#include "OperatorSettings.h"
#include "OperatorWindow.h"
#include "StopSignals.h"
#include "Translations.h"
#include "app/Application.h"
#include "app/Fonts.h"
#include "serial/PortDiscovery.h"

namespace {

using namespace zelk;

// The saved set-up with the command line's choices over it; names fall back as the terminal
// station's do.
operator_::LineSetup StartingSetup(const operator_::OperatorOptions& options) {
    // Later sources win: saved values first, then what the command line gives. Fixtures from the
    // command line replace the saved list whole; the two are never merged.
    operator_::LineSetup setup = operator_::SavedSetup();
    if (options.plan) setup.plan = QString::fromStdString(*options.plan);
    if (!options.fixtures.empty()) setup.fixtures = options.fixtures;
    if (options.db) setup.db = QString::fromStdString(*options.db);
    if (options.station) setup.station = QString::fromStdString(*options.station);
    if (options.operatorName) setup.operatorName = QString::fromStdString(*options.operatorName);
    // These checks come last, so a name left empty by either source still gets the host or user
    // name.
    if (setup.station.isEmpty()) setup.station = QString::fromStdString(station::HostName());
    if (setup.operatorName.isEmpty())
        setup.operatorName = QString::fromStdString(station::UserName());
    return setup;
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    const auto options =
        operator_::ParseOperatorCommandLine(argc, argv, std::cout, std::cerr, status);
    // No options means the run ends here, with the exit status the parser has set.
    if (!options) return status;
    // Checked before the application object is built, because Qt ends the process itself when it
    // cannot open a display.
    if (!app::DisplayAvailable()) {
        std::fputs(app::NoDisplayAdvice(), stderr);
        return 1;
    }
    app::ChooseFontEngine();
    app::ZelkApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QObject::tr("ZELK / QRT Station"));
    operator_::InstallTranslations(application);
    // Only a plan and fixtures both given on the command line start a run at once; saved ones just
    // fill the window.
    const bool startNow = options->plan.has_value() && !options->fixtures.empty();
    return app::RunMainWindow(application, [&] {
        auto window = std::make_unique<operator_::OperatorWindow>(
            ListMachinePorts, StartingSetup(*options), startNow);
        if (options->fullScreen) window->setWindowState(Qt::WindowFullScreen);
        // Returning the window moves its ownership, not the object, so this plain pointer still
        // names the same window in the signal handler.
        operator_::OperatorWindow* shown = window.get();
        operator_::StopOnSignals(shown, [shown] { shown->StopAndClose(); });
        return window;
    });
}
