#include "records/PostgresStore.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <pqxx/pqxx>
#include <stdexcept>
#include <vector>

#include "records/CallWatch.h"
#include "records/RecordCodec.h"
#include "records/ServerSocket.h"

namespace zelk::records {
namespace {

// Taken by every migration so that two stations starting at once do not both create the tables.
constexpr std::int64_t kMigrationLock = 0x7a656c6b7265;

// The station's own deadline on each call (a unit's commit included), past which its socket is
// cut; the server's own time-outs, set below it, usually answer first with a clearer reason.
constexpr std::chrono::seconds kCallLimit{10};

// Opening a store may wait for another station's migration, and makes its own: a longer limit.
constexpr std::chrono::seconds kOpenLimit{30};

// The server's time-outs for each session, unless the URL's options set them: a statement, a
// wait for a lock, and a transaction left open by a station that went silent.
constexpr std::pair<const char*, const char*> kServerTimeouts[] = {
    {"statement_timeout", "9s"},
    {"lock_timeout", "8s"},
    {"idle_in_transaction_session_timeout", "20s"},
};

class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The kind of a server's refusal, by its SQLSTATE: a server going down or starting up, a
// statement or lock that ran out of time (its transaction rolled back) did nothing.
StoreOutcome OutcomeOf(const std::string& sqlstate) {
    if (sqlstate == "53100") return StoreOutcome::Full;
    if (sqlstate == "25006") return StoreOutcome::ReadOnly;
    if (sqlstate.rfind("08", 0) == 0 || sqlstate == "57P01" || sqlstate == "57P02" ||
        sqlstate == "57P03" || sqlstate == "57014" || sqlstate == "55P03" || sqlstate == "25P03") {
        return StoreOutcome::OutOfReach;
    }
    if (sqlstate == "40001" || sqlstate == "40P01") return StoreOutcome::NotSent;
    return StoreOutcome::Refused;
}

const char* Nullable(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

// The statements of a connection: a reader's only those that read, since it reads older tables
// as they are.
void PrepareStatements(pqxx::connection& connection, StoreAccess access) {
    connection.prepare("steps_of",
                       "SELECT command, result, fields, expected, tx, rx, dropped, tries, ms, "
                       "reason FROM steps WHERE run_id = $1 ORDER BY seq");
    if (access == StoreAccess::ReadOnly) return;
    connection.prepare("unit",
                       "INSERT INTO units (mac, first_seen) VALUES ($1, $2) "
                       "ON CONFLICT DO NOTHING");
    connection.prepare(
        "run",
        "INSERT INTO runs (mac, station, operator, port, device, plan, plan_hash, started, "
        "ended, verdict, reason, ip, mask, gateway, dns1, dns2, failed_step, firmware, "
        "step_count, unit_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, "
        "$14, $15, $16, $17, $18, $19, $20) ON CONFLICT (unit_id) DO NOTHING RETURNING id");
    connection.prepare("run_of_unit", "SELECT 1 FROM runs WHERE unit_id = $1");
    connection.prepare("step",
                       "INSERT INTO steps (run_id, seq, command, result, fields, expected, tx, "
                       "rx, dropped, tries, ms, reason) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, "
                       "$9, $10, $11, $12)");
    connection.prepare("run_address",
                       "UPDATE addresses SET run_id = $1 WHERE ip_num = $2 AND mac = $3 AND "
                       "run_id IS NULL");
}

// Version 0 to 1: the first tables, as in the SQLite store. An address row exists for every
// address of every pool handed out from; its primary key is the address, so no address can have
// two rows, and a row has one MAC.
void CreateFirstTables(pqxx::work& work) {
    work.exec(R"(
        CREATE TABLE records_schema (version integer NOT NULL);
        INSERT INTO records_schema VALUES (0);
        CREATE TABLE units (
            mac text PRIMARY KEY,
            first_seen bigint NOT NULL);
        CREATE TABLE runs (
            id bigserial PRIMARY KEY,
            mac text REFERENCES units(mac),
            station text NOT NULL,
            operator text NOT NULL,
            port text,
            device text NOT NULL,
            plan text NOT NULL,
            plan_hash text NOT NULL,
            started bigint NOT NULL,
            ended bigint NOT NULL,
            verdict text NOT NULL CHECK (verdict IN ('pass', 'fail', 'aborted')),
            reason text,
            ip text, mask text, gateway text, dns1 text, dns2 text,
            failed_step text,
            firmware text,
            step_count integer NOT NULL);
        CREATE INDEX runs_by_mac ON runs(mac, started);
        CREATE INDEX runs_by_started ON runs(started);
        CREATE TABLE steps (
            run_id bigint NOT NULL REFERENCES runs(id),
            seq integer NOT NULL,
            command text NOT NULL,
            result text NOT NULL,
            fields json NOT NULL,
            expected json NOT NULL,
            tx text NOT NULL,
            rx text NOT NULL,
            dropped json NOT NULL,
            tries integer NOT NULL,
            ms double precision NOT NULL,
            reason text,
            PRIMARY KEY (run_id, seq));
        CREATE TABLE addresses (
            ip_num bigint PRIMARY KEY,
            ip text NOT NULL,
            mac text,
            mask text, gateway text, dns1 text, dns2 text,
            confirmed boolean NOT NULL DEFAULT false,
            claimed_at bigint,
            confirmed_at bigint,
            run_id bigint REFERENCES runs(id));
        CREATE INDEX addresses_by_mac ON addresses(mac);
    )");
}

// Version 1 to 2, as in the SQLite store: where an address came from and when its settings went
// out (a held address of version 1 counts as sent), the MACs under test now, and the addresses
// given back on purpose.
void AddMarksAndListClaims(pqxx::work& work) {
    work.exec(R"(
        ALTER TABLE addresses ADD COLUMN from_list boolean NOT NULL DEFAULT false;
        ALTER TABLE addresses ADD COLUMN sent_at bigint;
        UPDATE addresses SET sent_at = claimed_at WHERE mac IS NOT NULL;
        CREATE TABLE marks (
            mac text PRIMARY KEY,
            station text NOT NULL,
            port text NOT NULL,
            unit_id text NOT NULL,
            renewed_at bigint NOT NULL);
        CREATE INDEX marks_by_station ON marks(station);
        CREATE TABLE releases (
            id bigserial PRIMARY KEY,
            ip text NOT NULL,
            mac text NOT NULL,
            reason text NOT NULL,
            released_by text NOT NULL,
            released_at bigint NOT NULL);
    )");
}

// Frees the address `ipNumber` held for `mac`, and records why.
void FreeAddress(pqxx::work& work, std::int64_t ipNumber, const std::string& mac,
                 const std::string& reason, const std::string& by, std::int64_t at) {
    work.exec_params(
        "UPDATE addresses SET mac = NULL, mask = NULL, gateway = NULL, dns1 = NULL, dns2 = NULL, "
        "confirmed = false, claimed_at = NULL, confirmed_at = NULL, sent_at = NULL, from_list = "
        "false, run_id = NULL WHERE ip_num = $1 AND mac = $2",
        ipNumber, mac);
    work.exec_params(
        "INSERT INTO releases (ip, mac, reason, released_by, released_at) SELECT ip, $2, $3, $4, "
        "$5 FROM addresses WHERE ip_num = $1",
        ipNumber, mac, reason, by, at);
}

// Version 2 to 3: each run keeps the id its unit was given when it started, unique, so that a
// commit made again stores nothing twice. Runs of older versions have none.
void AddUnitIds(pqxx::work& work) {
    work.exec(R"(
        ALTER TABLE runs ADD COLUMN unit_id text;
        CREATE UNIQUE INDEX runs_by_unit_id ON runs(unit_id);
    )");
}

// One function per step: kMigrations[v] takes a store from version v to v + 1.
using Migration = void (*)(pqxx::work&);
constexpr std::array<Migration, kSchemaVersion> kMigrations{CreateFirstTables,
                                                            AddMarksAndListClaims, AddUnitIds};

int SchemaVersion(pqxx::transaction_base& work) {
    if (work.exec1("SELECT to_regclass('records_schema') IS NULL")[0].as<bool>()) return 0;
    return work.exec1("SELECT version FROM records_schema")[0].as<int>();
}

// Refuses a store a reader cannot read: none at all, or a newer one. Reads in a read-only
// transaction, needing nothing but SELECT rights.
// Returns the tables' version, which the reader reads as it is.
int CheckReadable(pqxx::connection& connection, const std::string& shown) {
    pqxx::read_transaction work(connection);
    const int version = SchemaVersion(work);
    if (version > kSchemaVersion) throw StoreError(NewerSchemaMessage(shown, version));
    if (version == 0) throw StoreError("there are no records in " + shown);
    return version;
}

// Brings the tables to kSchemaVersion in one transaction, refusing a newer store untouched.
void Migrate(pqxx::connection& connection, const std::string& shown, bool create) {
    // The version is read under the lock only: a look before it would leave this session's
    // catalog cache believing in a store without tables while another station makes them.
    pqxx::work work(connection);
    // Another station may be migrating: its migration is waited for, longer than a unit's lock.
    work.exec("SET LOCAL lock_timeout = '25s'; SET LOCAL statement_timeout = '25s'");
    work.exec_params("SELECT pg_advisory_xact_lock($1)", kMigrationLock);
    const int version = SchemaVersion(work);
    if (version > kSchemaVersion) {
        throw StoreError(NewerSchemaMessage(shown, version));
    }
    if (version == 0 && !create) throw StoreError("there are no records in " + shown);
    if (version == kSchemaVersion) return;
    for (int step = version; step < kSchemaVersion; ++step) kMigrations[step](work);
    work.exec_params("UPDATE records_schema SET version = $1", kSchemaVersion);
    work.commit();
}

// A new connection to the store. A reader's transactions are all read-only, so that nothing it
// runs can change the store.
std::unique_ptr<pqxx::connection> Connect(const StoreLocation& location, StoreAccess access,
                                          std::chrono::steady_clock::duration limit) {
    // libpq's connect_timeout covers the whole start-up; it takes whole seconds, at least 2.
    std::string target = location.Target();
    if (limit < kCallLimit) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
        target += (target.find('?') == std::string::npos ? "?" : "&");
        target += "connect_timeout=" + std::to_string(std::max<long long>(seconds, 2));
    }
    auto connection = std::make_unique<pqxx::connection>(target);
    // libpqxx 6 would otherwise connect again by itself inside a call whose connection broke,
    // out of the call's deadline and behind the caller's back (7 no longer does); this store
    // replaces connections itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    connection->inhibit_reactivation(true);
#pragma GCC diagnostic pop
    std::string settings;
    for (const auto& [name, value] : kServerTimeouts) {
        if (location.Target().find(name) != std::string::npos) continue;
        settings += std::string("SET ") + name + " = '" + value + "'; ";
    }
    if (access == StoreAccess::ReadOnly) settings += "SET default_transaction_read_only = on";
    if (!settings.empty()) pqxx::nontransaction(*connection).exec(settings);
    return connection;
}

class PostgresStore final : public RecordArchive {
  public:
    PostgresStore(StoreLocation location, StoreAccess access)
        : location_(std::move(location)), access_(access) {}

