/*
 * Takes one unit through its plan and leaves the steps, address, reason and verdict in its record.
 * RunUnit checks a MAC known beforehand, then a UnitRun walks the plan: ordinary steps go singly
 * through RunSingle, test-all steps as a group of four through RunChain. Either way the command's
 * report lands in report_, StepOf turns it into a step record, Judge holds that against the plan,
 * and the retry rule reads report_ again. Around set-ip the store is told in order: claim, mark
 * sent, then confirm or release. A failed step ends the unit.
 */
#include "station/UnitRunner.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "operations/CommandRecord.h"
#include "operations/CommandWords.h"
#include "operations/Operations.h"
#include "operations/RecordingConsole.h"
#include "protocol/Frame.h"
#include "protocol/ModuleProtocol.h"
#include "station/MacRules.h"
#include "station/PortGate.h"
#include "station/Quoted.h"
#include "station/StationHost.h"

namespace zelk::station {
namespace {

using Json = nlohmann::ordered_json;

// The address field texts, IP0 … sDNS3, that send `settings`.
std::array<std::string, kOctetFieldCount> OctetTexts(const records::NetworkSettings& settings) {
    // The row order fixes the field order: octet i of a row lands at 4 * row + i, so the gateway
    // (row 2) fills 8 to 11 and the last octet of dns2 is 19.
    const std::array<const records::Octets*, 5> rows{
        &settings.ip, &settings.mask, &settings.gateway, &settings.dns1, &settings.dns2};
    std::array<std::string, kOctetFieldCount> texts;
    for (std::size_t row = 0; row < rows.size(); ++row)
        for (std::size_t i = 0; i < 4; ++i) texts[4 * row + i] = std::to_string((*rows[row])[i]);
    return texts;
}

// Joins accepted values for a message, each through Quoted: two read as "a or b", three as "a, b
// or c". An empty list gives an empty text.
std::string OneOf(const std::vector<std::string>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i == 0 ? "" : (i + 1 == values.size() ? " or " : ", ")) + Quoted(values[i]);
    return text;
}

// A field as the JSON line carries it: a module's text that is not UTF-8 gets U+FFFD where the
// line would have it, so the record and the line never differ.
std::string AsUtf8(std::string text) {
    // Pure ASCII needs no repair and skips the JSON round trip. Other text is dumped with its bad
    // bytes replaced and parsed back, which leaves valid UTF-8 as it was.
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) return text;
    return Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace))
        .get<std::string>();
}

// "2027-01-02 04:00:00 UTC": when a store's row was written, the same on every station.
std::string UtcText(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor, not a truncating cast, keeps the time of day from going negative: one second before
    // the epoch gives 1969-12-31 and 23:59:59. Fractions of a second are dropped.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<seconds>(time - day)};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld UTC",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long long>(clock.hours().count()),
                  static_cast<long long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()));
    return text;
}

// Kinds where another try may end differently. A refusal is final at once, and so is an Ok reply
// whose values miss the plan, since its kind is Ok.
bool Retryable(ResultKind kind) {
    return kind == ResultKind::Timeout || kind == ResultKind::ChecksumError ||
           kind == ResultKind::PortError;
}

Operation OperationOf(StepCommand command) {
    switch (command) {
        case StepCommand::Version:
            return Operation::VersionCheck;
        case StepCommand::Led:
            return Operation::LedTest;
        case StepCommand::Bic:
            return Operation::BicModeCheck;
        case StepCommand::Xy:
            return Operation::XByYCheck;
        case StepCommand::GetIp:
            return Operation::GetTcpIp;
        case StepCommand::SetIp:
            return Operation::SetTcpIp;
        case StepCommand::DefaultIp:
            return Operation::DefaultTcpIp;
        case StepCommand::Mac:
            return Operation::GetMac;
        case StepCommand::End:
            return Operation::EndOfTest;
    }
    // Reached only by a value outside the enumerators handled above. The switch has no default
    // label, so a compiler that warns about unhandled enumerators can point at a new command here.
    return Operation::VersionCheck;
}

// The unit as it goes: what the steps learnt, what set-ip sent.
class UnitRun {
  public:
    // Keeps references to the plan, store, hooks and unit, and the console's two callbacks capture
    // the hooks by reference, so all of them must outlive this object.
    UnitRun(const Plan& plan, PortIo& port, records::RecordStore& store, const UnitHooks& hooks,
            records::UnitRecord& unit)
        : plan_(plan),
          store_(store),
          hooks_(hooks),
          unit_(unit),
          gate_(port, hooks.stopping),
          console_(
              plan.kind == ModuleKind::Qrt, plan.pdpSide,
              [&hooks](std::string_view line) {
                  hooks.exchanged("Tx", line);
                  return true;
              },
              [&hooks](std::string_view line) { hooks.exchanged("Rx", line); }),
          protocol_(console_, gate_, hooks.ticks),
          host_(console_, gate_, protocol_) {}

