// zelk-qrt-master: the window for checking and configuring ZELK and QRT display controllers.

#include <cstdio>
#include <exception>
#include <iostream>

#include "app/Application.h"
#include "app/MainForm.h"
#include "app/ProgramOptions.h"

int main(int argc, char** argv) {
    if (const auto status = zelk::app::AnswerInformationOptions(argc, argv, std::cout)) {
        return *status;
    }
    if (!zelk::app::DisplayAvailable()) {
        std::fputs(zelk::app::NoDisplayAdvice(), stderr);
        return 1;
    }
    zelk::app::ZelkApplication application(argc, argv);
    try {
        zelk::app::TMainForm window;
        window.show();
        return application.exec();
    } catch (const std::exception& error) {
        application.ErrorDialog().Show(zelk::app::DialogKind::Error,
                                       QString::fromUtf8(error.what()));
    }
    return 0;
}