    // Connects and brings the tables to this program's version (a reader: checks it can read
    // them), under the same deadline as every call. Returns empty, or why the store cannot be
    // used; the connection is kept for the first call.
    std::string Open() {
        std::unique_ptr<pqxx::connection> connection;
        try {
            connection = Connect(location_, access_, watch_.Limit());
            const CallWatch::Call call(watch_, connection->sock(), kOpenLimit);
            try {
                if (access_ == StoreAccess::ReadOnly) {
                    version_ = CheckReadable(*connection, location_.Shown());
                } else {
                    Migrate(*connection, location_.Shown(), access_ == StoreAccess::Create);
                }
                PrepareStatements(*connection, access_);
            } catch (const std::exception&) {
                if (call.Cut()) return TimedOut(call.Abandoned(), true).text;
                throw;
            }
            if (call.Cut()) return TimedOut(call.Abandoned(), true).text;
        } catch (const StoreError& failure) {
            return failure.what();
        } catch (const pqxx::broken_connection& failure) {
            return "the records store " + location_.Shown() +
                   " cannot be reached: " + location_.Scrubbed(failure.what());
        } catch (const std::exception& failure) {
            return "the records store " + location_.Shown() +
                   " cannot be opened: " + location_.Scrubbed(failure.what());
        }
        idle_.push_back(std::move(connection));
        return {};
    }