    // A group of steps sharing one chain value is run by a single RunChain call and then skipped
    // as a whole, so two adjacent groups need different chain values. Fail ends the loop by
    // changing the verdict. A stop only sets abandoned_, which becomes Aborted after the loop, and
    // only if no step has failed.
    void Run() {
        unit_.verdict = records::Verdict::Pass;
        for (std::size_t i = 0;
             i < plan_.steps.size() && unit_.verdict == records::Verdict::Pass;) {
            const PlanStep& step = plan_.steps[i];
            if (step.inTestAll) {
                RunChain(i);
                while (i < plan_.steps.size() && plan_.steps[i].chain == step.chain) ++i;
            } else {
                RunSingle(step.command);
                ++i;
            }
        }
        if (abandoned_ && unit_.verdict == records::Verdict::Pass) {
            unit_.verdict = records::Verdict::Aborted;
            unit_.reason = "interrupted";
        }
    }

  private:
    // The step's record from the command's report, in the command-line tool's words, taken
    // from the report's values rather than from its JSON line written and read back.
    records::StepRecord StepOf(const CommandRecord& report, int tries) const {
        CommandValues values = ValuesOf(report);
        records::StepRecord step;
        step.command = WordOf(report.operation);
        step.result = KindWord(KindOfResult(report.result));
        // The values are this function's own copy, so names and texts can be moved out. The report
        // stays intact for the later checks of its result and lines.
        for (auto& [name, value] : values.fields)
            step.fields.emplace_back(std::move(name), AsUtf8(std::move(value)));
        if (values.tx) step.tx = std::move(*values.tx);
        if (values.rx) step.rx = std::move(*values.rx);
        step.dropped = report.dropped;
        // Microseconds to milliseconds with the fraction kept: 1500 becomes 1.5.
        step.ms = static_cast<double>(report.micros) / 1000.0;
        step.tries = tries;
        return step;
    }

    static std::optional<std::string> Field(const records::StepRecord& step,
                                            std::string_view name) {
        for (const auto& [key, value] : step.fields)
            if (key == name) return value;
        return std::nullopt;
    }

    // Notes what the plan expects of the step's fields and says why the step fails, if it does.
    void Judge(StepCommand command, records::StepRecord& step) {
        // The result comes from report_, not from the step, so report_ must already hold this
        // step's report when Judge is called. A result other than Ok always gets a reason here,
        // which RunSingle relies on when it appends to it.
        const ResultKind kind = KindOfResult(report_.result);
        if (kind != ResultKind::Ok) {
            step.reason = step.result +
                          (step.tries > 1 ? " after " + std::to_string(step.tries) + " tries" : "");
            return;
        }
        // An empty list means the plan expects nothing of the field. Otherwise the expectation is
        // recorded even after an earlier mismatch, but the first reason stands: with model and
        // version both wrong, both appear in expected and the reason names the model. A field
        // absent from the report is a mismatch and is quoted as an empty text.
        const auto expect = [&](std::string_view name, const std::vector<std::string>& accepted) {
            if (accepted.empty()) return;
            step.expected.emplace_back(std::string(name), accepted);
            const std::optional<std::string> value = Field(step, name);
            if (step.reason ||
                (value && std::find(accepted.begin(), accepted.end(), *value) != accepted.end()))
                return;
            step.reason = std::string(name) + " " + Quoted(value.value_or("")) + ", expected " +
                          OneOf(accepted);
        };
        const auto one = [](const std::optional<std::string>& value) {
            return value ? std::vector<std::string>{*value} : std::vector<std::string>{};
        };
        switch (command) {
            case StepCommand::Version:
                expect("model", one(plan_.expect.model));
                expect("version", plan_.expect.versions);
                break;
            case StepCommand::Bic:
                expect("bic", one(plan_.expect.bic));
                break;
            case StepCommand::Xy:
                expect("xy", one(plan_.expect.xy));
                break;
            case StepCommand::Mac: {
                const std::optional<std::string> read = Field(step, "mac");
                // A MAC already known, from the look or from an earlier mac step, is never
                // overwritten by a different one. The step fails and the unit keeps the first.
                if (read && unit_.mac && *read != *unit_.mac) {
                    step.reason = "mac " + Quoted(*read) + ", the look read " + Quoted(*unit_.mac);
                    break;
                }
                // Taken before the assignment below, which would make every MAC look known.
                // macRead is asked only about a MAC that is new to the unit and has passed
                // MacProblem.
                const bool known = unit_.mac.has_value();
                if (!read) break;
                // Stored before the checks, so a unit failed for its MAC still carries the MAC
                // that was read.
                unit_.mac = read;
                std::string why = MacProblem(plan_, *read);
                if (why.empty() && !known) why = hooks_.macRead(*read);
                if (!why.empty()) step.reason = std::move(why);
                break;
            }
            case StepCommand::GetIp:
                // Without a successful set-ip earlier in this run there is nothing to compare
                // with, and the fields are only reported.
                if (written_) {
                    const records::NetworkSettings& w = *written_;
                    const std::array<std::pair<std::string_view, const records::Octets*>, 5> rows{
                        std::pair<std::string_view, const records::Octets*>{"ip", &w.ip},
                        {"mask", &w.mask},
                        {"gateway", &w.gateway},
                        {"dns1", &w.dns1},
                        {"dns2", &w.dns2}};
                    for (const auto& [name, octets] : rows) {
                        const std::string value = records::DottedQuad(*octets);
                        step.expected.emplace_back(std::string(name),
                                                   std::vector<std::string>{value});
                        const auto read = Field(step, name);
                        // An absent field compares unequal to any text, so it fails the read-back
                        // too. All five rows go into expected, while the reason names the first
                        // one that differs.
                        if (!step.reason && read != value)
                            step.reason = "read back " + std::string(name) + " " +
                                          Quoted(read.value_or("")) + ", written " + Quoted(value);
                    }
                }
                break;
            default:
                break;
        }
    }

