#include "OperatorWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LineView.h"
#include "OperatorSettings.h"
#include "RecordsCommand.h"
#include "StationStore.h"
#include "records/StoreLocation.h"

namespace zelk::operator_ {

namespace {

// How often the units per hour are brought up to date while no unit ends.
constexpr int kRateRefreshMs = 10000;

QStringList PortNames(const std::vector<station::FixtureName>& fixtures) {
    QStringList names;
    for (const station::FixtureName& fixture : fixtures)
        names << QString::fromStdString(fixture.name);
    return names;
}

}  // namespace

OperatorWindow::OperatorWindow(SetupView::PortLister listPorts, const LineSetup& setup,
                               bool startNow, QWidget* parent)
    : QMainWindow(parent),
      views_(new QStackedWidget(this)),
      setupView_(new SetupView(std::move(listPorts), views_)),
      rateTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("operatorWindow"));
    setWindowTitle(tr("ZELK / QRT Station"));
    setupView_->setObjectName(QStringLiteral("setupView"));
    views_->addWidget(setupView_);
    setCentralWidget(views_);
    // Room for the set-up's port list and for a rack's tiles; --full-screen takes the screen.
    resize(1024, 720);
    statusBar()->setObjectName(QStringLiteral("statusBar"));
    setupView_->Fill(setup);
    connect(setupView_, &SetupView::startRequested, this, &OperatorWindow::StartLine);
    rateTimer_->setInterval(kRateRefreshMs);
    if (startNow) QTimer::singleShot(0, this, &OperatorWindow::StartLine);
}

// A store's opening or a records search still under way ends within the store's time limits.
OperatorWindow::~OperatorWindow() {
    for (const QPointer<QThread>& worker : workers_) {
        if (!worker) continue;
        worker->wait();
        delete worker.data();
    }
}

bool OperatorWindow::StartLine() {
    if (run_ || opening_) return false;
    const LineSetup setup = setupView_->Setup();
    if (!setupView_->CheckedPlan()) {
        setupView_->ShowProblem(tr("The plan is not good: see above."));
        return false;
    }
    if (setup.fixtures.empty()) {
        setupView_->ShowProblem(tr("Tick at least one fixture port."));
        return false;
    }
    const records::LocationReading db = records::ReadStoreLocation(setup.db.toStdString());
    if (!db.location) {
        setupView_->ShowProblem(QString::fromStdString(db.error));
        return false;
    }
    // The typed password reaches libpq as PGPASSWORD would: never in a URL, a file or the screen.
    if (db.location->Kind() == records::StoreKind::Postgres && !setup.password.isEmpty())
        qputenv("PGPASSWORD", setup.password.toUtf8());

    // Opened on a thread of its own: a store whose path has gone silent takes up to its time
    // limits to say so, and the window answers meanwhile. The line starts with the plan and the
    // set-up as they were when Start was pressed.
    opening_ = true;
    statusBar()->showMessage(
        tr("Opening the records store %1...").arg(QString::fromStdString(db.location->Shown())));
    auto opened = std::make_shared<station::StationStore>();
    QThread* opener = QThread::create(
        [opened, location = *db.location] { *opened = station::OpenStationStore(location, true); });
    connect(opener, &QThread::finished, this,
            [this, opened, setup, location = *db.location, plan = *setupView_->CheckedPlan()] {
                opening_ = false;
                StartOnStore(setup, plan, location, std::move(*opened));
            });
    connect(opener, &QThread::finished, opener, &QObject::deleteLater);
    Track(opener);
    opener->start();
    return true;
}

void OperatorWindow::StartOnStore(const LineSetup& setup, const station::Plan& plan,
                                  const records::StoreLocation& location,
                                  station::StationStore opened) {
    statusBar()->clearMessage();
    if (!opened.store) {
        setupView_->ShowProblem(tr("The records store cannot be reached: %1")
                                    .arg(QString::fromStdString(opened.error)));
        return;
    }
    SaveSetup(setup);
    plan_ = plan;
    store_ = std::move(opened.store);
    storeTarget_ = location.Target();

    const LineHeading heading{
        QString::fromStdString(plan_->name), QString::fromStdString(plan_->hash),
        QString::fromStdString(location.Shown()), setup.station, setup.operatorName};
    lineView_ = new LineView(heading, PortNames(setup.fixtures),
                             static_cast<int>(plan_->steps.size()), views_);
    lineView_->setObjectName(QStringLiteral("lineView"));
    views_->addWidget(lineView_);
    views_->setCurrentWidget(lineView_);

    run_ = std::make_unique<LineRun>(
        *plan_, *store_, setup.fixtures,
        LineIdentity{setup.station.toStdString(), setup.operatorName.toStdString()});
    connect(run_.get(), &LineRun::eventsArrived, lineView_, &LineView::Apply);
    connect(run_.get(), &LineRun::stopped, this, &OperatorWindow::LineStopped);
    connect(lineView_, &LineView::stopRequested, this, &OperatorWindow::StopLine);
    connect(lineView_, &LineView::setUpRequested, this, &OperatorWindow::BackToSetup);
    connect(lineView_, &LineView::retestRequested, run_.get(), &LineRun::RequestRetest);
    connect(lineView_, &LineView::recordsRequested, this, &OperatorWindow::ShowRecords);
    connect(lineView_, &LineView::searchRefused, this, [this](const QString& text) {
        statusBar()->showMessage(
            tr("\"%1\" is not a MAC: type it as 00:1A:2B:3C:4D:FF, 00-1A-2B-3C-4D-FF or 12 hex "
               "digits")
                .arg(text));
    });
    connect(rateTimer_, &QTimer::timeout, lineView_, &LineView::RefreshRate);
    rateTimer_->start();
    run_->Start();
    statusBar()->showMessage(
        tr("The line runs on %n fixture(s).", nullptr, static_cast<int>(setup.fixtures.size())));
}