    StoreStatus Reachability() override {
        return RunReportingFailure("cannot be reached", [&](pqxx::connection& connection) {
            pqxx::nontransaction(connection).exec("SELECT 1");
        });
    }

    StoreStatus Writability() override {
        return RunReportingFailure("cannot be written", [&](pqxx::connection& connection) {
            pqxx::work work(connection);
            work.exec("UPDATE records_schema SET version = version");
            work.commit();
        });
    }

    ClaimResult ClaimPoolAddress(const AddressPool& pool, std::string_view mac) override {
        ClaimResult result;
        result.status = RunReportingFailure("cannot hand out an address", [&](pqxx::connection&
                                                                                  connection) {
            if (std::string problem = PoolRangeProblem(pool); !problem.empty()) {
                throw StoreError(problem);
            }
            const std::int64_t first = AddressNumber(pool.first);
            const std::int64_t last = AddressNumber(pool.last);
            const std::string macText(mac);
            pqxx::work work(connection);
            // One claim per MAC at a time, so that a module on two fixtures gets one address.
            work.exec_params("SELECT pg_advisory_xact_lock(hashtext($1))", "zelk-mac:" + macText);
            const auto count = work.exec_params1(
                "SELECT count(*) FROM addresses WHERE ip_num BETWEEN $1 AND $2", first, last);
            if (count[0].as<std::int64_t>() != last - first + 1) {
                work.exec_params(
                    "INSERT INTO addresses (ip_num, ip) SELECT n, ((n >> 24) & 255) || '.' || "
                    "((n >> 16) & 255) || '.' || ((n >> 8) & 255) || '.' || (n & 255) "
                    "FROM generate_series($1::bigint, $2::bigint) AS n ON CONFLICT DO NOTHING",
                    first, last);
            }
            auto rows = work.exec_params(
                "SELECT ip_num FROM addresses WHERE mac = $1 AND ip_num BETWEEN $2 AND $3 "
                "ORDER BY ip_num LIMIT 1",
                macText, first, last);
            if (!rows.empty()) {
                result.fresh = work.exec_params1(
                                       "SELECT NOT confirmed AND sent_at IS NULL FROM addresses "
                                       "WHERE ip_num = $1",
                                       rows[0][0].as<std::int64_t>())[0]
                                   .as<bool>();
            } else {
                rows = FreePoolRow(work, first, last);
                if (rows.empty()) {
                    result.exhausted = true;
                    return;
                }
                work.exec_params(
                    "UPDATE addresses SET mac = $1, mask = $2, gateway = $3, dns1 = $4, "
                    "dns2 = $5, confirmed = false, claimed_at = $6, sent_at = NULL, from_list = "
                    "false WHERE ip_num = $7 AND mac IS NULL",
                    macText, DottedQuad(pool.mask), DottedQuad(pool.gateway), DottedQuad(pool.dns1),
                    DottedQuad(pool.dns2), ToMicros(std::chrono::system_clock::now()),
                    rows[0][0].as<std::int64_t>());
                result.fresh = true;
            }
            work.commit();
            result.settings = NetworkSettings{
                AddressOctets(static_cast<std::uint32_t>(rows[0][0].as<std::int64_t>())), pool.mask,
                pool.gateway, pool.dns1, pool.dns2};
        });
        if (!result.status.Done()) result.exhausted = false;
        return result;
    }

