#pragma once

// One fixture's tile: its COM name, the verdict in large letters, the presence, the unit's MAC and
// address, a bar of the steps done, and "Retest" and "Records".

#include <QFrame>

#include "TileState.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace zelk::operator_ {

class FixtureTile final : public QFrame {
    Q_OBJECT

  public:
    // The tile of the fixture at `port` ("COM03", or a device path).
    FixtureTile(const QString& port, int planSteps, QWidget* parent = nullptr);

    // Shows `state`.
    void Show(const TileState& state);

    QLabel* VerdictLabel() const { return verdict_; }

  signals:
    void retestRequested();
    void recordsRequested(const QString& mac);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void FitVerdictFont();

    QLabel* port_;
    QLabel* verdict_;
    QLabel* presence_;
    QLabel* mac_;
    QLabel* address_;
    QProgressBar* progress_;
    QPushButton* retest_;
    QPushButton* records_;
    TileState::Look look_ = TileState::Look::Waiting;
};

}  // namespace zelk::operator_
