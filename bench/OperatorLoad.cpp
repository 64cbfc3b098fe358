// The operator window under load: the window starts its line on the options given (as
// zelk-qrt-operator's), runs it for SECONDS, and prints one line:
//   "<cpu ms> <units> <input median ms> <input p99 ms> <input max ms> <window % of a core>"
// the processor time of the whole process (the fixture loop's threads and the window's), the
// units ended, how long a key press posted to the MAC field every 100 ms waited before the
// field had it, and the window's own thread's processor time (events taken, tiles and counts
// shown, painting) as a share of one core, from 5 s after start (start-up left out) to the end.
// bench/operator-load runs it beside the terminal station on the same rack.
//   zelk_bench_operator_load SECONDS --plan PLAN.toml --port COM1 ... --db FILE

#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "OperatorOptions.h"
#include "OperatorWindow.h"
#include "serial/PortDiscovery.h"

namespace {

// The processor time of the calling thread.
double ThreadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double ProcessCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Notes when each posted key press reaches the field.
class InputProbe final : public QObject {
  public:
    explicit InputProbe(QElapsedTimer& clock) : clock_(clock) {}
    void Posted() { posted_.push_back(clock_.nsecsElapsed()); }
    std::vector<double>& Waits() { return waits_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && waits_.size() < posted_.size())
            waits_.push_back(static_cast<double>(clock_.nsecsElapsed() - posted_[waits_.size()]) /
                             1e6);
        return QObject::eventFilter(watched, event);
    }

  private:
    QElapsedTimer& clock_;
    std::vector<qint64> posted_;
    std::vector<double> waits_;
};

double Quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: zelk_bench_operator_load SECONDS [zelk-qrt-operator options]\n", stderr);
        return 2;
    }
    using namespace zelk;
    const int seconds = std::atoi(argv[1]);
    argv[1] = argv[0];
    int status = 0;
    const auto options =
        operator_::ParseOperatorCommandLine(argc - 1, argv + 1, std::cout, std::cerr, status);
    if (!options || !options->plan || options->fixtures.empty()) return 2;
    QApplication application(argc, argv);
    operator_::LineSetup setup;
    setup.plan = QString::fromStdString(*options->plan);
    setup.fixtures = options->fixtures;
    setup.db = QString::fromStdString(options->db.value_or(""));
    setup.station = QStringLiteral("bench");
    setup.operatorName = QStringLiteral("bench");
    operator_::OperatorWindow window(ListMachinePorts, setup, true);
    window.resize(1280, 800);
    window.show();

    QElapsedTimer clock;
    clock.start();
    InputProbe probe(clock);
    QTimer poster;
    poster.setInterval(100);
    QObject::connect(&poster, &QTimer::timeout, [&] {
        auto* field = window.findChild<QLineEdit*>(QStringLiteral("macSearch"));
        if (!field) return;
        if (field->property("probed").isNull()) {
            field->installEventFilter(&probe);
            field->setProperty("probed", true);
        }
        probe.Posted();
        QCoreApplication::postEvent(
            field, new QKeyEvent(QEvent::KeyPress, Qt::Key_0, Qt::NoModifier, QStringLiteral("0")));
    });
    poster.start();
    // The window's thread from 5 s on: the line has started, the first paint is done.
    constexpr int kSettledMs = 5000;
    double settledCpu = 0;
    QTimer::singleShot(kSettledMs, &window, [&] { settledCpu = ThreadCpuMs(); });
    QTimer::singleShot(seconds * 1000, &window, [&] {
        poster.stop();
        const double windowShare =
            (ThreadCpuMs() - settledCpu) / (seconds * 1000.0 - kSettledMs) * 100.0;
        const auto count = [&](const char* name) {
            return window.findChild<QLabel*>(QString::fromLatin1(name))->text().toLongLong();
        };
        std::printf("%.1f %lld %.2f %.2f %.2f %.3f\n", ProcessCpuMs(),
                    count("passedCount") + count("failedCount"), Quantile(probe.Waits(), 0.5),
                    Quantile(probe.Waits(), 0.99), Quantile(probe.Waits(), 1.0), windowShare);
        std::fflush(stdout);
        window.StopAndClose();
    });
    application.exec();
    return 0;
}
