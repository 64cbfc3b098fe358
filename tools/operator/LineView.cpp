/*
 * Builds the line's widgets and turns batches of fixture events into what they show. Apply feeds
 * each event to the state of its fixture and each ended unit to the counts and, if it did not
 * pass, to the failure list, then repaints what changed. A fixture's number is its index in the
 * ports, tiles and states alike. User actions leave as signals; the view neither stops the line
 * nor reads records itself. Tiles are laid out again when the scroll area's viewport is resized.
 */
#include "LineView.h"

#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <set>

#include "FixtureTile.h"
#include "TileGrid.h"
#include "ValueLabel.h"

namespace zelk::operator_ {

namespace {

using Kind = station::FixtureEvent::Kind;

// The last failures the list keeps; older ones are in the records store.
constexpr int kFailuresKept = 100;

// Every count starts at "0"; the constructor then overwrites the two that have no value yet.
QLabel* Count(const char* name, QWidget* parent) {
    QLabel* label = NewValueLabel(name, parent);
    ShowValue(label, QStringLiteral("0"));
    QFont font = label->font();
    font.setBold(true);
    // A 10-point font becomes 13 points.
    font.setPointSizeF(font.pointSizeF() * 1.3);
    label->setFont(font);
    return label;
}

// "Passed" beside its count, the caption a buddy of the count for the accessibility tree.
void AddCount(QHBoxLayout* row, const QString& caption, QLabel* count) {
    auto* label = new QLabel(caption, count->parentWidget());
    label->setBuddy(count);
    row->addWidget(label);
    row->addWidget(count);
    row->addSpacing(12);
}

}  // namespace

LineView::LineView(const LineHeading& heading, const QStringList& ports, int planSteps,
                   QWidget* parent)
    : QWidget(parent),
      passed_(Count("passedCount", this)),
      failed_(Count("failedCount", this)),
      yield_(Count("firstPassYield", this)),
      rate_(Count("unitsPerHour", this)),
      scroll_(new QScrollArea(this)),
      grid_(new QWidget),
      failures_(new QTreeWidget(this)),
      search_(new QLineEdit(this)),
      stop_(new QPushButton(tr("Stop"), this)),
      setUp_(new QPushButton(tr("Set up again"), this)),
      ports_(ports),
      counts_(LineCounts::Clock::now()) {
    // The header has room for the first 12 characters of the hash; the tool tip carries it whole.
    auto* identity = new QLabel(tr("Plan %1 (%2)  ·  Store %3  ·  Station %4  ·  Operator %5")
                                    .arg(heading.planName, heading.planHash.left(12), heading.store,
                                         heading.station, heading.operatorName),
                                this);
    identity->setObjectName(QStringLiteral("lineIdentity"));
    identity->setAccessibleName(QStringLiteral("lineIdentity"));
    identity->setTextInteractionFlags(Qt::TextSelectableByMouse);
    identity->setToolTip(tr("Plan SHA-256 %1").arg(heading.planHash));
    // A dash, not 0: with no unit ended there is no yield or rate, and 0 would read as a bad one.
    // ShowCounts and RefreshRate put the same dash wherever the counts return nothing.
    ShowValue(yield_, QStringLiteral("–"));
    ShowValue(rate_, QStringLiteral("–"));
    rate_->setToolTip(tr("Units ended in the last hour; shown from the fifth unit on"));
    yield_->setToolTip(tr("Units whose first run since Start passed, over units since Start"));
    search_->setObjectName(QStringLiteral("macSearch"));
    search_->setAccessibleName(tr("MAC search"));
    search_->setPlaceholderText(tr("MAC: type or scan"));
    search_->setClearButtonEnabled(true);
    search_->setMaximumWidth(220);
    stop_->setObjectName(QStringLiteral("stop"));
    stop_->setAccessibleName(tr("Stop"));
    setUp_->setObjectName(QStringLiteral("setUpAgain"));
    setUp_->setAccessibleName(tr("Set up again"));
    // Hidden until ShowStopped, so a new set-up cannot be asked for while fixtures still hold
    // their ports.
    setUp_->hide();

    auto* counts = new QHBoxLayout;
    AddCount(counts, tr("Passed"), passed_);
    AddCount(counts, tr("Failed"), failed_);
    AddCount(counts, tr("First-pass yield"), yield_);
    AddCount(counts, tr("Units per hour"), rate_);
    counts->addStretch(1);
    counts->addWidget(search_);
    counts->addWidget(stop_);
    counts->addWidget(setUp_);

    grid_->setObjectName(QStringLiteral("tileGrid"));
    auto* gridLayout = new QGridLayout(grid_);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(4);
    // Tiles and states are added in step, one pair per port, because Apply and AddFailure use one
    // fixture number to index all three.
    for (int i = 0; i < ports.size(); ++i) {
        auto* tile = new FixtureTile(ports[i], planSteps, grid_);
        tiles_.push_back(tile);
        states_.emplace_back(planSteps);
        // Captured by value below, since a tile's own signal does not say which fixture it belongs
        // to.
        const std::size_t fixture = static_cast<std::size_t>(i);
        connect(tile, &FixtureTile::retestRequested, this,
                [this, fixture] { emit retestRequested(fixture); });
        connect(tile, &FixtureTile::recordsRequested, this, &LineView::recordsRequested);
    }
    scroll_->setObjectName(QStringLiteral("tileArea"));
    // `grid_` was made without a parent; from here the scroll area owns it.
    scroll_->setWidget(grid_);
    // Makes the grid fill the viewport, so that the stretches set in LayOutTiles have space to
    // share out.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    failures_->setObjectName(QStringLiteral("lastFailures"));
    failures_->setAccessibleName(tr("Last failures"));
    failures_->setHeaderLabels({tr("Time"), tr("Port"), tr("MAC"), tr("Step"), tr("Reason")});
    failures_->setRootIsDecorated(false);
    failures_->setUniformRowHeights(true);
    failures_->header()->setStretchLastSection(true);
    // The first four columns fit their contents; the fifth, the reason, takes what is left.
    for (int column = 0; column < 4; ++column)
        failures_->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // With a font 16 pixels high the list is capped at 16 * 4 + 8 = 72 pixels, which leaves the
    // height to the tiles.
    failures_->setMaximumHeight(failures_->fontMetrics().height() * 4 + 8);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(identity);
    layout->addLayout(counts);
    layout->addWidget(scroll_, 1);
    layout->addWidget(failures_);

    connect(stop_, &QPushButton::clicked, this, &LineView::stopRequested);
    connect(setUp_, &QPushButton::clicked, this, &LineView::setUpRequested);
    connect(search_, &QLineEdit::returnPressed, this, &LineView::Search);
    // A scanner's or a typist's way to the MAC field without the mouse.
    auto* find = new QShortcut(QKeySequence::Find, this);
    // Selecting the old text lets the next scan or typing replace it instead of adding to it.
    connect(find, &QShortcut::activated, search_, [this] {
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    });
    // The filter comes first and the direct call second: until that call the grid layout holds no
    // tile, and later viewport resizes come in through the filter.
    scroll_->viewport()->installEventFilter(this);
    LayOutTiles();
}

void LineView::Apply(const std::vector<station::FixtureEvent>& events) {
    // A set, so that a fixture with ten events in the batch is repainted once, in its final state.
    std::set<std::size_t> changed;
    bool counted = false;
    for (const station::FixtureEvent& event : events) {
        // An event for a fixture without a tile is dropped here, before any indexing.
        if (event.fixture >= states_.size()) continue;
        states_[event.fixture].Apply(event);
        changed.insert(event.fixture);
        // An Ended event that carries no unit still updates its tile but adds nothing to the
        // counts or failures.
        if (event.kind == Kind::Ended && event.unit) {
            // The unit is timed when its batch is handled, on the same clock that `counts_` was
            // started with.
            counts_.UnitEnded(*event.unit, LineCounts::Clock::now());
            counted = true;
            if (event.unit->verdict != records::Verdict::Pass)
                AddFailure(*event.unit, ports_.at(static_cast<int>(event.fixture)));
        }
    }
    for (const std::size_t fixture : changed) tiles_[fixture]->Show(states_[fixture]);
    if (counted) ShowCounts();
}

// Called after each batch that ends a unit and also by a timer of the window: the rate changes
// with time alone, as units older than an hour drop out of it.
void LineView::RefreshRate() {
    const std::optional<double> rate = counts_.UnitsPerHour(LineCounts::Clock::now());
    ShowValue(rate_, rate ? QString::number(std::lround(*rate)) : QStringLiteral("–"));
}

// The yield is a fraction made into a percentage with one decimal: 29 of 30 first runs passed is
// 0.9667, shown as "96.7 %".
void LineView::ShowCounts() {
    ShowValue(passed_, QString::number(counts_.Passed()));
    ShowValue(failed_, QString::number(counts_.Failed()));
    const std::optional<double> yield = counts_.FirstPassYield();
    ShowValue(yield_,
              yield ? QStringLiteral("%1 %").arg(*yield * 100.0, 0, 'f', 1) : QStringLiteral("–"));
    RefreshRate();
}

// Disabling the button keeps a second press from asking to stop again while units end.
void LineView::ShowStopping() {
    stop_->setEnabled(false);
    stop_->setText(tr("Stopping..."));
}

// The button taking over also takes the keyboard focus, as a hidden one cannot keep it.
void LineView::ShowStopped() {
    stop_->hide();
    setUp_->show();
    setUp_->setFocus(Qt::OtherFocusReason);
}

void LineView::AddFailure(const records::UnitRecord& unit, const QString& port) {
    auto* item = new QTreeWidgetItem(
        {QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")), port,
         QString::fromStdString(unit.mac.value_or("")), TileState::FailedStep(unit),
         QString::fromStdString(unit.reason.value_or(""))});
    // The newest failure goes on top, so the oldest is the last row and is the one to trim: the
    // 101st failure pushes out row 100. Taking an item hands its ownership to the caller, hence
    // the delete.
    failures_->insertTopLevelItem(0, item);
    while (failures_->topLevelItemCount() > kFailuresKept)
        delete failures_->takeTopLevelItem(failures_->topLevelItemCount() - 1);
}

// LabelMac both checks the text and gives the MAC that is searched for, so the signal carries its
// result and not what was typed. Refused text stays in the field to be corrected; an accepted one
// is cleared, ready for the next scan.
void LineView::Search() {
    const QString text = search_->text().trimmed();
    if (text.isEmpty()) return;
    const std::optional<std::string> mac = records::LabelMac(text.toStdString());
    if (!mac) {
        emit searchRefused(text);
        return;
    }
    search_->clear();
    emit recordsRequested(QString::fromStdString(*mac));
}

// Width is the number of columns and height the number of rows, as of the last layout.
QSize LineView::GridShape() const {
    return shape_;
}

bool LineView::eventFilter(QObject* watched, QEvent* event) {
    // The tiles follow the area they share, whatever changed its size.
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) LayOutTiles();
    // Passed on after the layout, so the resize still gets its normal handling.
    return QWidget::eventFilter(watched, event);
}

