#pragma once

// The set-up view: the plan (with what checking it says), the fixture ports, the records store,
// the station's and the operator's names, and "Start", enabled for a good plan and at least one
// fixture.

#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "StationCommandLine.h"
#include "serial/PortDiscovery.h"
#include "station/Plan.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace zelk::operator_ {

// What the operator chose; the password is the typed one, used once and never kept.
struct LineSetup {
    QString plan;
    std::vector<station::FixtureName> fixtures;
    QString db;
    QString password;
    QString station;
    QString operatorName;
};

class SetupView final : public QWidget {
    Q_OBJECT

  public:
    using PortLister = std::function<std::vector<SystemPort>()>;

    explicit SetupView(PortLister listPorts, QWidget* parent = nullptr);

    // Fills the fields and lists the machine's ports, those of `setup.fixtures` ticked (listed
    // too when the machine has them not now).
    void Fill(const LineSetup& setup);
    LineSetup Setup() const;
    // The checked plan, when the plan file is good.
    const std::optional<station::Plan>& CheckedPlan() const { return plan_; }
    // Lists the machine's ports again, keeping the ticks.
    void RefreshPorts();
    // Says why the line could not start.
    void ShowProblem(const QString& text);

  signals:
    void startRequested();

  private:
    void CheckPlan();
    // Lists the machine's ports, `ticked` ticked.
    void ListPorts(std::vector<int> ticked);
    void UpdateStart();
    void BrowsePlan();

    PortLister listPorts_;
    QLineEdit* planPath_;
    QLabel* planCheck_;
    QListWidget* ports_;
    QLineEdit* db_;
    QLineEdit* password_;
    QLineEdit* station_;
    QLineEdit* operator_;
    QLabel* problem_;
    QPushButton* start_;
    std::optional<station::Plan> plan_;
    std::vector<station::FixtureName> devices_;  // fixtures named by a device path
};

}  // namespace zelk::operator_
