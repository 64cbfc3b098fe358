/*
 * Builds the tile's widgets once and then updates them from each TileState it is given. Show fills
 * the labels, bar and buttons, takes the frame's style from LookStyle and calls FitVerdictFont
 * when the look changes. resizeEvent calls it too, because the font size follows the tile's
 * height; look_ keeps the last look shown so that a resize picks the matching size. The buttons
 * only emit signals, so acting on them is left to whoever connects.
 */
#include "FixtureTile.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "ValueLabel.h"

namespace zelk::operator_ {

namespace {

// The tile's frame and background for each look. The words on the tile carry the verdict; the
// colours and the frame's weight only repeat it for a glance from afar.
QString LookStyle(TileState::Look look, bool dimmed) {
    const char* background = "#f2f2f2";
    // The borders differ in pattern or width as well as colour, so the looks can be told apart
    // without colour. These first values are the ones Waiting keeps.
    const char* border = "2px solid #9a9a9a";
    switch (look) {
        case TileState::Look::Waiting:
            break;
        case TileState::Look::Running:
            background = "#dde9f7";
            border = "2px dashed #2a63a8";
            break;
        case TileState::Look::Pass:
            // Dimming pales the background of Pass and Fail only; for the other looks it changes
            // just the text colour.
            background = dimmed ? "#d5e8d5" : "#9be09b";
            border = "3px solid #1e7b1e";
            break;
        case TileState::Look::Fail:
            background = dimmed ? "#f0d0d0" : "#f29a9a";
            border = "6px double #a01010";
            break;
        case TileState::Look::Problem:
            background = "#f7e7b5";
            border = "4px dotted #8a6a00";
            break;
    }
    // The selector by object name keeps the background and border on the tile itself; without it
    // the child widgets would take them too.
    return QStringLiteral(
               "#fixtureTile { background: %1; border: %2; }"
               " QLabel { color: %3; }")
        .arg(QLatin1String(background), QLatin1String(border),
             QLatin1String(dimmed ? "#555555" : "#000000"));
}

}  // namespace

// Each widget gets the tile as its parent, so Qt deletes it with the tile and the raw pointers
// need no clean-up.
FixtureTile::FixtureTile(const QString& port, int planSteps, QWidget* parent)
    : QFrame(parent),
      port_(new QLabel(port, this)),
      verdict_(NewValueLabel("verdict", this)),
      presence_(NewValueLabel("presence", this)),
      mac_(NewValueLabel("mac", this)),
      address_(NewValueLabel("address", this)),
      progress_(new QProgressBar(this)),
      retest_(new QPushButton(tr("Retest"), this)),
      records_(new QPushButton(tr("Records"), this)) {
    // Must match the selector in LookStyle, or the frame and background are not applied.
    setObjectName(QStringLiteral("fixtureTile"));
    setAccessibleName(port);
    setFocusPolicy(Qt::NoFocus);
    QFont portFont = port_->font();
    portFont.setBold(true);
    port_->setFont(portFont);
    port_->setObjectName(QStringLiteral("port"));
    verdict_->setWordWrap(true);
    verdict_->setAlignment(Qt::AlignCenter);
    // Ignoring the width hint keeps a long verdict from widening the tile; it wraps instead, and
    // the label takes the spare height.
    verdict_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    presence_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setAccessibleName(tr("steps done"));
    // At least 1, because a QProgressBar with the range 0 to 0 shows a busy indicator instead of a
    // count.
    progress_->setRange(0, std::max(planSteps, 1));
    progress_->setValue(0);
    progress_->setTextVisible(true);
    progress_->setFormat(tr("%v of %m steps"));
    progress_->setMaximumHeight(fontMetrics().height());
    retest_->setObjectName(QStringLiteral("retest"));
    retest_->setAccessibleName(tr("Retest"));
    records_->setObjectName(QStringLiteral("records"));
    records_->setAccessibleName(tr("Records"));
    // Both stay off until Show receives a state that allows them.
    retest_->setEnabled(false);
    records_->setEnabled(false);

    auto* top = new QHBoxLayout;
    top->addWidget(port_);
    top->addWidget(presence_, 1);
    auto* ids = new QHBoxLayout;
    ids->addWidget(mac_, 1);
    ids->addWidget(address_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(retest_);
    buttons->addWidget(records_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(2);
    layout->addLayout(top);
    layout->addWidget(verdict_, 1);
    layout->addLayout(ids);
    layout->addWidget(progress_);
    layout->addLayout(buttons);

    connect(retest_, &QPushButton::clicked, this, &FixtureTile::retestRequested);
    // The MAC is read at the click, not when connecting, so the signal carries the one then on the
    // tile.
    connect(records_, &QPushButton::clicked, this, [this] { emit recordsRequested(mac_->text()); });
    setStyleSheet(LookStyle(look_, false));
}

void FixtureTile::Show(const TileState& state) {
    ShowValue(verdict_, state.Verdict());
    ShowValue(presence_, state.Presence());
    ShowValue(mac_, state.Mac());
    ShowValue(address_, state.Address());
    progress_->setValue(state.StepsDone());
    progress_->setVisible(state.Running());
    // The records are asked for by MAC, so without one there is nothing to request.
    records_->setEnabled(!state.Mac().isEmpty());
    // Again on the module in the fixture: there must be one, tested, and nothing under way.
    retest_->setEnabled(!state.Running() && !state.Stopped() && state.Presence().isEmpty() &&
                        state.CurrentLook() != TileState::Look::Waiting);
    const TileState::Look look = state.CurrentLook();
    const QString style = LookStyle(look, state.Dimmed());
    // Setting a style sheet makes Qt restyle the tile and its children, so an unchanged one is
    // skipped. The text is compared rather than the look, because dimming can change while the
    // look stays.
    if (style != styleSheet()) setStyleSheet(style);
    if (look != look_) {
        look_ = look;
        FitVerdictFont();
    }
}

void FixtureTile::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    FitVerdictFont();
}

// PASS and FAIL in letters as large as the tile allows; a running step or a reason smaller, so
// that its words fit.
void FixtureTile::FitVerdictFont() {
    const bool verdict = look_ == TileState::Look::Pass || look_ == TileState::Look::Fail;
    QFont font = verdict_->font();
    // At a height of 200, large is 40 and small is 18 cut to 16: Pass gets 40, Fail 20 and the
    // other looks 16. At 60, large is 12 and small is raised to 9, so Fail gets 9 rather than 6.
    const int large = std::clamp(height() / 5, 12, 48);
    const int small = std::clamp(height() / 11, 9, 16);
    font.setPixelSize(look_ == TileState::Look::Pass ? large
                      : verdict                      ? std::max(small, large / 2)
                                                     : small);
    font.setBold(verdict);
    verdict_->setFont(font);
}

}  // namespace zelk::operator_