    ClaimResult ClaimListAddress(const NetworkSettings& settings, std::string_view mac) override {
        ClaimResult result;
        result.status = RunReportingFailure("cannot hand out an address", [&](pqxx::connection&
                                                                                  connection) {
            const std::int64_t ip = AddressNumber(settings.ip);
            const std::string macText(mac);
            pqxx::work work(connection);
            work.exec_params(
                "INSERT INTO addresses (ip_num, ip) VALUES ($1, $2) ON CONFLICT DO "
                "NOTHING",
                ip, DottedQuad(settings.ip));
            const auto row = work.exec_params1(
                "SELECT mac, claimed_at, confirmed, sent_at IS NULL FROM addresses WHERE ip_num = "
                "$1 FOR UPDATE",
                ip);
            if (!row[0].is_null() && row[0].as<std::string>() != macText) {
                result.heldBy =
                    AddressHolder{row[0].as<std::string>(), FromMicros(row[1].as<std::int64_t>())};
                return;
            }
            result.fresh = row[0].is_null() || (!row[2].as<bool>() && row[3].as<bool>());
            work.exec_params(
                "UPDATE addresses SET mac = $1, mask = $2, gateway = $3, dns1 = $4, dns2 = $5, "
                "from_list = true, claimed_at = coalesce(claimed_at, $6) WHERE ip_num = $7",
                macText, DottedQuad(settings.mask), DottedQuad(settings.gateway),
                DottedQuad(settings.dns1), DottedQuad(settings.dns2),
                ToMicros(std::chrono::system_clock::now()), ip);
            work.commit();
            result.settings = settings;
        });
        return result;
    }

    StoreStatus MarkAddressSent(std::string_view mac, const Octets& ip) override {
        return RunReportingFailure("cannot note an address sent", [&](pqxx::connection&
                                                                          connection) {
            pqxx::work work(connection);
            const auto updated = work.exec_params(
                "UPDATE addresses SET sent_at = coalesce(sent_at, $1) WHERE ip_num = $2 AND mac "
                "= $3",
                ToMicros(std::chrono::system_clock::now()), std::int64_t{AddressNumber(ip)},
                std::string(mac));
            if (updated.affected_rows() == 0) {
                throw StoreError(DottedQuad(ip) + " is not held for " + std::string(mac));
            }
            work.commit();
        });
    }

    StoreStatus ReleaseAddress(std::string_view mac, const Octets& ip) override {
        return RunReportingFailure("cannot give an address back", [&](pqxx::connection&
                                                                          connection) {
            pqxx::work work(connection);
            work.exec_params(
                "UPDATE addresses SET mac = NULL, mask = NULL, gateway = NULL, dns1 = NULL, "
                "dns2 = NULL, claimed_at = NULL, sent_at = NULL, from_list = false WHERE ip_num "
                "= $1 AND mac = $2 AND NOT confirmed",
                std::int64_t{AddressNumber(ip)}, std::string(mac));
            work.commit();
        });
    }

