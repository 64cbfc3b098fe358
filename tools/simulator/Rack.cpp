/*
 * Runs a row of simulated modules, each in a fixture with its own COM link, and, when units come
 * and go, swaps those units on a schedule. One scheduler thread works out which change falls due
 * first and carries it out. The modules' serving threads feed it through callbacks with what moves
 * the due times: commands under way, the latest activity and MAC reads. Two locks divide the work:
 * changing_ lets one change to the fixtures run at a time and is taken first, while state_ guards
 * the bookkeeping and is never held while a serving thread is joined, since that thread's
 * callbacks need it.
 */
#include "Rack.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "Control.h"
#include "FaultMix.h"
#include "protocol/Commands.h"

namespace zelk::sim {

namespace {

const char* const kRackHelp =
    "in a rack, COMn before a command addresses module n alone, e.g. COM3 fault silent;\n"
    "without it a command addresses every module; status gives one line a module.\n"
    "  swap                   take the unit out now (--units)\n";

// The COM number of a word "COM3"; nothing for any other word.
std::optional<int> ComNumber(std::string_view word) {
    // The whole rest of the word must be digits that fit an int: "COM3" gives 3, while "COM" and
    // "COM3x" give nothing and are then read as ordinary command words.
    if (word.size() < 4 || word.substr(0, 3) != "COM") return std::nullopt;
    int number = 0;
    const auto [end, ec] = std::from_chars(word.data() + 3, word.data() + word.size(), number);
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return number;
}

// Treats the address as one big-endian number, so a carry runs into the bytes before: an address
// ending 00 FF, plus 1, ends 01 00. A carry out of the first byte is dropped.
MacAddress MacPlus(const MacAddress& base, std::uint64_t count) {
    std::uint64_t value = 0;
    for (std::uint8_t byte : base) value = value << 8 | byte;
    value += count;
    MacAddress mac{};
    for (std::size_t i = mac.size(); i-- > 0; value >>= 8) mac[i] = value & 0xFF;
    return mac;
}

bool ReadsMac(std::uint8_t code) {
    return code == kMacAddressGetCode || code == PdpSideCode(kMacAddressGetCode);
}

std::chrono::steady_clock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

}  // namespace

// One place in the rack. The callbacks set in Watch keep a reference to it, so it lives behind a
// unique_ptr and must not move or go before its module has stopped.
struct Rack::Fixture {
    int com = 0;
    SimulatorSettings base;  // the fixture's healthy module, as the control channel left it
    std::unique_ptr<ModuleSimulator> module;
    PortLink link;