bool OperatorWindow::ConfirmStop(const QString& question) {
    if (!run_->UnitsUnderWay()) return true;
    if (stopAnswer_) return *stopAnswer_;
    return QMessageBox::question(this, tr("ZELK / QRT Station"), question,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void OperatorWindow::StopLine() {
    if (!run_ || run_->StopRequested()) return;
    if (!ConfirmStop(tr("Units are under way. Stop the line? They end as aborted and are "
                        "recorded.")))
        return;
    run_->RequestStop();
    lineView_->ShowStopping();
    statusBar()->showMessage(tr("Stopping: the units under way end and the ports are released."));
}

void OperatorWindow::StopAndClose() {
    stopAnswer_ = true;
    close();
}

void OperatorWindow::LineStopped() {
    rateTimer_->stop();
    statusBar()->showMessage(tr("The line has stopped; every port is released."));
    if (closeWhenStopped_) {
        close();
        return;
    }
    lineView_->ShowStopped();
}

void OperatorWindow::BackToSetup() {
    if (!run_ || !run_->Finished()) return;
    views_->setCurrentWidget(setupView_);
    views_->removeWidget(lineView_);
    // Out of the window at once (its tiles no longer found by their names), deleted once the
    // click on its button has been handled.
    lineView_->setParent(nullptr);
    lineView_->deleteLater();
    lineView_ = nullptr;
    // The line's run holds the plan and the store: it goes first.
    run_.reset();
    store_.reset();
    plan_.reset();
    // The plan checked and the ports listed again: either may have changed while the line ran.
    setupView_->Fill(setupView_->Setup());
    statusBar()->showMessage(tr("The line is stopped: set it up and press Start."));
}

void OperatorWindow::closeEvent(QCloseEvent* event) {
    if (!run_ || run_->Finished()) {
        event->accept();
        return;
    }
    if (!run_->StopRequested()) {
        if (!ConfirmStop(tr("Units are under way. Close the window? They end as aborted and are "
                            "recorded."))) {
            event->ignore();
            return;
        }
        run_->RequestStop();
        lineView_->ShowStopping();
    }
    // The window closes once every fixture has let go of its port.
    closeWhenStopped_ = true;
    event->ignore();
}

void OperatorWindow::ShowRecords(const QString& mac) {
    if (mac.isEmpty() || !store_) return;
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("recordsDialog"));
    dialog->setWindowTitle(tr("Runs of %1, newest first").arg(mac));
    auto* view =
        new QPlainTextEdit(tr("Reading the runs of %1 from the records store...").arg(mac), dialog);
    view->setObjectName(QStringLiteral("macRecords"));
    view->setAccessibleName(tr("Runs of %1").arg(mac));
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(view);
    layout->addWidget(buttons);
    dialog->resize(760, 360);
    dialog->show();

    // Read on a thread of its own: a store out of reach takes up to its time limits to say so,
    // and the tiles go on showing the line meanwhile.
    auto found = std::make_shared<std::string>();
    QThread* reader = QThread::create([found, target = storeTarget_, macText = mac.toStdString()] {
        const std::vector<const char*> argv{"records", "--db", target.c_str(), "--mac",
                                            macText.c_str()};
        std::ostringstream out;
        std::ostringstream err;
        station::RunRecordsCommand(static_cast<int>(argv.size()), argv.data(), out, err);
        *found = out.str() + err.str();
    });
    connect(reader, &QThread::finished, view, [view, found, mac] {
        view->setPlainText(found->empty() ? tr("No runs of %1 in the records store.").arg(mac)
                                          : QString::fromStdString(*found));
    });
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    Track(reader);
    reader->start();
}

void OperatorWindow::Track(QThread* worker) {
    workers_.erase(std::remove_if(workers_.begin(), workers_.end(),
                                  [](const QPointer<QThread>& done) { return done.isNull(); }),
                   workers_.end());
    workers_.emplace_back(worker);
}

}  // namespace zelk::operator_