    StoreStatus ConfirmAddress(std::string_view mac, const Octets& ip) override {
        return RunReportingFailure("cannot confirm an address", [&](pqxx::connection& connection) {
            const std::int64_t now = ToMicros(std::chrono::system_clock::now());
            const std::int64_t ipNumber = AddressNumber(ip);
            const std::string macText(mac);
            pqxx::work work(connection);
            const auto updated = work.exec_params(
                "UPDATE addresses SET confirmed = true, confirmed_at = coalesce(confirmed_at, "
                "$1), sent_at = coalesce(sent_at, $1) WHERE ip_num = $2 AND mac = $3 RETURNING "
                "from_list",
                now, ipNumber, macText);
            if (updated.empty()) {
                throw StoreError(DottedQuad(ip) + " is not held for " + macText);
            }
            if (updated[0][0].as<bool>()) {
                const auto moved = work.exec_params(
                    "SELECT ip_num FROM addresses WHERE mac = $1 AND from_list AND ip_num <> $2 "
                    "FOR UPDATE",
                    macText, ipNumber);
                for (const auto& row : moved)
                    FreeAddress(work, row[0].as<std::int64_t>(), macText,
                                "the unit list moved " + macText + " to " + DottedQuad(ip),
                                "zelk-qrt-station", now);
            }
            work.commit();
        });
    }

    MarkResult MarkUnderTest(const UnderTestMark& mark,
                             std::chrono::system_clock::time_point now) override {
        MarkResult result;
        result.status = RunReportingFailure("cannot mark a module under test", [&](pqxx::connection&
                                                                                       connection) {
            pqxx::work work(connection);
            // One mark of a MAC made at a time, across every station on the store.
            work.exec_params("SELECT pg_advisory_xact_lock(hashtext($1))", "zelk-mark:" + mark.mac);
            const auto held = work.exec_params(
                "SELECT station, port, unit_id, renewed_at FROM marks WHERE mac = $1", mark.mac);
            if (!held.empty()) {
                UnderTestMark holder{mark.mac, held[0][0].as<std::string>(),
                                     held[0][1].as<std::string>(), held[0][2].as<std::string>()};
                if (MarkHoldsOff(holder, FromMicros(held[0][3].as<std::int64_t>()), mark, now)) {
                    result.heldBy = std::move(holder);
                    return;
                }
            }
            work.exec_params(
                "INSERT INTO marks (mac, station, port, unit_id, renewed_at) VALUES ($1, $2, $3, "
                "$4, $5) ON CONFLICT (mac) DO UPDATE SET station = excluded.station, port = "
                "excluded.port, unit_id = excluded.unit_id, renewed_at = excluded.renewed_at",
                mark.mac, mark.station, mark.port, mark.unitId, ToMicros(now));
            work.commit();
        });
        return result;
    }

    StoreStatus RenewMarks(std::string_view station,
                           std::chrono::system_clock::time_point now) override {
        return RunReportingFailure("cannot renew its marks", [&](pqxx::connection& connection) {
            pqxx::work work(connection);
            work.exec_params("UPDATE marks SET renewed_at = $1 WHERE station = $2", ToMicros(now),
                             std::string(station));
            work.commit();
        });
    }

    StoreStatus ClearMark(const UnderTestMark& mark) override {
        return RunReportingFailure("cannot clear a mark", [&](pqxx::connection& connection) {
            pqxx::work work(connection);
            work.exec_params(
                "DELETE FROM marks WHERE mac = $1 AND station = $2 AND port = $3 AND unit_id = $4",
                mark.mac, mark.station, mark.port, mark.unitId);
            work.commit();
        });
    }

    StoreStatus ReleaseOnPurpose(const ReleaseRequest& request,
                                 std::vector<ReleasedAddress>& released) override {
        return RunReportingFailure("cannot give an address back", [&](pqxx::connection&
                                                                          connection) {
            pqxx::work work(connection);
            const std::optional<std::int64_t> ip =
                request.ip ? std::optional<std::int64_t>(AddressNumber(*request.ip)) : std::nullopt;
            const auto rows = work.exec_params(
                "SELECT ip_num, mac FROM addresses WHERE mac IS NOT NULL AND ($1::bigint IS NULL "
                "OR ip_num = $1) AND ($2::text IS NULL OR mac = $2) ORDER BY ip_num FOR UPDATE",
                ip, request.mac);
            for (const auto& row : rows) {
                const std::int64_t number = row[0].as<std::int64_t>();
                const std::string mac = row[1].as<std::string>();
                FreeAddress(work, number, mac, request.reason, request.by, ToMicros(request.at));
                released.push_back(
                    ReleasedAddress{AddressOctets(static_cast<std::uint32_t>(number)), mac});
            }
            work.commit();
        });
    }

