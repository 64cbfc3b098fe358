// The yardstick for the window's start-up: the least a Qt 6 Widgets program does to show a window
// of the same size, place and caption. bench/startup times it against zelk-qrt-master.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("ZELK / QRT(for TKS-7310) Master v1.0"));
    window.setFixedSize(630, 441);
    window.move(291, 393);
    window.show();
    return application.exec();
}
