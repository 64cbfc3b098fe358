#pragma once

// One unit on one fixture: the plan's steps through the operations core (the same frames,
// time-outs, texts and outcome rule as the window and the command-line tool), each step retried
// as the plan allows, checked against the plan's expectations, the unit's network settings taken
// from the list or the pool, and a verdict.

#include <functional>
#include <string>
#include <string_view>

#include "protocol/ModuleProtocol.h"
#include "protocol/PortIo.h"
#include "records/RecordStore.h"
#include "records/UnitRecord.h"
#include "station/Plan.h"

namespace zelk::station {

struct UnitHooks {
    // True once the station is told to stop: nothing more is sent and the unit ends as aborted.
    std::function<bool()> stopping = [] { return false; };
    // A step (by its command word) is about to run.
    std::function<void(std::string_view)> stepStarted = [](std::string_view) {};
    // Every Tx and Rx line as the window's logs show it ("Tx" or "Rx", the line).
    std::function<void(std::string_view, std::string_view)> exchanged = [](std::string_view,
                                                                           std::string_view) {};
    // Opens the fixture's port again before a step is retried after a port error; false when it
    // could not be opened (the retry then fails as a port error too).
    std::function<bool()> reopen = [] { return true; };
    // The mac step read `mac`, which the unit did not know before (no look read it): a reason
    // to fail the unit (its MAC is under test elsewhere), or empty.
    std::function<std::string(std::string_view)> macRead = [](std::string_view) {
        return std::string();
    };
    // The millisecond counter the time-outs run on.
    TickCounter ticks = SystemTickCount;
};

// Why a unit whose module reports `mac` cannot go on: a MAC that cannot name a unit, or one
// without any of the plan's prefixes. Empty when it can.
std::string MacProblem(const Plan& plan, std::string_view mac);

// Why a list's address `ip` cannot go to a new MAC: the store gave it to `holder`.
std::string HeldElsewhereText(const UnitList& list, const records::Octets& ip,
                              const records::AddressHolder& holder);

// Runs `plan` on the module behind `port` and fills `unit` (whose identity fields the caller
// set, and the MAC when the fixture's look read it) with the steps that ran, the MAC, the address
// and the verdict. A MAC known on entry that cannot name the unit fails it before anything is
// sent. Addresses are claimed, noted sent, confirmed and released through `store`; the unit
// itself is not committed here.
void RunUnit(const Plan& plan, PortIo& port, records::RecordStore& store, const UnitHooks& hooks,
             records::UnitRecord& unit);

}  // namespace zelk::station