    // A commit whose answer was lost (in doubt), or that found its connection stale, is settled
    // by the unit's id: read back, and made once more when it is not there (a second commit of
    // the same id stores nothing). A unit is recorded once, or not at all.
    StoreStatus CommitUnit(const UnitRecord& unit) override {
        if (access_ == StoreAccess::ReadOnly) {
            return Failed(StoreOutcome::ReadOnly, "cannot be written", "it is open for reading");
        }
        StoreStatus status = CommitOnce(unit);
        if (unit.unitId.empty()) return status;
        for (int settling = 0; settling < 2; ++settling) {
            if (status.outcome != StoreOutcome::InDoubt && status.outcome != StoreOutcome::NotSent)
                return status;
            bool stored = false;
            const StoreStatus read =
                RunReportingFailure("cannot be read", [&](pqxx::connection& connection) {
                    pqxx::read_transaction work(connection);
                    stored = !work.exec_prepared("run_of_unit", unit.unitId).empty();
                });
            if (!read.Done()) return status;  // still in doubt: said so
            if (stored) return {};
            status = CommitOnce(unit);
        }
        return status;
    }

    StoreStatus CommitOnce(const UnitRecord& unit) {
        return RunReportingFailure("cannot be written", [&](pqxx::connection& connection) {
            pqxx::work work(connection);
            if (unit.mac) work.exec_prepared("unit", *unit.mac, ToMicros(unit.started));
            const auto quad = [&](const Octets NetworkSettings::*member) {
                return unit.address ? std::optional(DottedQuad((*unit.address).*member))
                                    : std::nullopt;
            };
            const auto ip = quad(&NetworkSettings::ip);
            const auto mask = quad(&NetworkSettings::mask);
            const auto gateway = quad(&NetworkSettings::gateway);
            const auto dns1 = quad(&NetworkSettings::dns1);
            const auto dns2 = quad(&NetworkSettings::dns2);
            const auto failedStep = FailedStepOf(unit);
            const auto firmware = FirmwareOf(unit);
            const std::optional<std::string> unitId =
                unit.unitId.empty() ? std::nullopt : std::optional(unit.unitId);
            const auto inserted = work.exec_prepared(
                "run", Nullable(unit.mac), unit.station, unit.operatorName, Nullable(unit.port),
                unit.device, unit.plan, unit.planHash, ToMicros(unit.started), ToMicros(unit.ended),
                std::string(VerdictWord(unit.verdict)), Nullable(unit.reason), Nullable(ip),
                Nullable(mask), Nullable(gateway), Nullable(dns1), Nullable(dns2),
                Nullable(failedStep), Nullable(firmware), static_cast<int>(unit.steps.size()),
                Nullable(unitId));
            // Its id is there already: committed before, its answer lost. Nothing to add.
            if (inserted.empty()) return;
            const auto id = inserted[0][0].as<std::int64_t>();
            for (std::size_t i = 0; i < unit.steps.size(); ++i) {
                const StepRecord& step = unit.steps[i];
                work.exec_prepared("step", id, static_cast<int>(i), step.command, step.result,
                                   EncodeFields(step.fields), EncodeExpected(step.expected),
                                   step.tx, step.rx, EncodeList(step.dropped), step.tries, step.ms,
                                   Nullable(step.reason));
            }
            if (unit.address && unit.mac) {
                work.exec_prepared("run_address", id, std::int64_t{AddressNumber(unit.address->ip)},
                                   *unit.mac);
            }
            work.commit();
        });
    }

    StoreStatus ForEachRun(const RunFilter& filter,
                           const std::function<void(const StoredRun&)>& visit) override {
        return RunReportingFailure("cannot be read", [&](pqxx::connection& connection) {
            std::string sql =
                "SELECT id, mac, station, operator, port, device, plan, plan_hash, started, "
                "ended, verdict, reason, ip, mask, gateway, dns1, dns2, failed_step, firmware, ";
            // A reader reads an older store as it is: runs before version 3 have no unit id.
            sql += version_ >= 3 ? "unit_id" : "NULL";
            sql += " FROM runs WHERE true";
            std::vector<std::string> values;
            const auto add = [&](const char* condition, std::string value) {
                values.push_back(std::move(value));
                sql += std::string(" AND ") + condition + " $" + std::to_string(values.size());
            };
            if (filter.mac) add("mac =", *filter.mac);
            if (filter.since) add("started >=", std::to_string(ToMicros(*filter.since)));
            if (filter.until) add("started <", std::to_string(ToMicros(*filter.until)));
            if (filter.verdict) add("verdict =", std::string(VerdictWord(*filter.verdict)));
            if (filter.station) add("station =", *filter.station);
            sql += " ORDER BY started DESC, id DESC";
            pqxx::read_transaction work(connection);
            const auto rows = work.exec_params(sql, pqxx::prepare::make_dynamic_params(values));
            for (const auto& row : rows) {
                StoredRun run = ReadRun(row);
                if (filter.withSteps) run.unit.steps = ReadSteps(work, run.id);
                visit(run);
            }
        });
    }

