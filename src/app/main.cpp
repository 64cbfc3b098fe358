// zelk-qrt-master: the window for checking and configuring ZELK and QRT display controllers.

#include <cstdio>
#include <iostream>
#include <memory>

#include "app/Application.h"
#include "app/Fonts.h"
#include "app/MainForm.h"
#include "app/ProgramOptions.h"

// Answers --version and --help first, then checks for a display, so both early exits come before
// the application object is built. The font engine is chosen before that object exists and the
// layout fonts are loaded after it, ahead of RunMainWindow.
int main(int argc, char** argv) {
    if (const auto status = zelk::app::AnswerInformationOptions(argc, argv, std::cout)) {
        return *status;
    }
    if (!zelk::app::DisplayAvailable()) {
        std::fputs(zelk::app::NoDisplayAdvice(), stderr);
        return 1;
    }
    zelk::app::ChooseFontEngine();
    zelk::app::ZelkApplication application(argc, argv);
    zelk::app::LoadLayoutFonts();
    return zelk::app::RunMainWindow(application,
                                    [] { return std::make_unique<zelk::app::TMainForm>(); });
}