    // The module plainly refused the command: a refusal, or a well-formed reply reporting that
    // the command arrived damaged. A damaged reply proves nothing about what the module did.
    bool PlainlyRefused() const {
        if (KindOfResult(report_.result) == ResultKind::Refused) return true;
        // With no received line in the report there is no reply to inspect.
        if (KindOfResult(report_.result) != ResultKind::ChecksumError || report_.rxLines.empty())
            return false;
        const auto& rx = protocol_.RxBuffer();
        // The frame's full length follows from its length byte, and a length beyond the buffer is
        // rejected before anything is indexed by it. In a frame of 10 bytes the check byte is
        // rx[8] and covers rx[0] to rx[7].
        const std::size_t length = std::size_t{rx[2]} + kFrameOverhead;
        if (length > rx.size()) return false;
        return rx[1] == 0x82 && CheckByte(std::span(rx).first(length - 2)) == rx[length - 2];
    }

    // The settings set-ip is to write, claimed in the store for this MAC; none with the step's
    // reason set when there are none.
    std::optional<records::NetworkSettings> SettingsFor(records::StepRecord& step) {
        const std::string mac = unit_.mac.value_or("");
        records::ClaimResult claim;
        if (const auto* list = std::get_if<UnitList>(&plan_.addresses)) {
            const auto found = list->units.find(mac);
            if (found == list->units.end()) {
                step.reason = "not in " + list->fileName;
                return std::nullopt;
            }
            // The list fixes the address, so this claim can meet another holder. A pool claim
            // names only the pool and the MAC.
            claim = store_.ClaimListAddress(found->second, mac);
        } else {
            claim = store_.ClaimPoolAddress(std::get<records::AddressPool>(plan_.addresses), mac);
        }
        if (claim.settings) {
            // Both flags are read later by SettleAddress: claimed_ says there is a claim to
            // settle, fresh_ whether it may be given back.
            claimed_ = true;
            fresh_ = claim.fresh;
            return claim.settings;
        }
        // std::get throws if the addresses are a pool, so this branch holds only as long as heldBy
        // is set by list claims alone. The lookup by MAC cannot miss, since the list was searched
        // for it above.
        if (claim.heldBy) {
            const auto& list = std::get<UnitList>(plan_.addresses);
            step.reason = HeldElsewhereText(list, list.units.at(mac).ip, *claim.heldBy);
        } else {
            step.reason = claim.exhausted ? std::string("pool exhausted")
                                          : "the records store failed: " + claim.status.text;
        }
        return std::nullopt;
    }