    StoreStatus ForEachAddress(const std::function<void(const StoredAddress&)>& visit) override {
        return RunReportingFailure("cannot be read", [&](pqxx::connection& connection) {
            pqxx::read_transaction work(connection);
            // Before version 2 every held address counted as sent, none came from a list.
            const auto rows = work.exec(
                version_ >= 2 ? "SELECT ip_num, mac, confirmed, claimed_at, run_id, sent_at IS NOT "
                                "NULL, from_list FROM addresses ORDER BY ip_num"
                              : "SELECT ip_num, mac, confirmed, claimed_at, run_id, mac IS NOT "
                                "NULL, false FROM addresses ORDER BY ip_num");
            for (const auto& row : rows) {
                StoredAddress address;
                address.ip = AddressOctets(static_cast<std::uint32_t>(row[0].as<std::int64_t>()));
                if (!row[1].is_null()) address.mac = row[1].as<std::string>();
                address.confirmed = row[2].as<bool>();
                if (!row[3].is_null()) address.claimed = FromMicros(row[3].as<std::int64_t>());
                if (!row[4].is_null()) address.runId = row[4].as<std::int64_t>();
                address.sent = row[5].as<bool>();
                address.fromList = row[6].as<bool>();
                visit(address);
            }
        });
    }

    void AbandonCalls(std::chrono::milliseconds limit) override { watch_.AbandonCalls(limit); }

  private:
    // A connection for this thread's call: an idle one, or a new one. One that broke is not
    // given back, so the next call connects afresh and the store resumes when the server does.
    class Lease {
      public:
        explicit Lease(PostgresStore& store) : store_(store) {
            for (;;) {
                std::unique_ptr<pqxx::connection> idle;
                {
                    std::lock_guard lock(store_.mutex_);
                    if (store_.idle_.empty()) break;
                    idle = std::move(store_.idle_.back());
                    store_.idle_.pop_back();
                }
                // A connection the server ended while it lay idle (an administrator, a
                // restart, a firewall's idle time-out) is replaced before anything is sent.
                if (IdleSocketHasInput(idle->sock())) continue;
                connection_ = std::move(idle);
                break;
            }
            if (!connection_) {
                connection_ = Connect(store_.location_, store_.access_, store_.watch_.Limit());
                PrepareStatements(*connection_, store_.access_);
            }
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() {
            if (!connection_->is_open()) return;
            std::lock_guard lock(store_.mutex_);
            store_.idle_.push_back(std::move(connection_));
        }
        pqxx::connection& operator*() const { return *connection_; }
        void Discard() { connection_->disconnect(); }

      private:
        PostgresStore& store_;
        std::unique_ptr<pqxx::connection> connection_;
    };

    // Runs `work` on a leased connection under the call's deadline; returns done, or what
    // failed and how. A connection that broke, or whose call was cut, is dropped.
    template <typename Work>
    StoreStatus RunReportingFailure(std::string_view what, Work&& work) {
        std::optional<Lease> lease;
        std::optional<CallWatch::Call> call;
        try {
            lease.emplace(*this);
            call.emplace(watch_, (**lease).sock());
            work(**lease);
            if (call->Cut()) lease->Discard();  // cut just as it ended: its socket is gone
            return {};
        } catch (const pqxx::in_doubt_error& failure) {
            if (lease) lease->Discard();
            return Failed(StoreOutcome::InDoubt, "lost its connection while committing",
                          failure.what());
        } catch (const pqxx::broken_connection& failure) {
            if (lease) lease->Discard();
            if (call && call->Cut()) return TimedOut(call->Abandoned());
            return Failed(StoreOutcome::OutOfReach, "cannot be reached", failure.what());
        } catch (const pqxx::sql_error& failure) {
            if (call && call->Cut()) {
                lease->Discard();
                return TimedOut(call->Abandoned());
            }
            const StoreOutcome outcome = OutcomeOf(failure.sqlstate());
            if (outcome == StoreOutcome::OutOfReach && lease) lease->Discard();
            return Failed(
                outcome,
                outcome == StoreOutcome::OutOfReach ? std::string_view("cannot be reached") : what,
                failure.what());
        } catch (const std::exception& failure) {
            if (call && call->Cut()) {
                lease->Discard();
                return TimedOut(call->Abandoned());
            }
            return Failed(StoreOutcome::Refused, what, failure.what());
        }
    }

    // `opening`: the open's longer limit applied, unless the station is stopping.
    StoreStatus TimedOut(bool abandoned = false, bool opening = false) const {
        if (abandoned) {
            return StoreStatus::Failed(StoreOutcome::OutOfReach,
                                       "the records store " + location_.Shown() +
                                           " cannot be reached: the call was abandoned, the "
                                           "station is stopping");
        }
        // After AbandonCalls every call, an open too, has the watch's shorter limit.
        const std::chrono::steady_clock::duration limitOf =
            opening && watch_.Limit() >= kCallLimit ? kOpenLimit : watch_.Limit();
        const auto seconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(limitOf).count() / 1000.0;
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", seconds);
        return StoreStatus::Failed(StoreOutcome::OutOfReach,
                                   "the records store " + location_.Shown() +
                                       " cannot be reached: no answer within " + limit +
                                       " s; the connection was cut");
    }

