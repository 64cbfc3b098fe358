#pragma once

// The operator's window: the set-up view until the line starts, then the line view on the
// station's own fixture loop. Stopping, and closing while units run, ask first.

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

#include "LineRun.h"
#include "SetupView.h"
#include "StationStore.h"
#include "records/RecordStore.h"
#include "records/StoreLocation.h"
#include "station/Plan.h"

class QStackedWidget;
class QThread;
class QTimer;

namespace zelk::operator_ {

class LineView;

class OperatorWindow final : public QMainWindow {
    Q_OBJECT

  public:
    // `setup`: what the command line and the saved settings say; `startNow`: plan and ports came
    // on the command line, so the line starts without the set-up view.
    OperatorWindow(SetupView::PortLister listPorts, const LineSetup& setup, bool startNow,
                   QWidget* parent = nullptr);
    ~OperatorWindow() override;

    SetupView* Setup() const { return setupView_; }
    LineView* Line() const { return lineView_; }
    LineRun* Run() const { return run_.get(); }
    // Whether a question asked before stopping is answered yes without a dialog (tests).
    void SetAnswerStopQuestions(std::optional<bool> answer) { stopAnswer_ = answer; }

  public slots:
    // Starts the line with what the set-up view holds once its store is open (Line() is set
    // then). Returns false, saying why, when the set-up cannot start; a store that cannot be
    // opened is said once the attempt has ended.
    bool StartLine();
    // Asks (when units run) and stops the line.
    void StopLine();
    // Stops the line without asking and closes once every port is released.
    void StopAndClose();
    // Shows the runs of `mac`, newest first.
    void ShowRecords(const QString& mac);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // The line started on the store just opened, or the reason it could not be shown.
    void StartOnStore(const LineSetup& setup, const station::Plan& plan,
                      const records::StoreLocation& location, station::StationStore opened);
    // Keeps `worker` to be waited for as the window goes.
    void Track(QThread* worker);
    bool ConfirmStop(const QString& question);
    void LineStopped();
    // The stopped line's view given up, the set-up view shown again for the next Start.
    void BackToSetup();

    QStackedWidget* views_;
    SetupView* setupView_;
    LineView* lineView_ = nullptr;
    std::optional<station::Plan> plan_;
    std::unique_ptr<records::RecordStore> store_;
    std::string storeTarget_;
    std::unique_ptr<LineRun> run_;
    QTimer* rateTimer_;
    bool closeWhenStopped_ = false;
    std::optional<bool> stopAnswer_;
    bool opening_ = false;                    // the store is being opened for a Start
    std::vector<QPointer<QThread>> workers_;  // store openings and records searches under way
};

}  // namespace zelk::operator_