    // After the last try of set-ip: the address stays with the MAC unless every try was plainly
    // refused and this unit's claim found it free, since a module that did not answer (now, or
    // under an earlier claim whose settings went out) may hold it.
    void SettleAddress(const records::NetworkSettings& settings, bool refusedEveryTry,
                       records::StepRecord& step) {
        // Three outcomes. Any try not plainly refused records the address in the unit and confirms
        // it, even if the step fails. All refused on a fresh claim releases it. All refused on an
        // earlier claim leaves the store untouched, because that claim's settings may have reached
        // the module.
        if (!refusedEveryTry) unit_.address = settings;
        if (!claimed_ || (refusedEveryTry && !fresh_)) return;
        const std::string mac = unit_.mac.value_or("");
        const records::StoreStatus settled = refusedEveryTry
                                                 ? store_.ReleaseAddress(mac, settings.ip)
                                                 : store_.ConfirmAddress(mac, settings.ip);
        // A store failure fails a step that was good so far, but does not displace a reason
        // already given.
        if (!settled.Done() && !step.reason) {
            step.reason = "the records store failed: " + settled.text;
        }
    }

    // The unit's reason is copied from the step before the step is moved into the list; the other
    // order would read a moved-from record.
    void Fail(records::StepRecord step) {
        unit_.verdict = records::Verdict::Fail;
        unit_.reason = step.reason;
        unit_.steps.push_back(std::move(step));
    }

    void RunSingle(StepCommand command) {
        hooks_.stepStarted(WordOf(command));
        std::optional<records::NetworkSettings> settings;
        if (command == StepCommand::SetIp) {
            // Stands in for the step's record when set-ip ends before any try: it carries the
            // command and a reason, but no result, times or lines.
            records::StepRecord refusal;
            refusal.command = WordOf(command);
            settings = SettingsFor(refusal);
            if (!settings) return Fail(std::move(refusal));
            // Durable before the frame goes out: a station killed from here on leaves the
            // address with this MAC.
            const records::StoreStatus noted =
                store_.MarkAddressSent(unit_.mac.value_or(""), settings->ip);
            if (!noted.Done()) {
                refusal.reason = "the records store failed: " + noted.text;
                return Fail(std::move(refusal));
            }
            // Loaded once, ahead of the loop: a retry neither claims again nor reloads the fields.
            console_.LoadOctets(OctetTexts(*settings));
        }
        bool refusedEveryTry = true;
        bool sent = false;
        // Leaves only by return or by the stop check. With plan_.retries at 2, tries 1 and 2 may
        // be repeated and try 3 is judged whatever its result. Repeated tries leave no record of
        // their own; the final one carries the count.
        for (int tries = 1;; ++tries) {
            if (hooks_.stopping()) break;
            host_.StartChain(0, [this](const CommandRecord& r) {
                report_ = r;
                return true;
            });
            RunCommandButton(host_, protocol_, OperationOf(command));
            if (hooks_.stopping()) {
                // Abandoned, not reported: its result says nothing of the module.
                abandoned_ = true;
                if (settings) SettleAddressOnStop(*settings, sent || !report_.txLines.empty());
                return;
            }
            sent = true;
            // One try that was not plainly refused settles it for good: a time-out followed by a
            // refusal still keeps the address, since the first frame may have been acted on.
            refusedEveryTry = refusedEveryTry && PlainlyRefused();
            records::StepRecord step = StepOf(report_, tries);
            const ResultKind kind = KindOfResult(report_.result);
            if (Retryable(kind) && tries <= plan_.retries) {
                if (kind == ResultKind::PortError) hooks_.reopen();
                continue;
            }
            if (command == StepCommand::SetIp) {
                // Kept for a later get-ip step, which compares its reading with it. Only an Ok
                // reply counts as written.
                if (kind == ResultKind::Ok) written_ = settings;
                // Judge goes first: SettleAddress adds its own reason only where none is set, and
                // the text appended below dereferences the reason Judge gives to every result that
                // is not Ok.
                Judge(command, step);
                SettleAddress(*settings, refusedEveryTry, step);
                if (kind != ResultKind::Ok && !refusedEveryTry)
                    step.reason =
                        *step.reason + "; the module may hold the address: it stays with this MAC";
            } else {
                Judge(command, step);
            }
            if (step.reason) return Fail(std::move(step));
            unit_.steps.push_back(std::move(step));
            return;
        }
        // Reached when the stop came before a try. If none had run, sent is false and a fresh
        // claim is released; after any try the address stays.
        abandoned_ = true;
        if (settings) SettleAddressOnStop(*settings, sent);
    }

    // The station stopped around set-ip: an address whose frame may have gone out stays.
    void SettleAddressOnStop(const records::NetworkSettings& settings, bool maybeSent) {
        abandoned_ = true;
        // A stopped set-ip leaves no step in the unit, so the record SettleAddress wants is a
        // throwaway.
        records::StepRecord ignored;
        SettleAddress(settings, !maybeSent, ignored);
    }

