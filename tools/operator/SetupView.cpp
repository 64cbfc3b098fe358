/*
 * Builds the set-up form and carries a LineSetup into its widgets and back out. Fill and
 * RefreshPorts both go through ListPorts, which rebuilds the fixture list, while CheckPlan loads
 * the plan file into plan_. Each of these paths ends in UpdateStart, which sets the Start button
 * from plan_ and the ticked items. The list items carry a port number or a device path as data,
 * and Setup reads the fixtures back from that data. The button's click is only passed on, as
 * startRequested.
 */
#include "SetupView.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <utility>

#include "app/PortToolTip.h"
#include "records/StoreLocation.h"
#include "serial/PortScan.h"

namespace zelk::operator_ {

namespace {

// A numbered port keeps its COM number under kPortRole; a device keeps 0 there and its path under
// kDeviceRole. Setup tells the two apart by whether the number is above 0.
constexpr int kPortRole = Qt::UserRole;
constexpr int kDeviceRole = Qt::UserRole + 1;

// Names a control for scripts and for the accessibility tree at once.
template <typename Widget>
Widget* Named(Widget* widget, const char* objectName, const QString& accessibleName) {
    widget->setObjectName(QString::fromLatin1(objectName));
    widget->setAccessibleName(accessibleName);
    // Handed back with its own type, so a call can wrap `new` in the constructor's initialiser
    // list.
    return widget;
}

// The item belongs to no list yet, so setting its check state emits no itemChanged. The list it is
// added to takes ownership.
QListWidgetItem* CheckableItem(const QString& text, bool checked) {
    auto* item = new QListWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

}  // namespace

// `listPorts` must hold a callable, because ListPorts invokes it unchecked and an empty
// std::function throws. The fixture list stays empty until Fill or RefreshPorts runs.
SetupView::SetupView(PortLister listPorts, QWidget* parent)
    : QWidget(parent),
      listPorts_(std::move(listPorts)),
      planPath_(Named(new QLineEdit(this), "planPath", tr("Plan file"))),
      planCheck_(Named(new QLabel(this), "planCheck", QStringLiteral("planCheck"))),
      ports_(Named(new QListWidget(this), "fixturePorts", tr("Fixture ports"))),
      db_(Named(new QLineEdit(this), "recordsStore", tr("Records store"))),
      password_(Named(new QLineEdit(this), "storePassword", tr("Store password"))),
      station_(Named(new QLineEdit(this), "stationName", tr("Station"))),
      operator_(Named(new QLineEdit(this), "operatorName", tr("Operator"))),
      problem_(Named(new QLabel(this), "setupProblem", QStringLiteral("setupProblem"))),
      start_(Named(new QPushButton(tr("Start"), this), "start", tr("Start"))) {
    auto* browse = Named(new QPushButton(tr("Browse..."), this), "browsePlan", tr("Browse..."));
    auto* refresh =
        Named(new QPushButton(tr("Refresh ports"), this), "refreshPorts", tr("Refresh ports"));
    planCheck_->setWordWrap(true);
    planCheck_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    problem_->setWordWrap(true);
    db_->setPlaceholderText(
        tr("empty: %1").arg(QString::fromStdString(records::DefaultStorePath())));
    db_->setToolTip(tr("An SQLite file, or a postgresql:// URL without its password"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(tr("from your pgpass file or PGPASSWORD when empty"));
    password_->setToolTip(tr("Typed at each start; never saved or shown"));
    operator_->setToolTip(tr("Type your name or scan your badge"));
    start_->setDefault(true);

    auto* planRow = new QHBoxLayout;
    planRow->addWidget(planPath_, 1);
    planRow->addWidget(browse);
    auto* portRow = new QVBoxLayout;
    portRow->addWidget(ports_, 1);
    portRow->addWidget(refresh, 0, Qt::AlignLeft);
    auto* form = new QFormLayout;
    form->addRow(tr("&Plan:"), planRow);
    form->addRow(QString(), planCheck_);
    form->addRow(tr("&Fixtures:"), portRow);
    form->addRow(tr("Records &store:"), db_);
    form->addRow(tr("Pass&word:"), password_);
    form->addRow(tr("Sta&tion:"), station_);
    form->addRow(tr("&Operator:"), operator_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form, 1);
    layout->addWidget(problem_);
    layout->addWidget(start_, 0, Qt::AlignRight);

    // editingFinished comes on Enter or loss of focus, so the file is not loaded for each
    // character typed. setText does not emit it, which is why Fill and BrowsePlan call CheckPlan
    // themselves.
    connect(planPath_, &QLineEdit::editingFinished, this, &SetupView::CheckPlan);
    connect(browse, &QPushButton::clicked, this, &SetupView::BrowsePlan);
    connect(refresh, &QPushButton::clicked, this, &SetupView::RefreshPorts);
    connect(ports_, &QListWidget::itemChanged, this, &SetupView::UpdateStart);
    connect(start_, &QPushButton::clicked, this, &SetupView::startRequested);
    // There is no plan and no fixture yet, so Start begins disabled.
    UpdateStart();
}

// Overwrites the fields and the fixture list, but leaves the password field alone:
// `setup.password` is not read.
void SetupView::Fill(const LineSetup& setup) {
    planPath_->setText(setup.plan);
    db_->setText(setup.db);
    station_->setText(setup.station);
    operator_->setText(setup.operatorName);
    // devices_ must be complete before ListPorts, which appends an item for each entry. Fixtures
    // with ports 3, 0 and 7 give ticked {3, 7} and one device.
    devices_.clear();
    std::vector<int> ticked;
    for (const station::FixtureName& fixture : setup.fixtures) {
        if (fixture.port > 0) {
            ticked.push_back(fixture.port);
        } else {
            devices_.push_back(fixture);
        }
    }
    ListPorts(ticked);
    CheckPlan();
}

// Reads the widgets afresh at each call and validates nothing: a ticked port that is not on the
// machine is returned like the others.
LineSetup SetupView::Setup() const {
    LineSetup setup;
    setup.plan = planPath_->text().trimmed();
    for (int i = 0; i < ports_->count(); ++i) {
        const QListWidgetItem* item = ports_->item(i);
        if (item->checkState() != Qt::Checked) continue;
        const int port = item->data(kPortRole).toInt();
        const std::string device = item->data(kDeviceRole).toString().toStdString();
        // A ticked port 7 gives {7, TwoDigitPortName(7), ""}; a ticked device, whose port is 0,
        // gives {0, path, path}.
        setup.fixtures.push_back(station::FixtureName{
            port, port > 0 ? TwoDigitPortName(port) : device, port > 0 ? std::string() : device});
    }
    setup.db = db_->text().trimmed();
    // Not trimmed, unlike the text fields around it: a space at either end may belong to the
    // password.
    setup.password = password_->text();
    setup.station = station_->text().trimmed();
    setup.operatorName = operator_->text().trimmed();
    return setup;
}

// The ticked numbers are collected first because ListPorts clears the items that hold them. Device
// items are left out here, since ListPorts rebuilds those from devices_.
void SetupView::RefreshPorts() {
    std::vector<int> ticked;
    for (int i = 0; i < ports_->count(); ++i) {
        const QListWidgetItem* item = ports_->item(i);
        if (item->checkState() == Qt::Checked && item->data(kPortRole).toInt() > 0)
            ticked.push_back(item->data(kPortRole).toInt());
    }
    ListPorts(ticked);
}

// `ticked` is a copy that gets used up: a number found by the scan is erased, and what remains is
// not on the machine. With {3, 7} ticked and ports 3 and 5 found, 3 is listed ticked, 5 unticked,
// and 7 is appended ticked by the second loop.
void SetupView::ListPorts(std::vector<int> ticked) {
    // The list emits nothing while it is rebuilt, so UpdateStart is not reached through
    // itemChanged and has to be called at the end.
    const QSignalBlocker blocker(ports_);
    ports_->clear();
    // The station's ports, up to COM256: past the main window's box, which stops at COM60.
    PortScan scan(kMaxSystemComPort);
    for (const std::string& entry : scan.ScanComPorts(listPorts_())) {
        const QString name = QString::fromStdString(entry);
        // The number follows a three-letter prefix, so "COM12" gives 12.
        const int number = name.mid(3).toInt();
        const auto wanted = std::find(ticked.begin(), ticked.end(), number);
        QListWidgetItem* item = CheckableItem(name, wanted != ticked.end());
        // Erasing invalidates `wanted`, so the item's check state has to be settled before this.
        if (wanted != ticked.end()) ticked.erase(wanted);
        item->setData(kPortRole, number);
        if (const auto port = scan.Ports().find(number); port != scan.Ports().end())
            item->setToolTip(app::PortToolTip(name, port->second));
        ports_->addItem(item);
    }
    // A fixture whose port is not there now stays a fixture: its tile says why it waits.
    for (const int number : ticked) {
        const QString name = QString::fromStdString(TwoDigitPortName(number));
        QListWidgetItem* item = CheckableItem(name, true);
        item->setData(kPortRole, number);
        item->setToolTip(tr("%1 is not on this machine now").arg(name));
        ports_->addItem(item);
    }
    for (const station::FixtureName& device : devices_) {
        QListWidgetItem* item = CheckableItem(QString::fromStdString(device.device), true);
        item->setData(kPortRole, 0);
        item->setData(kDeviceRole, QString::fromStdString(device.device));
        ports_->addItem(item);
    }
    UpdateStart();
}

void SetupView::ShowProblem(const QString& text) {
    problem_->setText(text);
}

// Leaves plan_ set only when the file named in the field loads; an empty path or a failed load
// leaves it empty and shows a prompt or the loader's errors, one per line.
void SetupView::CheckPlan() {
    // Dropped first, so a plan loaded earlier cannot keep Start enabled for a path that no longer
    // gives one.
    plan_.reset();
    const QString path = planPath_->text().trimmed();
    if (path.isEmpty()) {
        planCheck_->setText(tr("Choose the plan file."));
    } else {
        std::vector<std::string> errors;
        plan_ = station::LoadPlan(path.toStdString(), errors);
        if (plan_) {
            // The step count fills %n and selects the plural form in a translation. Both strings
            // go into one arg call, so a "%2" inside the plan's name is not taken for a
            // placeholder.
            planCheck_->setText(
                tr("Plan \"%1\", %n step(s), SHA-256 %2", nullptr,
                   static_cast<int>(plan_->steps.size()))
                    .arg(QString::fromStdString(plan_->name), QString::fromStdString(plan_->hash)));
        } else {
            QStringList lines;
            for (const std::string& line : errors) lines << QString::fromStdString(line);
            planCheck_->setText(lines.join(QLatin1Char('\n')));
        }
    }
    UpdateStart();
}

// Setup() is used for its fixture list, so one ticked item is enough, even a port that is absent
// now.
void SetupView::UpdateStart() {
    start_->setEnabled(plan_.has_value() && !Setup().fixtures.empty());
}

void SetupView::BrowsePlan() {
    const QString chosen = QFileDialog::getOpenFileName(this, tr("Plan file"), planPath_->text(),
                                                        tr("Plans (*.toml);;All files (*)"));
    // A cancelled dialog returns an empty string; the path and the checked plan then stay as they
    // were.
    if (chosen.isEmpty()) return;
    planPath_->setText(chosen);
    CheckPlan();
}

}  // namespace zelk::operator_