// Fits the tiles to the viewport and places them row by row. It runs on every viewport resize, so
// it has to be cheap when the shape stays the same.
void LineView::LayOutTiles() {
    auto* layout = static_cast<QGridLayout*>(grid_->layout());
    const QSize area = scroll_->viewport()->size();
    // The spacing is added to each tile's minimum, so a column is reckoned at 150 + 4 = 154 pixels
    // and a row at 110 + 4 = 114.
    const TileGrid grid =
        FitTiles(static_cast<int>(tiles_.size()), area.width(), area.height(),
                 kMinTileWidth + layout->spacing(), kMinTileHeight + layout->spacing());
    const QSize shape(grid.columns, grid.rows);
    // The item count matters on the first call: `shape_` starts as 1 by 1, so a single tile would
    // match it and never be placed.
    if (shape == shape_ && layout->count() == static_cast<int>(tiles_.size())) return;
    shape_ = shape;
    // This only takes the tiles out of the layout; they stay children of `grid_` and are added
    // again below.
    for (FixtureTile* tile : tiles_) layout->removeWidget(tile);
    // QGridLayout keeps its column and row count when it is emptied. Going from 4 columns to 3,
    // the fourth must get stretch 0 or it would go on taking a share of the width.
    for (int column = 0; column < layout->columnCount(); ++column)
        layout->setColumnStretch(column, column < grid.columns ? 1 : 0);
    for (int row = 0; row < layout->rowCount(); ++row)
        layout->setRowStretch(row, row < grid.rows ? 1 : 0);
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        const int index = static_cast<int>(i);
        tiles_[i]->setMinimumSize(kMinTileWidth, kMinTileHeight);
        // With 4 columns, tile 5 lands in row 5 / 4 = 1 and column 5 % 4 = 1; `grid.columns` must
        // not be 0.
        layout->addWidget(tiles_[i], index / grid.columns, index % grid.columns);
    }
    // Columns and rows that came into being with the tiles just added were not covered by the
    // loops above.
    for (int column = 0; column < grid.columns; ++column) layout->setColumnStretch(column, 1);
    for (int row = 0; row < grid.rows; ++row) layout->setRowStretch(row, 1);
    scroll_->setVerticalScrollBarPolicy(grid.scrolls ? Qt::ScrollBarAsNeeded
                                                     : Qt::ScrollBarAlwaysOff);
}

}  // namespace zelk::operator_