    // Runs the four steps starting at plan index first, which must all exist. Stages count 0 to 3
    // within the group, and from is the stage where the next pass begins. If stage 2 times out,
    // stages 0 and 1 are recorded, tries[2] becomes 2 and the next pass starts at stage 2, so
    // passed stages are not sent again.
    void RunChain(std::size_t first) {
        std::size_t from = 0;
        std::vector<int> tries(4, 1);
        for (;;) {
            if (hooks_.stopping()) {
                abandoned_ = true;
                return;
            }
            std::optional<std::size_t> failedAt;
            std::vector<records::StepRecord> steps;
            host_.StartChain(from, [&](const CommandRecord& r) {
                report_ = r;
                // Read before the push below: in a pass begun at stage 2 the first report finds
                // steps empty and gets stage 2, the next gets 3.
                const std::size_t stage = from + steps.size();
                records::StepRecord step = StepOf(r, tries[stage]);
                Judge(plan_.steps[first + stage].command, step);
                steps.push_back(std::move(step));
                if (steps.back().reason) failedAt = stage;
                // The next stage is announced from inside this callback, as the chain goes on
                // without returning to this function. The first stage of each pass is announced
                // before RunTestAll.
                if (!failedAt && stage + 1 < 4)
                    hooks_.stepStarted(WordOf(plan_.steps[first + stage + 1].command));
                return !failedAt;
            });
            hooks_.stepStarted(WordOf(plan_.steps[first + from].command));
            RunTestAll(host_, protocol_);
            if (hooks_.stopping()) {
                // The stage under way was abandoned; those before it stand.
                abandoned_ = true;
                if (!steps.empty()) steps.pop_back();
                for (auto& step : steps) unit_.steps.push_back(std::move(step));
                return;
            }
            for (std::size_t i = 0; i < steps.size(); ++i) {
                if (!steps[i].reason) {
                    unit_.steps.push_back(std::move(steps[i]));
                    continue;
                }
                const std::size_t stage = from + i;
                // report_ belongs to the failed stage, because the callback returns false there to
                // end the chain and no later report replaces it.
                const ResultKind kind = KindOfResult(report_.result);
                if (Retryable(kind) && tries[stage] <= plan_.retries) {
                    ++tries[stage];
                    if (kind == ResultKind::PortError) hooks_.reopen();
                    from = stage;
                    break;
                }
                return Fail(std::move(steps[i]));
            }
            if (!failedAt) return;
        }
    }

    const Plan& plan_;
    records::RecordStore& store_;
    const UnitHooks& hooks_;
    records::UnitRecord& unit_;
    // Members are built in declaration order, and each of these four is handed references to ones
    // above it. Reordering them would pass on objects not yet constructed.
    PortGate gate_;
    RecordingConsole console_;
    ModuleProtocol protocol_;
    StationHost host_;
    CommandRecord report_;
    std::optional<records::NetworkSettings> written_;
    bool claimed_ = false;
    bool fresh_ = false;      // the claim found the address free: it may go back
    bool abandoned_ = false;  // the station stopped before the plan's end
};

}  // namespace

std::string HeldElsewhereText(const UnitList& list, const records::Octets& ip,
                              const records::AddressHolder& holder) {
    return records::DottedQuad(ip) + " of " + list.fileName + " belongs to " + holder.mac +
           " since " + UtcText(holder.since) + "; release it first if it is to move";
}

// An unusable MAC is reported as such before the prefixes are considered. Serves both the MAC
// known on entry and the one a mac step reads.
std::string MacProblem(const Plan& plan, std::string_view mac) {
    if (std::string why = UnusableMacReason(mac); !why.empty()) return why;
    if (CarriesPrefix(mac, plan.expect.macPrefixes)) return {};
    return "mac " + Quoted(mac) + ", expected a prefix " + OneOf(plan.expect.macPrefixes);
}

void RunUnit(const Plan& plan, PortIo& port, records::RecordStore& store, const UnitHooks& hooks,
             records::UnitRecord& unit) {
    unit.plan = plan.name;
    unit.planHash = plan.hash;
    // Both times are set on every normal return, also when the unit fails before anything is sent.
    unit.started = std::chrono::system_clock::now();
    // A MAC the look read that cannot name this unit fails it before anything is sent.
    if (std::string why = unit.mac ? MacProblem(plan, *unit.mac) : std::string(); !why.empty()) {
        unit.verdict = records::Verdict::Fail;
        unit.reason = std::move(why);
    } else {
        UnitRun(plan, port, store, hooks, unit).Run();
    }
    unit.ended = std::chrono::system_clock::now();
}

}  // namespace zelk::station
