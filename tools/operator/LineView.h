#pragma once

// The line view: the header (plan, store, station, operator and the counts since Start), one
// tile per fixture laid out to fit, the last failures, a MAC search and "Stop".

#include <QWidget>
#include <vector>

#include "LineCounts.h"
#include "TileState.h"
#include "station/FixtureLoop.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTreeWidget;

namespace zelk::operator_ {

class FixtureTile;

// What the header names.
struct LineHeading {
    QString planName;
    QString planHash;
    QString store;
    QString station;
    QString operatorName;
};

class LineView final : public QWidget {
    Q_OBJECT

  public:
    LineView(const LineHeading& heading, const QStringList& ports, int planSteps,
             QWidget* parent = nullptr);

    // Takes the events of one delivery: the tiles, counts and failures change once for all.
    void Apply(const std::vector<station::FixtureEvent>& events);
    // Brings the units per hour up to now: kept current while the line is idle.
    void RefreshRate();
    // "Stop" pressed and answered: shows that the line is stopping.
    void ShowStopping();
    // Every port released: "Set up again" in place of "Stop".
    void ShowStopped();

    const std::vector<FixtureTile*>& Tiles() const { return tiles_; }
    const TileState& State(std::size_t fixture) const { return states_.at(fixture); }
    // The tile grid for the tiles' area as it is now.
    QSize GridShape() const;

    // The tiles no smaller than this, so that PASS, a MAC and both buttons stay readable.
    static constexpr int kMinTileWidth = 150;
    static constexpr int kMinTileHeight = 110;

  signals:
    void stopRequested();
    // "Set up again" pressed: back to the set-up view for the next Start.
    void setUpRequested();
    void retestRequested(std::size_t fixture);
    // The runs of `mac` ("00:1A:2B:3C:4D:FF"), typed, scanned or a tile's.
    void recordsRequested(const QString& mac);
    // A MAC search that names no MAC.
    void searchRefused(const QString& text);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void LayOutTiles();
    void AddFailure(const records::UnitRecord& unit, const QString& port);
    void ShowCounts();
    void Search();

    QLabel* passed_;
    QLabel* failed_;
    QLabel* yield_;
    QLabel* rate_;
    QScrollArea* scroll_;
    QWidget* grid_;
    QTreeWidget* failures_;
    QLineEdit* search_;
    QPushButton* stop_;
    QPushButton* setUp_;
    QStringList ports_;
    std::vector<FixtureTile*> tiles_;
    std::vector<TileState> states_;
    LineCounts counts_;
    QSize shape_{1, 1};
};

}  // namespace zelk::operator_