    StoreStatus Failed(StoreOutcome outcome, std::string_view what, const char* why) const {
        return StoreStatus::Failed(outcome, "the records store " + location_.Shown() + " " +
                                                std::string(what) + ": " + location_.Scrubbed(why));
    }

    // The lowest free row of the pool, locked for this claim. Rows another station is claiming
    // right now are skipped, not waited for; when every free row is locked so, the claim waits
    // for them rather than calling the pool exhausted, since a claim that rolls back leaves its
    // row free. The primary key and the lock on the chosen row keep every address to one MAC.
    static pqxx::result FreePoolRow(pqxx::work& work, std::int64_t first, std::int64_t last) {
        auto rows = work.exec_params(
            "SELECT ip_num FROM addresses WHERE mac IS NULL AND ip_num BETWEEN $1 AND $2 "
            "ORDER BY ip_num LIMIT 1 FOR UPDATE SKIP LOCKED",
            first, last);
        while (rows.empty()) {
            rows = work.exec_params(
                "SELECT ip_num FROM addresses WHERE mac IS NULL AND ip_num BETWEEN $1 AND $2 "
                "ORDER BY ip_num LIMIT 1 FOR UPDATE",
                first, last);
            // A row that another claim took while this one waited for it is not returned; then
            // the free rows are counted again.
            if (!rows.empty()) break;
            const auto free = work.exec_params1(
                "SELECT count(*) FROM addresses WHERE mac IS NULL AND ip_num BETWEEN $1 AND $2",
                first, last);
            if (free[0].as<std::int64_t>() == 0) break;
        }
        return rows;
    }

    static StoredRun ReadRun(const pqxx::row& row) {
        const auto text = [&](int column) -> std::optional<std::string> {
            if (row[column].is_null()) return std::nullopt;
            return row[column].as<std::string>();
        };
        StoredRun run;
        run.id = row[0].as<std::int64_t>();
        UnitRecord& unit = run.unit;
        unit.mac = text(1);
        unit.station = row[2].as<std::string>();
        unit.operatorName = row[3].as<std::string>();
        unit.port = text(4);
        unit.device = row[5].as<std::string>();
        unit.plan = row[6].as<std::string>();
        unit.planHash = row[7].as<std::string>();
        unit.started = FromMicros(row[8].as<std::int64_t>());
        unit.ended = FromMicros(row[9].as<std::int64_t>());
        unit.verdict = VerdictFromWord(row[10].as<std::string>()).value_or(Verdict::Fail);
        unit.reason = text(11);
        if (!row[12].is_null()) {
            NetworkSettings settings;
            Octets* parts[] = {&settings.ip, &settings.mask, &settings.gateway, &settings.dns1,
                               &settings.dns2};
            for (int i = 0; i < 5; ++i) {
                *parts[i] = ParseDottedQuad(text(12 + i).value_or("")).value_or(Octets{});
            }
            unit.address = settings;
        }
        run.failedStep = text(17);
        run.firmware = text(18);
        unit.unitId = text(19).value_or("");
        return run;
    }

    static std::vector<StepRecord> ReadSteps(pqxx::transaction_base& work, std::int64_t runId) {
        std::vector<StepRecord> steps;
        for (const auto& row : work.exec_prepared("steps_of", runId)) {
            StepRecord& step = steps.emplace_back();
            step.command = row[0].as<std::string>();
            step.result = row[1].as<std::string>();
            step.fields = DecodeFields(row[2].c_str());
            step.expected = DecodeExpected(row[3].c_str());
            step.tx = row[4].as<std::string>();
            step.rx = row[5].as<std::string>();
            step.dropped = DecodeList(row[6].c_str());
            step.tries = row[7].as<int>();
            step.ms = row[8].as<double>();
            if (!row[9].is_null()) step.reason = row[9].as<std::string>();
        }
        return steps;
    }

    StoreLocation location_;
    StoreAccess access_;
    int version_ = kSchemaVersion;  // a reader's: the version the tables have
    CallWatch watch_{kCallLimit};
    std::mutex mutex_;
    std::vector<std::unique_ptr<pqxx::connection>> idle_;
};

}  // namespace

std::unique_ptr<RecordArchive> OpenPostgresStore(const StoreLocation& location, StoreAccess access,
                                                 std::string& error) {
    auto store = std::make_unique<PostgresStore>(location, access);
    error = store->Open();
    if (!error.empty()) return nullptr;
    return store;
}

}  // namespace zelk::records
