#pragma once

// What surrounds each of a unit's commands: no confirmation (the plan is the confirmation), the
// message bar and dialog captured, one record per command (per stage of Test ALL), and the gate
// closed for the stages that must not run.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "operations/CommandRecord.h"
#include "operations/Operations.h"
#include "operations/RecordingConsole.h"
#include "protocol/ModuleProtocol.h"
#include "station/PortGate.h"

namespace zelk::station {

class StationHost final : public OperationHost {
  public:
    StationHost(RecordingConsole& console, PortGate& gate, const ModuleProtocol& protocol)
        : console_(console), gate_(gate), protocol_(protocol) {}

    // The next Test ALL runs its stages from `from` on, until `keepGoing` says no.
    void StartChain(std::size_t from, std::function<bool(const CommandRecord&)> keepGoing);

    bool ConfirmOperation() override { return true; }
    void BeginOperation() override;
    void EndOperation() override { gate_.SetOpen(true); }
    void ShowStatus(std::string_view text) override { record_.status.assign(text); }
    void ShowOutcomeDialog(std::string_view text) override { record_.dialog.assign(text); }
    void OperationReported(const OperationInfo& operation, int result) override;

  private:
    using Clock = std::chrono::steady_clock;

    void NewRecord();

    RecordingConsole& console_;
    PortGate& gate_;
    const ModuleProtocol& protocol_;
    CommandRecord record_;
    std::size_t from_ = 0;
    std::size_t stage_ = 0;
    bool live_ = true;
    std::function<bool(const CommandRecord&)> keepGoing_;
    Clock::time_point start_ = Clock::now();
};

}  // namespace zelk::station
