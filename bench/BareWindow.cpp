// The yardstick for the window's start-up: the least a Qt 6 Widgets program does to show a window
// of the same size, place and caption. With --label it also shows one line of text in the
// layout's font, which is the least any window that shows text pays for its fonts.
// bench/startup times both against zelk-qrt-master.

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
    const bool withLabel = argc > 1 && std::strcmp(argv[1], "--label") == 0;
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("ZELK / QRT(for TKS-7310) Master v1.0"));
    window.setFixedSize(630, 441);
    window.move(291, 393);
    if (withLabel) {
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPixelSize(11);
        auto* label = new QLabel(QStringLiteral("Basic setting"), &window);
        label->setFont(font);
        label->move(8, 3);
    }
    window.show();
    return application.exec();
}