    // The rest is guarded by the rack's state_.
    bool in = false;
    Clock::time_point since;  // when the unit was put in, or taken out
    Clock::duration stay{};   // this unit's dwell, or this gap
    MacAddress mac{};         // the MAC the unit reports
    Defect defect = Defect::None;
    std::optional<MacAddress> lastMac;  // of the unit before, once one has left
    Defect lastDefect = Defect::None;
    int busy = 0;                              // commands other than looks under way
    Clock::time_point lastActivity;            // of the latest of them, answered or timed out
    std::optional<Clock::time_point> macRead;  // when the unit last answered a MAC read
    std::optional<Clock::time_point> swapAt;
};

// Both random sources come from the one seed but are separate, so drawing a dwell time never
// shifts which defect is picked next. COM numbers run on from comBase: base 3 with four modules
// gives COM3 to COM6.
Rack::Rack(RackSettings settings)
    : settings_(std::move(settings)),
      defects_(settings_.defects, settings_.seed),
      times_(settings_.seed ^ 0x9E3779B97F4A7C15ULL) {
    for (int i = 0; i < settings_.modules; ++i) {
        auto fixture = std::make_unique<Fixture>();
        fixture->com = settings_.comBase + i;
        fixture->base = settings_.module;
        fixture->module = std::make_unique<ModuleSimulator>(settings_.module);
        fixtures_.push_back(std::move(fixture));
    }
}

Rack::~Rack() {
    Stop();
}

void Rack::Watch(Fixture& fixture) {
    ModuleSimulator& module = *fixture.module;
    module.OnCommand([this, &fixture](const CommandFrame& frame) {
        // Looks do not count as activity, so a tool that merely polls cannot keep a unit in its
        // fixture for ever.
        if (IsLook(frame.code)) return;
        std::lock_guard lock(state_);
        if (!fixture.in) return;
        // No wake-up is needed here: a command that begins can only put the removal off, and a
        // scheduler that wakes at the old time works the due time out again.
        ++fixture.busy;
        fixture.lastActivity = Clock::now();
    });
    module.OnExchange([this, &fixture](const std::vector<std::uint8_t>& command,
                                       const std::vector<std::uint8_t>& reply) {
        if (onExchange_) onExchange_(fixture.com, command, reply);
        const std::uint8_t code = command.size() > 1 ? command[1] : 0;
        {
            std::lock_guard lock(state_);
            if (!fixture.in) return;
            if (IsLook(code)) {
                if (!ReadsMac(code) || reply.empty()) return;
                fixture.macRead = Clock::now();  // may free the unit this one copies
            } else {
                // Held at zero because PutIn resets the count: an exchange whose command was
                // counted before the reset may still be reported after it.
                fixture.busy = std::max(fixture.busy - 1, 0);
                // An unanswered command keeps the unit in until the tool has given up on it, so
                // that its retry never meets the next unit.
                fixture.lastActivity = Clock::now() + std::chrono::milliseconds(
                                                          reply.empty() ? ReplyTimeoutMs(code) : 0);
            }
        }
        // The end of a command or a MAC read can give a due time to a unit that had none, so a
        // scheduler waiting without a deadline must look again.
        wake_.notify_all();
    });
}

bool Rack::Start(std::string& error, std::vector<std::string>& notes) {
    std::lock_guard change(changing_);
    if (started_) {
        error = "already started";
        return false;
    }
    for (auto& fixture : fixtures_) {
        // The observers must be in place before the module starts its serving thread. Commands
        // that arrive before PutIn has marked the unit as in are left out of the bookkeeping.
        Watch(*fixture);
        std::string note;
        if (!fixture->module->Start(error) ||
            !fixture->link.Place(settings_.linkDir, fixture->com, fixture->module->SlavePath(),
                                 error, note)) {
            // Fixtures started before the one that failed stay up until Stop, which the destructor
            // calls too.
            error = PortLink::ComName(fixture->com) + ": " + error;
            return false;
        }
        if (!note.empty()) notes.push_back(note);
    }
    started_ = true;
    const Clock::time_point now = Clock::now();
    for (auto& fixture : fixtures_) PutIn(*fixture, now);
    if (settings_.units) scheduler_ = std::thread([this] { Schedule(); });
    return true;
}

void Rack::Stop() {
    {
        std::lock_guard lock(state_);
        // Set under state_, so the scheduler cannot test the flag, miss the notification and then
        // go to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined before changing_ is taken: the scheduler takes that lock for each change, and joining
    // it with the lock held could wait for ever.
    if (scheduler_.joinable()) scheduler_.join();
    std::lock_guard change(changing_);
    for (auto& fixture : fixtures_) {
        fixture->module->Stop();
        fixture->link.Remove();
    }
}

std::vector<std::string> Rack::PortLines() const {
    std::vector<std::string> lines;
    for (const auto& fixture : fixtures_) {
        lines.push_back(PortLink::ComName(fixture->com) + " = " + fixture->module->SlavePath());
    }
    return lines;
}

double Rack::Jitter() {
    return 0.75 + UniformDraw(times_, 0, 500) / 1000.0;  // within 25 % either way
}

// Puts a new unit in: picks its defect, MAC and stay under state_, then sets the module up with
// that lock released. The caller holds changing_. `at` is the time the change was due, from which
// the stay is counted.
void Rack::PutIn(Fixture& fixture, Clock::time_point at) {
    SimulatorSettings settings = fixture.base;
    {
        std::lock_guard lock(state_);
        // The unit a clone copies: one in another fixture long enough to have had its MAC read,
        // so that a station met the original first, and read lately, so that a station still
        // watches it; the longest in, and never the MAC this fixture showed last, which would
        // make the clone look like the unit before.
        const Fixture* original = nullptr;
        for (const auto& other : fixtures_) {
            if (other.get() == &fixture || !other->in || !other->macRead ||
                at - *other->macRead > kCopiedMacRead || other->defect == Defect::BlankMac ||
                other->defect == Defect::SameMac || at - other->since < kCopiedUnitIn ||
                fixture.lastMac == other->mac) {
                continue;
            }
            if (!original || other->since < original->since) original = other.get();
        }
        // A number is used up by each unit, also by one that ends up blank or a clone. If the
        // second unit is a clone, the third still gets base plus two steps from the first,
        // whatever the defects were.
        const MacAddress own = MacPlus(settings_.macBase, nextMac_++);
        // Two blank units in a row in one fixture would show the same MAC and look like one unit.
        // A clone needs something to copy: reading original->mac below relies on SameMac being
        // picked only when this test allows it.
        fixture.defect = defects_.Pick([&](Defect d) {
            if (d == Defect::BlankMac) return fixture.lastDefect != Defect::BlankMac;
            if (d == Defect::SameMac) return original != nullptr;
            return true;
        });
        fixture.mac = fixture.defect == Defect::BlankMac  ? MacAddress{}
                      : fixture.defect == Defect::SameMac ? original->mac
                                                          : own;
        fixture.in = true;
        fixture.since = at;
        // With a dwell of 20 s, a draw of 100 gives a factor of 0.85 and a stay of 17 s.
        fixture.stay = Seconds(settings_.dwellS * Jitter());
        fixture.busy = 0;
        fixture.lastActivity = at;
        fixture.macRead.reset();
        fixture.swapAt.reset();
    }
    // Works on a copy of the base, which stays healthy for the units that follow. The MAC is set
    // afterwards, so the one chosen above is the one reported.
    ApplyDefect(fixture.defect, settings);
    settings.values.mac = fixture.mac;
    // Replaces every setting, and with them the `absent` mark that TakeOut left.
    fixture.module->Replace(settings);
    // True after an unplugged gap, and also when the last unit hung its line up. The new line has
    // a new device path, so the link must be placed again.
    if (!fixture.module->Plugged()) {
        std::string error, note;
        if (!fixture.module->Replug(error) ||
            !fixture.link.Place(settings_.linkDir, fixture.com, fixture.module->SlavePath(), error,
                                note)) {
            std::fprintf(stderr, "zelk-qrt-sim: %s: %s\n", PortLink::ComName(fixture.com).c_str(),
                         error.c_str());
        }
    }
    Tell(fixture, true);
}

// Empties the fixture, either by closing the line, so that the tool's port fails, or by leaving it
// open and silent. The caller holds changing_ but not state_: Unplug joins the serving thread,
// which may be waiting for state_ in a callback.
void Rack::TakeOut(Fixture& fixture, Clock::time_point at) {
    if (settings_.unplug) {
        fixture.module->Unplug();
        fixture.link.Remove();
    } else {
        fixture.module->Update([](SimulatorSettings& s) { s.absent = true; });
    }
    {
        std::lock_guard lock(state_);
        fixture.in = false;
        fixture.since = at;
        fixture.stay = Seconds(settings_.gapS * Jitter());
        // Kept for the next PutIn, which must not make its unit look like this one.
        fixture.lastMac = fixture.mac;
        fixture.lastDefect = fixture.defect;
        fixture.swapAt.reset();
    }
    Tell(fixture, false);
}

// When the fixture's next change is due, or nothing while that hangs on an event still to come.
// The caller holds state_. A requested swap goes before everything else, even a command under way,
// and a fixed dwell ignores activity and clones.
std::optional<Rack::Clock::time_point> Rack::DueAt(const Fixture& fixture) const {
    if (!fixture.in) return fixture.since + fixture.stay;
    if (fixture.swapAt) return fixture.swapAt;
    const Clock::time_point dwelt = fixture.since + fixture.stay;
    if (settings_.dwellFixed) return dwelt;
    if (fixture.busy > 0) return std::nullopt;  // the end of the command wakes the rack
    // The later of the two counts: with a stay of 20 s and a quiet time of, say, 2 s, a command
    // that ended at 19 s moves the removal to 21 s.
    Clock::time_point due = std::max(dwelt, fixture.lastActivity + kQuietBeforeRemoval);
    for (const auto& other : fixtures_) {
        if (other.get() == &fixture || !other->in || other->defect != Defect::SameMac ||
            other->mac != fixture.mac) {
            continue;
        }
        // Until that read the original stays, so that both units are in when the station meets the
        // shared MAC. If the clone leaves unread, it no longer holds the original back.
        if (!other->macRead) return std::nullopt;  // the clone's MAC read wakes the rack
        due = std::max(due, *other->macRead + kOriginalStaysAfterCloneRead);
    }
    return due;
}

void Rack::Schedule() {
    std::unique_lock lock(state_);
    while (!stopping_) {
        // One change at a time, the earliest first (ties in fixture order), each at the time it
        // was due: the same seed and the same commands give the same units in the same order.
        Fixture* next = nullptr;
        Clock::time_point at;
        for (auto& fixture : fixtures_) {
            const std::optional<Clock::time_point> due = DueAt(*fixture);
            if (due && (!next || *due < at)) {
                next = fixture.get();
                at = *due;
            }
        }
        if (next && at <= Clock::now()) {
            const bool in = next->in;
            // PutIn and TakeOut lock state_ themselves, and changing_ must be taken before state_,
            // as Control's commands do; the other order could deadlock. `next` stays valid because
            // fixtures are added only in the constructor.
            lock.unlock();
            {
                std::lock_guard change(changing_);
                in ? TakeOut(*next, at) : PutIn(*next, at);
            }
            lock.lock();
            continue;
        }
        if (next) {
            // Why the wait ended does not matter, since each pass works out all due times afresh.
            wake_.wait_until(lock, at);
        } else {
            wake_.wait(lock);
        }
    }
}

// Copies the event under state_ but calls the observer without it. The caller still holds
// changing_, so the observer must not call Stop or send a command that takes that lock.
void Rack::Tell(const Fixture& fixture, bool in) {
    UnitEvent event;
    {
        std::lock_guard lock(state_);
        event.in = in;
        event.com = fixture.com;
        event.mac = fixture.mac;
        event.defect = fixture.defect;
    }
    event.at = std::chrono::system_clock::now();
    if (onUnit_) onUnit_(event);
}

std::vector<std::string> Rack::Control(std::string_view line, bool& quit) {
    std::vector<std::string_view> words = Words(line);
    if (words.empty()) return {};
    std::vector<Fixture*> targets;
    if (const std::optional<int> com = ComNumber(words[0])) {
        for (auto& fixture : fixtures_) {
            if (fixture->com == *com) targets.push_back(fixture.get());
        }
        if (targets.empty()) {
            return {"error: no " + std::string(words[0]) + " in this rack (" +
                    PortLink::ComName(fixtures_.front()->com) + " to " +
                    PortLink::ComName(fixtures_.back()->com) + ")"};
        }
        // Only the COM name is cut off, so "COM3 fault silent" goes on as " fault silent" with its
        // text otherwise unchanged.
        line = line.substr(line.find(words[0]) + words[0].size());
    } else {
        for (auto& fixture : fixtures_) targets.push_back(fixture.get());
    }
    return Addressed(line, quit, targets);
}

std::vector<std::string> Rack::Addressed(std::string_view line, bool& quit,
                                         const std::vector<Fixture*>& targets) {
    const std::vector<std::string_view> words = Words(line);
    if (words.empty()) return {"error: a command after the COM name, e.g. COM3 status"};
    const std::string_view word = words[0];
    const bool alone = words.size() == 1;
    // Answered before changing_ is taken, as is help, so neither waits for a change under way. A
    // COM name before quit makes no difference.
    if (word == "quit" && alone) {
        quit = true;
        return {};
    }
    if (word == "help" && alone) {
        std::istringstream text(std::string(kControlHelp) + kRackHelp);
        std::vector<std::string> lines;
        for (std::string l; std::getline(text, l);) lines.push_back(l);
        return lines;
    }
    std::lock_guard change(changing_);
    std::vector<std::string> lines;
    if (word == "status" && alone) {
        for (Fixture* fixture : targets) {
            std::lock_guard lock(state_);
            lines.push_back(PortLink::ComName(fixture->com) + (fixture->in ? " in" : " empty") +
                            ", defect " + std::string(DefectName(fixture->defect)) + "; " +
                            DescribeSettings(fixture->module->Settings()) + "; " +
                            DescribeNetwork(fixture->module->Network()));
        }
        return lines;
    }
    if (word == "swap" && alone) {
        if (!settings_.units) return {"error: swap needs units that come and go (--units)"};
        std::string names;
        {
            std::lock_guard lock(state_);
            for (Fixture* fixture : targets) {
                if (!fixture->in) continue;
                // Only marks the unit; the scheduler takes it out after this reply has been made.
                // Empty fixtures are passed over.
                fixture->swapAt = Clock::now();
                names += " " + PortLink::ComName(fixture->com);
            }
        }
        wake_.notify_all();
        return {names.empty() ? "ok: no unit in to take out" : "ok: taking out" + names};
    }
    if ((word == "unplug" || word == "replug") && alone) {
        if (settings_.units) return {"error: with --units the rack plugs its units in and out"};
        for (Fixture* fixture : targets) {
            const std::string name = PortLink::ComName(fixture->com);
            std::string error, note;
            if (word == "unplug") {
                if (!fixture->module->Plugged()) {
                    lines.push_back("error: " + name + " unplugged already");
                    // Each target gets a line of its own, and an error at one does not stop the
                    // others.
                    continue;
                }
                fixture->module->Unplug();
                fixture->link.Remove();
                lines.push_back("ok: " + name + " unplugged");
            } else if (!fixture->module->Replug(error) ||
                       !fixture->link.Place(settings_.linkDir, fixture->com,
                                            fixture->module->SlavePath(), error, note)) {
                lines.push_back("error: " + name + ": " + error);
            } else {
                lines.push_back("ok: " + name + " = " + fixture->module->SlavePath());
            }
        }
        return lines;
    }
    // A setting: checked once, then applied to each fixture's healthy module (the units it gets
    // from now on) and to the unit in it now.
    std::string error;
    // Tried on a copy first, so that a line that is refused changes no fixture at all.
    SimulatorSettings trial = targets.front()->base;
    if (!ApplySetting(trial, line, error)) return {"error: " + error};
    for (Fixture* fixture : targets) {
        ApplySetting(fixture->base, line, error);
        // Applied to the unit's own settings rather than copying the base over them, which would
        // wipe out its defect and its MAC.
        fixture->module->Update([&](SimulatorSettings& s) { ApplySetting(s, line, error); });
        lines.push_back("ok: " + PortLink::ComName(fixture->com) + " " +
                        DescribeSettings(fixture->module->Settings()));
    }
    return lines;
}

}  // namespace zelk::sim
