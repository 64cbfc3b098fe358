#include "app/Application.h"

#include <QEvent>
#include <QEventLoop>
#include <QStyleFactory>
#include <QWidget>
#include <cstdlib>
#include <exception>

namespace zelk::app {

ZelkApplication::ZelkApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // One style everywhere, so the colours of the layout look the same on every desktop.
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Lets the desktop match the window with its menu entry and icon.
    setDesktopFileName(QStringLiteral("com.zelk.qrtmaster"));
}

void ZelkApplication::SetErrorDialog(MessageDialog* dialog) {
    errorDialog_ = dialog != nullptr ? dialog : &standardDialog_;
}

bool ZelkApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        errorDialog_->Show(DialogKind::Error, QString::fromUtf8(error.what()));
    } catch (...) {
        errorDialog_->Show(DialogKind::Error, QStringLiteral("Unknown error"));
    }
    return false;
}

namespace {

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
            return true;
        default:
            return false;
    }
}

// Swallows user input on its way to any object of the application.
class InputDiscarder final : public QObject {
  protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        return IsUserInput(event->type());
    }
};

}  // namespace

void DiscardQueuedInput() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    InputDiscarder discarder;
    application->installEventFilter(&discarder);
    // Until a round finds nothing more: the window system's input reaches the widgets in more
    // than one step (read from the display connection, then delivered). The bound only guards
    // against a flood that never ends; what waits after a command takes microseconds.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    application->removeEventFilter(&discarder);
}

void ShowStandardError(const QString& message) {
    if (auto* application = dynamic_cast<ZelkApplication*>(QCoreApplication::instance())) {
        application->ErrorDialog().Show(DialogKind::Error, message);
    } else {
        QtMessageDialog().Show(DialogKind::Error, message);
    }
}

void RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowStandardError(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowStandardError(QStringLiteral("Unknown error"));
    }
}

int RunMainWindow(ZelkApplication& application,
                  const std::function<std::unique_ptr<QWidget>()>& createWindow) {
    try {
        const std::unique_ptr<QWidget> window = createWindow();
        window->show();
        return QApplication::exec();
    } catch (const std::exception& error) {
        application.ErrorDialog().Show(DialogKind::Error, QString::fromUtf8(error.what()));
    } catch (...) {
        application.ErrorDialog().Show(DialogKind::Error, QStringLiteral("Unknown error"));
    }
    return kStartUpFailed;
}

namespace {

#ifndef _WIN32
bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}
#endif

}  // namespace

// A display server to connect to is an X11 and Wayland matter; Windows always has its desktop.
bool DisplayAvailable() {
#ifdef _WIN32
    return true;
#else
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
#endif
}

const char* NoDisplayAdvice() {
    return "zelk-qrt-master needs a graphical display, and none is available here\n"
           "(neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
           "Run it from a desktop session, or under a virtual display with\n"
           "    xvfb-run ./run\n"
           "or without any display, for a check that it starts, with\n"
           "    QT_QPA_PLATFORM=offscreen zelk-qrt-master\n";
}

}  // namespace zelk::app
