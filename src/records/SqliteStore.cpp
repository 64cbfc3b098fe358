/*
 * Keeps runs, their steps, handed-out addresses and under-test marks in one SQLite file that
 * several processes may share. OpenSqliteStore checks the path; OpenSqliteFile then connects,
 * refuses files it does not know, migrates the tables and gives its connection to a SqliteStore.
 * The store's reads and writes go through RunReportingFailure, which queues writers, leases a
 * connection, runs the work and turns exceptions into a StoreStatus. Inside that work Query binds
 * and steps statements, and WriteTransaction rolls back what was not committed. All the store's
 * connections share one BusyLimit, through which AbandonCalls shortens their waits.
 */
#include "records/SqliteStore.h"

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "records/RecordCodec.h"
#include "records/SqliteFile.h"
#include "text/Utf8.h"

namespace zelk::records {
namespace {

// A second station process committing at the same moment holds the file for a few
// milliseconds; a fixture waits this long for it before the unit counts as not recorded.
constexpr int kBusyTimeoutMs = 10000;

// Free space below which no unit starts: a unit's record with its frames takes tens of KiB, and
// the write-ahead log may reuse its own space, so a one-page write alone could pass on a full disk.
constexpr std::uint64_t kRoomForAUnit = 64 * 1024;

// A failure, with SQLite's extended result code when SQLite gave one.
class SqliteError : public std::runtime_error {
  public:
    // Without a code the failure is the store's own finding, such as a bad pool range;
    // SQLITE_ERROR then makes OutcomeOf answer Refused.
    explicit SqliteError(const std::string& what, int code = SQLITE_ERROR)
        : std::runtime_error(what), code_(code) {}
    // The error SQLite holds for `db` now.
    static SqliteError Of(sqlite3* db) {
        // Text and code are copied at once, since the ROLLBACK that runs while the exception
        // unwinds would replace what the connection holds.
        return SqliteError(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
    }
    int Code() const { return code_; }

  private:
    int code_;
};

// The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xff is 5, SQLITE_BUSY, so it counts as OutOfReach like a plain busy file.
StoreOutcome OutcomeOf(int code) {
    switch (code & 0xff) {
        case SQLITE_FULL:
            return StoreOutcome::Full;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return StoreOutcome::ReadOnly;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return StoreOutcome::OutOfReach;  // another process held the file past the time-out
        default:
            return StoreOutcome::Refused;
    }
}

// How long a call waits for another process's lock on the file, shortened when the station stops:
// SQLite's busy handler, with a stop the station can pull.
struct BusyLimit {
    // Atomic because AbandonCalls lowers it while other threads are waiting in Wait.
    std::atomic<long long> limitMs{kBusyTimeoutMs};
    std::atomic<int> epoch{0};  // moved on by AbandonCalls: the waits under way give up

    // sqlite3_busy_handler's callback: 1 to wait and try again, 0 to give up.
    static int Wait(void* self, int count) {
        using namespace std::chrono;
        auto& limit = *static_cast<BusyLimit*>(self);
        // One BusyLimit serves many connections, so the start of a wait cannot be kept in it. It
        // is kept per thread, which works because a thread waits for one lock at a time.
        thread_local steady_clock::time_point started;
        thread_local int startedEpoch = 0;
        // SQLite passes how often it has already called back for this same lock, so 0 marks the
        // start of a new wait. The epoch is noted with it: a wait that begins after AbandonCalls
        // sees no change and is bounded by limitMs alone.
        if (count == 0) {
            started = steady_clock::now();
            startedEpoch = limit.epoch;
        }
        const auto waited = duration_cast<milliseconds>(steady_clock::now() - started).count();
        // The time is checked before sleeping, so a wait can run past the limit by about one
        // sleep.
        if (limit.epoch != startedEpoch || waited >= limit.limitMs) return 0;
        static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25};
        // The sleeps grow 1, 2, 5, 10, 15, 20 ms, 53 ms in all, and from count 6 on stay at 25 ms.
        std::this_thread::sleep_for(milliseconds(kSteps[std::min(count, 6)]));
        return 1;
    }
};

// Owns a database handle and the statements prepared on it. Neither the handle (opened with
// SQLITE_OPEN_NOMUTEX) nor the statement map is locked, so one thread at a time may use a
// Connection; SqliteStore's Lease sees to that.
class Connection {
  public:
    explicit Connection(sqlite3* db) : db_(db) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        // The statements go first: sqlite3_close refuses to close a handle that still has
        // unfinalized statements, and the handle would leak. Closing a null handle, left by an
        // open that got no memory, does nothing.
        for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
        sqlite3_close(db_);
    }

    sqlite3* Db() const { return db_; }

    // A connection has one busy handler, so this replaces the fixed time-out set in Connect.
    // SQLite keeps the pointer, so `limit` must outlive the connection.
    void WaitForLocksWithin(BusyLimit& limit) {
        sqlite3_busy_handler(db_, &BusyLimit::Wait, &limit);
    }

    // The statement for `sql`, prepared on first use and kept; `sql` must be a literal.
    sqlite3_stmt* Prepared(const char* sql) {
        // The key is the literal's address, not its text. A string built at run time could later
        // have other text at the same address and would then be given the wrong statement; such
        // text goes through Query's other constructor or Execute.
        auto& statement = statements_[sql];
        if (statement == nullptr) {
            if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
                SQLITE_OK) {
                // The lookup above has already made an entry, so it is taken out again and the map
                // holds prepared statements only.
                statements_.erase(sql);
                throw SqliteError::Of(db_);
            }
        }
        return statement;
    }

    void Execute(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw SqliteError::Of(db_);
        }
    }

  private:
    sqlite3* db_;
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// One execution of a statement: values bound in order, rows read, and the statement reset for
// its next use however this one ends.
class Query {
  public:
    // The kept statement is shared by the whole connection, so two Query objects for the same
    // literal must not be alive at once: they would step and reset each other's rows.
    Query(Connection& connection, const char* sql)
        : db_(connection.Db()), statement_(connection.Prepared(sql)) {}
    // A statement made for this query alone (its text depends on the filters asked for).
    Query(sqlite3* db, const std::string& sql) : db_(db), owned_(true) {
        // On failure SQLite leaves the statement null, so nothing is lost although the destructor
        // does not run for a constructor that throws.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
            throw SqliteError::Of(db);
        }
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    ~Query() {
        if (owned_) {
            sqlite3_finalize(statement_);
        } else {
            // A statement left on a row would keep its read of the file open, so it is reset even
            // after an early return or an exception. The result repeats an error Step has already
            // thrown and is ignored. Clearing the bindings keeps old values out of the next use.
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        }
    }

    // SQLite numbers parameters from 1, and index_ moves on before each bind, so calls must follow
    // the order of the question marks. It never goes back, so a Query serves one execution.
    Query& Bind(std::int64_t value) {
        ThrowOnError(sqlite3_bind_int64(statement_, ++index_, value));
        return *this;
    }
    Query& Bind(double value) {
        ThrowOnError(sqlite3_bind_double(statement_, ++index_, value));
        return *this;
    }
    Query& Bind(std::string_view text) {
        // SQLITE_TRANSIENT makes SQLite copy the text now; the view may point into a temporary
        // that is gone by the time Step runs.
        ThrowOnError(sqlite3_bind_text(statement_, ++index_, text.data(),
                                       static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // Without this overload a std::string would convert equally well to a view and to an optional,
    // and the call would be ambiguous.
    Query& Bind(const std::string& text) { return Bind(std::string_view{text}); }
    // An empty optional becomes SQL NULL, which is not the same as an empty text; the filters of
    // ReleaseOnPurpose rely on this.
    Query& Bind(const std::optional<std::string>& text) {
        if (text) return Bind(std::string_view{*text});
        ThrowOnError(sqlite3_bind_null(statement_, ++index_));
        return *this;
    }

    // Whether a row came; false when the statement has finished.
    bool Step() {
        // Any status but a row or the end is thrown, including a busy file after the busy handler
        // gave up.
        const int status = sqlite3_step(statement_);
        if (status == SQLITE_ROW) return true;
        if (status == SQLITE_DONE) return false;
        throw SqliteError::Of(db_);
    }
    void Run() {
        while (Step()) {
        }
    }

    // NULL reads as 0 here, so a caller that must tell the two apart asks IsNull first.
    std::int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
    double Real(int column) const { return sqlite3_column_double(statement_, column); }
    bool IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    std::string Text(int column) const {
        // The text is fetched before its length, because fetching may convert the value to UTF-8
        // and the byte count must be that of the converted text. The explicit length also keeps
        // any zero bytes inside the text.
        const auto* text = sqlite3_column_text(statement_, column);
        return text == nullptr ? std::string{}
                               : std::string(reinterpret_cast<const char*>(text),
                                             sqlite3_column_bytes(statement_, column));
    }
    std::optional<std::string> MaybeText(int column) const {
        if (IsNull(column)) return std::nullopt;
        return Text(column);
    }

  private:
    void ThrowOnError(int status) const {
        if (status != SQLITE_OK) throw SqliteError::Of(db_);
    }

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    bool owned_ = false;
    int index_ = 0;
};

// BEGIN IMMEDIATE takes the write lock at once (waiting up to the busy time-out), so two
// writers never both read the free addresses and then race to take one. Rolled back unless
// committed.
class WriteTransaction {
  public:
    explicit WriteTransaction(Connection& connection) : connection_(connection) {
        // If the lock cannot be had this throws, the destructor does not run, and no ROLLBACK is
        // sent for a transaction that never began.
        Query(connection_, "BEGIN IMMEDIATE").Run();
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    ~WriteTransaction() {
        // Also the path of a plain early return, which callers use to leave the store unchanged.
        // It calls sqlite3_exec directly because Query can throw, which a destructor must not; the
        // result is ignored, as SQLite may have rolled back by itself after some errors.
        if (!done_) sqlite3_exec(connection_.Db(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void Commit() {
        // When COMMIT itself fails, done_ is still false and the destructor ends the transaction,
        // so the connection goes back to the idle ones without one open.
        Query(connection_, "COMMIT").Run();
        done_ = true;
    }

  private:
    Connection& connection_;
    bool done_ = false;
};

// Reads a number SQLite keeps in the file's header for the program's own use; a file just made
// gives 0.
int UserVersion(Connection& connection) {
    Query query(connection, "PRAGMA user_version");
    return query.Step() ? static_cast<int>(query.Int(0)) : 0;
}

// Version 0 to 1: the first tables. Times are microseconds since 1970 (UTC); an address row
// exists for every address of every pool handed out from, its MAC empty while it is free.
void CreateFirstTables(Connection& connection) {
    // ip_num is the table's own row key, so the lowest free address of a pool is found by walking
    // the range in order. Steps are keyed by run and seq without a rowid, which keeps a run's
    // steps together in the order ReadSteps wants. A later change to the tables needs a step of
    // its own, as this one does not run again on a store past version 0.
    connection.Execute(R"(
        CREATE TABLE units (
            mac TEXT PRIMARY KEY,
            first_seen INTEGER NOT NULL);
        CREATE TABLE runs (
            id INTEGER PRIMARY KEY,
            mac TEXT REFERENCES units(mac),
            station TEXT NOT NULL,
            operator TEXT NOT NULL,
            port TEXT,
            device TEXT NOT NULL,
            plan TEXT NOT NULL,
            plan_hash TEXT NOT NULL,
            started INTEGER NOT NULL,
            ended INTEGER NOT NULL,
            verdict TEXT NOT NULL CHECK (verdict IN ('pass', 'fail', 'aborted')),
            reason TEXT,
            ip TEXT, mask TEXT, gateway TEXT, dns1 TEXT, dns2 TEXT,
            failed_step TEXT,
            firmware TEXT,
            step_count INTEGER NOT NULL);
        CREATE INDEX runs_by_mac ON runs(mac, started);
        CREATE INDEX runs_by_started ON runs(started);
        CREATE TABLE steps (
            run_id INTEGER NOT NULL REFERENCES runs(id),
            seq INTEGER NOT NULL,
            command TEXT NOT NULL,
            result TEXT NOT NULL,
            fields TEXT NOT NULL,
            expected TEXT NOT NULL,
            tx TEXT NOT NULL,
            rx TEXT NOT NULL,
            dropped TEXT NOT NULL,
            tries INTEGER NOT NULL,
            ms REAL NOT NULL,
            reason TEXT,
            PRIMARY KEY (run_id, seq)) WITHOUT ROWID;
        CREATE TABLE addresses (
            ip_num INTEGER PRIMARY KEY,
            ip TEXT NOT NULL,
            mac TEXT,
            mask TEXT, gateway TEXT, dns1 TEXT, dns2 TEXT,
            confirmed INTEGER NOT NULL DEFAULT 0,
            claimed_at INTEGER,
            confirmed_at INTEGER,
            run_id INTEGER REFERENCES runs(id));
        CREATE INDEX addresses_by_mac ON addresses(mac);
    )");
}

// Version 1 to 2: the store as the one authority for addresses and MACs. An address row says
// whether a list or a pool gave it and when its settings went out to a module (a held address of
// version 1 may have gone out: it counts as sent); `marks` holds the MACs under test on a
// fixture now, `releases` every address given back on purpose.
void AddMarksAndListClaims(Connection& connection) {
    // Addresses held before this step get from_list 0 and so count as given by a pool. The MAC is
    // the key of `marks`, so a module has one mark at most, which MarkUnderTest's INSERT OR
    // REPLACE builds on. The index by station serves RenewMarks.
    connection.Execute(R"(
        ALTER TABLE addresses ADD COLUMN from_list INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE addresses ADD COLUMN sent_at INTEGER;
        UPDATE addresses SET sent_at = claimed_at WHERE mac IS NOT NULL;
        CREATE TABLE marks (
            mac TEXT PRIMARY KEY,
            station TEXT NOT NULL,
            port TEXT NOT NULL,
            unit_id TEXT NOT NULL,
            renewed_at INTEGER NOT NULL);
        CREATE INDEX marks_by_station ON marks(station);
        CREATE TABLE releases (
            id INTEGER PRIMARY KEY,
            ip TEXT NOT NULL,
            mac TEXT NOT NULL,
            reason TEXT NOT NULL,
            released_by TEXT NOT NULL,
            released_at INTEGER NOT NULL);
    )");
}

// Version 2 to 3: each run keeps the id its unit was given when it started, unique, so that a
// commit made again stores nothing twice. Runs of older versions have none.
void AddUnitIds(Connection& connection) {
    // SQLite cannot add a column that is UNIQUE, so a separate index carries the rule. A unique
    // index lets any number of NULLs stand side by side, so runs without an id do not clash.
    connection.Execute(R"(
        ALTER TABLE runs ADD COLUMN unit_id TEXT;
        CREATE UNIQUE INDEX runs_by_unit_id ON runs(unit_id);
    )");
}

// One function per step: kMigrations[v] takes a store from version v to v + 1.
using Migration = void (*)(Connection&);
// The array has kSchemaVersion places: raising that number without adding a function here would
// leave a null entry for Migrate to call.
constexpr std::array<Migration, kSchemaVersion> kMigrations{CreateFirstTables,
                                                            AddMarksAndListClaims, AddUnitIds};

// Brings the store to kSchemaVersion, one step at a time, in one transaction.
void Migrate(Connection& connection, const std::string& path) {
    // A first look without the write lock, so opening a store that is already up to date does not
    // wait for another station's commit.
    if (UserVersion(connection) == kSchemaVersion) return;
    WriteTransaction transaction(connection);
    // Read again now that the lock is held: another station may have migrated the file between the
    // first look and BEGIN IMMEDIATE. The steps to run must follow from this second value.
    const int version = UserVersion(connection);
    if (version > kSchemaVersion) throw SqliteError(NewerSchemaMessage(path, version));
    // A store at version 1 runs kMigrations[1] and then kMigrations[2], and ends at 3.
    for (int step = version; step < kSchemaVersion; ++step) kMigrations[step](connection);
    if (version != kSchemaVersion) {
        connection.Execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    }
    transaction.Commit();
}

// `path` as an SQLite URI: a reader's file opened read-only, and immutable when no writer can be
// running on it (so that no -wal or -shm file is asked for).
std::string ReaderUri(const std::string& path, bool immutable) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    // "C:\data\a b.db" becomes "file:/C:/data/a%20b.db?mode=ro": the added slash makes the drive
    // part of an absolute path, backslashes turn into slashes, and the space, 0x20, is written as
    // %20.
    if (path.size() >= 2 && path[1] == ':') uri += '/';  // file:/C:/...
    for (const char c : path) {
        // The bytes of a UTF-8 name can be negative as char, which std::isalnum does not accept
        // and which would index kHex out of range below.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            uri += '/';
        } else if (std::isalnum(byte) ||
                   std::string_view("-._~/:").find(c) != std::string_view::npos) {
            uri += c;
        } else {
            // The characters '?', '#' and '%' have a meaning of their own in a URI, so in a file
            // name they must be escaped or the path would end early or be decoded wrongly.
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 15];
        }
    }
    return uri + (immutable ? "?mode=ro&immutable=1" : "?mode=ro");
}

std::unique_ptr<Connection> Connect(const std::string& path, StoreAccess access) {
    sqlite3* db = nullptr;
    const bool reader = access == StoreAccess::ReadOnly;
    // A writer's path is passed on as it stands, without the URI flag; a reader needs the flag to
    // ask for an immutable open. SQLITE_OPEN_NOMUTEX drops SQLite's own lock on the handle, which
    // leaves it to the caller to keep a connection to one thread at a time.
    const int flags = SQLITE_OPEN_NOMUTEX |
                      (reader ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI : SQLITE_OPEN_READWRITE) |
                      (access == StoreAccess::Create ? SQLITE_OPEN_CREATE : 0);
    const std::string name = reader ? ReaderUri(path, NeedsImmutableRead(path)) : path;
    const int status = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    // Wrapped before the status is looked at, because SQLite usually gives a handle even when the
    // open fails, and it must be closed. The error is copied from it before the unwinding closes
    // it.
    auto connection = std::make_unique<Connection>(db);
    if (status != SQLITE_OK)
        throw db ? SqliteError::Of(db) : SqliteError(sqlite3_errstr(status), status);
    sqlite3_extended_result_codes(db, 1);
    // This covers the time while the store is being opened, when there is no BusyLimit yet; the
    // SqliteStore puts its own handler in place afterwards.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // FULL: a unit whose verdict was shown survives a power cut too, not only a killed process.
    if (!reader) connection->Execute("PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON");
    return connection;
}

// Reads made while it lives see one state of the file; ended when it goes.
class ReadSnapshot {
  public:
    explicit ReadSnapshot(Connection& connection) : connection_(connection) {
        // A plain BEGIN takes no lock yet; the state of the file is fixed by the first read after
        // it.
        Query(connection_, "BEGIN").Run();
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;
    // Nothing was written, so the COMMIT just lets go of the snapshot. It does not go through
    // Query, which could throw from a destructor.
    ~ReadSnapshot() { sqlite3_exec(connection_.Db(), "COMMIT", nullptr, nullptr, nullptr); }

  private:
    Connection& connection_;
};

// Whether the file holds tables although it is no records store (version 0): another program's.
// The version and the tables are read in one snapshot: a station making the store at this moment
// writes both in one transaction, and between two separate reads its tables would look foreign.
bool HoldsOtherTables(Connection& connection) {
    ReadSnapshot snapshot(connection);
    // A set version is taken as this store's own, and the tables are not looked at.
    if (UserVersion(connection) != 0) return false;
    // A file just made has version 0 and no entries, so it counts as free to use. The query is
    // declared after the snapshot and is therefore reset before the snapshot's COMMIT.
    Query tables(connection, "SELECT count(*) FROM sqlite_master");
    return tables.Step() && tables.Int(0) > 0;
}

// The write-ahead log lets readers go on while a station commits, and makes a commit one append.
bool JournalIsWal(Connection& connection) {
    Query journal(connection, "PRAGMA journal_mode = WAL");
    return journal.Step() && journal.Text(0) == "wal";
}

// May be called from several threads: each call has its own leased connection, and writing calls
// take turns. Where both locks are needed, writers_ is taken before mutex_, and mutex_ is held
// just long enough to take or return a connection.
class SqliteStore final : public RecordArchive {
  public:
    // `version`: the tables' version, which a reader reads as it is.
    SqliteStore(std::string path, StoreAccess access, int version,
                std::unique_ptr<Connection> first)
        : path_(std::move(path)), access_(access), version_(version) {
        // Until here the connection had Connect's fixed time-out; from now on AbandonCalls can
        // shorten its waits too. It is then kept as idle, so the first call need not open the file
        // again.
        first->WaitForLocksWithin(busy_);
        idle_.push_back(std::move(first));
    }

    void AbandonCalls(std::chrono::milliseconds limit) override {
        // The limit can go down but not up: from 10000 ms a call with 2000 sets 2000, and a later
        // one with 5000 leaves it there. It is lowered before the epoch moves, so waits that begin
        // after the move already find the shorter limit.
        busy_.limitMs = std::min<long long>(busy_.limitMs, limit.count());
        int unmoved = 0;
        busy_.epoch.compare_exchange_strong(unmoved, 1);  // only the first ends waits under way
    }

    // The version read is thrown away; what counts is whether reading it throws.
    StoreStatus Reachability() override {
        // The file's header, read under a shared lock: the file is there and can be read,
        // whatever the number of runs in it.
        return RunReportingFailure(
            "cannot be read", [&](Connection& connection) { UserVersion(connection); }, false);
    }

    StoreStatus Writability() override {
        // When the free space cannot be told, the check is passed over and the write below
        // decides. With 40000 bytes free, less than the 65536 asked for, the message says 39 KiB.
        if (const auto free = FreeBytes(path_); free && *free < kRoomForAUnit) {
            return StoreStatus::Failed(StoreOutcome::Full,
                                       "the records store " + path_ + " cannot be written: " +
                                           std::to_string(*free / 1024) + " KiB left on its disk");
        }
        // Rewriting the header's version is a real write (a page appended to the log), under
        // the same lock a unit's commit takes.
        return RunReportingFailure("cannot be written", [&](Connection& connection) {
            WriteTransaction transaction(connection);
            connection.Execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
            transaction.Commit();
        });
    }

    // Gives a MAC the address it already holds in the pool, or else the lowest free one, so asking
    // twice yields the same address. A pool with none left is reported through `exhausted` and is
    // not a failed status.
    ClaimResult ClaimPoolAddress(const AddressPool& pool, std::string_view mac) override {
        ClaimResult result;
        result.status =
            RunReportingFailure("cannot hand out an address", [&](Connection& connection) {
                // Checked before any row is made, since AddPoolRows counts upwards from first
                // until it meets last. The problem is thrown without an SQLite code and so comes
                // back as Refused.
                if (std::string problem = PoolRangeProblem(pool); !problem.empty()) {
                    throw SqliteError(problem);
                }
                const std::uint32_t first = AddressNumber(pool.first);
                const std::uint32_t last = AddressNumber(pool.last);
                WriteTransaction transaction(connection);
                // After this each address of the pool has a row, so a free one can be found by its
                // empty MAC.
                AddPoolRows(connection, first, last);
                std::optional<std::int64_t> ip = HeldAddress(connection, mac, first, last);
                if (ip) {
                    // A held address is still fresh when its settings never went out and it was
                    // never confirmed, for instance when a unit stopped between claiming and
                    // sending.
                    result.fresh = NeverSent(connection, *ip);
                } else {
                    Query free(
                        connection,
                        "SELECT ip_num FROM addresses WHERE mac IS NULL AND ip_num BETWEEN ? "
                        "AND ? ORDER BY ip_num LIMIT 1");
                    free.Bind(std::int64_t{first}).Bind(std::int64_t{last});
                    if (!free.Step()) {
                        // Returning without a commit also takes back the rows AddPoolRows may have
                        // added.
                        result.exhausted = true;
                        return;
                    }
                    ip = free.Int(0);
                    // The lookup and this update are under one write lock, so no other station can
                    // take the address between them. The marks of sending and confirming are
                    // cleared, so the new holder starts as never sent.
                    Query(
                        connection,
                        "UPDATE addresses SET mac = ?, mask = ?, gateway = ?, dns1 = ?, dns2 = ?, "
                        "confirmed = 0, claimed_at = ?, sent_at = NULL, from_list = 0 WHERE "
                        "ip_num = ?")
                        .Bind(mac)
                        .Bind(DottedQuad(pool.mask))
                        .Bind(DottedQuad(pool.gateway))
                        .Bind(DottedQuad(pool.dns1))
                        .Bind(DottedQuad(pool.dns2))
                        .Bind(ToMicros(std::chrono::system_clock::now()))
                        .Bind(*ip)
                        .Run();
                    result.fresh = true;
                }
                transaction.Commit();
                // Filled in after the commit, so a caller is not handed settings for a claim that
                // was not stored.
                result.settings = NetworkSettings{AddressOctets(static_cast<std::uint32_t>(*ip)),
                                                  pool.mask, pool.gateway, pool.dns1, pool.dns2};
            });
        // A call that failed has nothing to say about whether the pool is used up.
        if (!result.status.Done()) result.exhausted = false;
        return result;
    }

    // Claims the one address the unit list names for this MAC. An address held by another MAC is
    // not taken over: the holder is returned in heldBy with a status of done. Other addresses of
    // the same MAC are left alone here; ConfirmAddress frees them.
    ClaimResult ClaimListAddress(const NetworkSettings& settings, std::string_view mac) override {
        ClaimResult result;
        result.status =
            RunReportingFailure("cannot hand out an address", [&](Connection& connection) {
                const std::int64_t ip = AddressNumber(settings.ip);
                WriteTransaction transaction(connection);
                // Makes sure there is a row for the address, which may lie outside all pools; a
                // row already there keeps its holder.
                Query(connection, "INSERT OR IGNORE INTO addresses (ip_num, ip) VALUES (?, ?)")
                    .Bind(ip)
                    .Bind(DottedQuad(settings.ip))
                    .Run();
                Query row(connection,
                          "SELECT mac, claimed_at, confirmed, sent_at FROM addresses WHERE "
                          "ip_num = ?");
                row.Bind(ip);
                row.Step();
                // The early return rolls back, so the other module's claim stays as it was.
                if (!row.IsNull(0) && row.Text(0) != mac) {
                    result.heldBy = AddressHolder{row.Text(0), FromMicros(row.Int(1))};
                    return;
                }
                const bool held = !row.IsNull(0);
                // Three cases: a free address is fresh; one this MAC holds but that was neither
                // confirmed nor sent is still fresh; one already sent or confirmed is not.
                result.fresh = !held || (row.Int(2) == 0 && row.IsNull(3));
                // Also run when the MAC already holds the address, so that changed settings from
                // the list are stored, while coalesce keeps the time of the first claim.
                Query(connection,
                      "UPDATE addresses SET mac = ?, mask = ?, gateway = ?, dns1 = ?, dns2 = ?, "
                      "from_list = 1, claimed_at = coalesce(claimed_at, ?) WHERE ip_num = ?")
                    .Bind(mac)
                    .Bind(DottedQuad(settings.mask))
                    .Bind(DottedQuad(settings.gateway))
                    .Bind(DottedQuad(settings.dns1))
                    .Bind(DottedQuad(settings.dns2))
                    .Bind(ToMicros(std::chrono::system_clock::now()))
                    .Bind(ip)
                    .Run();
                transaction.Commit();
                result.settings = settings;
            });
        return result;
    }

    // A single UPDATE is a transaction of its own, so none is opened here. The first time of
    // sending is kept when the call is repeated.
    StoreStatus MarkAddressSent(std::string_view mac, const Octets& ip) override {
        return RunReportingFailure("cannot note an address sent", [&](Connection& connection) {
            Query(connection,
                  "UPDATE addresses SET sent_at = coalesce(sent_at, ?) WHERE ip_num = ? AND mac "
                  "= ?")
                .Bind(ToMicros(std::chrono::system_clock::now()))
                .Bind(std::int64_t{AddressNumber(ip)})
                .Bind(mac)
                .Run();
            // SQLite counts the rows an UPDATE matched even when their values stay the same, so a
            // repeated call gives 1, and 0 means this MAC does not hold the address. The count
            // belongs to the latest change on the connection and must be read before another one.
            if (sqlite3_changes(connection.Db()) == 0) {
                throw SqliteError(DottedQuad(ip) + " is not held for " + std::string(mac));
            }
        });
    }

    // Takes back a claim that was not confirmed. A confirmed address, or one held by another MAC,
    // matches no row and stays; that is not an error, so the call can be repeated. Unlike
    // FreeAddress it leaves no entry in `releases`.
    StoreStatus ReleaseAddress(std::string_view mac, const Octets& ip) override {
        return RunReportingFailure("cannot give an address back", [&](Connection& connection) {
            Query(connection,
                  "UPDATE addresses SET mac = NULL, mask = NULL, gateway = NULL, dns1 = NULL, "
                  "dns2 = NULL, claimed_at = NULL, sent_at = NULL, from_list = 0 WHERE ip_num "
                  "= ? AND mac = ? AND confirmed = 0")
                .Bind(std::int64_t{AddressNumber(ip)})
                .Bind(mac)
                .Run();
        });
    }

    StoreStatus ConfirmAddress(std::string_view mac, const Octets& ip) override {
        return RunReportingFailure("cannot confirm an address", [&](Connection& connection) {
            const auto now = ToMicros(std::chrono::system_clock::now());
            WriteTransaction transaction(connection);
            // The first confirmation time is kept. sent_at is filled in when it is missing, so a
            // confirmed address also counts as sent even if MarkAddressSent did not get through.
            Query(connection,
                  "UPDATE addresses SET confirmed = 1, confirmed_at = coalesce(confirmed_at, ?), "
                  "sent_at = coalesce(sent_at, ?) WHERE ip_num = ? AND mac = ?")
                .Bind(now)
                .Bind(now)
                .Bind(std::int64_t{AddressNumber(ip)})
                .Bind(mac)
                .Run();
            // Throwing here leaves the transaction uncommitted, so nothing of the confirmation
            // stays.
            if (sqlite3_changes(connection.Db()) == 0) {
                throw SqliteError(DottedQuad(ip) + " is not held for " + std::string(mac));
            }
            // Finds the MAC's other list addresses, and only when the one being confirmed came
            // from the list too; pool addresses are left alone. If the list first gave .10 and now
            // gives .20, the MAC holds both until .20 is confirmed, and then .10 is freed.
            Query moved(connection,
                        "SELECT ip FROM addresses WHERE mac = ? AND from_list = 1 AND ip_num <> "
                        "? AND EXISTS (SELECT 1 FROM addresses WHERE ip_num = ? AND from_list = "
                        "1)");
            moved.Bind(mac)
                .Bind(std::int64_t{AddressNumber(ip)})
                .Bind(std::int64_t{AddressNumber(ip)});
            // The addresses are collected first, because freeing one changes the rows this query
            // selects by while it is still being stepped.
            std::vector<std::string> old;
            while (moved.Step()) old.push_back(moved.Text(0));
            for (const std::string& oldIp : old) {
                FreeAddress(connection, oldIp, mac,
                            "the unit list moved " + std::string(mac) + " to " + DottedQuad(ip),
                            "zelk-qrt-station", now);
            }
            transaction.Commit();
        });
    }

    // Looks for a mark and writes the new one under a single write lock, so two stations cannot
    // both find the same module unmarked. When the present mark holds the caller off, heldBy names
    // its owner, the status is done and nothing is written.
    MarkResult MarkUnderTest(const UnderTestMark& mark,
                             std::chrono::system_clock::time_point now) override {
        MarkResult result;
        result.status =
            RunReportingFailure("cannot mark a module under test", [&](Connection& connection) {
                WriteTransaction transaction(connection);
                Query held(connection,
                           "SELECT station, port, unit_id, renewed_at FROM marks WHERE mac = ?");
                held.Bind(mark.mac);
                if (held.Step()) {
                    UnderTestMark holder{mark.mac, held.Text(0), held.Text(1), held.Text(2)};
                    if (MarkHoldsOff(holder, FromMicros(held.Int(3)), mark, now)) {
                        result.heldBy = std::move(holder);
                        return;
                    }
                }
                // Reached when there is no mark or the one found does not hold off; the MAC being
                // the key, the old mark is replaced and not added to.
                Query(
                    connection,
                    "INSERT OR REPLACE INTO marks (mac, station, port, unit_id, renewed_at) VALUES "
                    "(?, ?, ?, ?, ?)")
                    .Bind(mark.mac)
                    .Bind(mark.station)
                    .Bind(mark.port)
                    .Bind(mark.unitId)
                    .Bind(ToMicros(now))
                    .Run();
                transaction.Commit();
            });
        return result;
    }

    StoreStatus RenewMarks(std::string_view station,
                           std::chrono::system_clock::time_point now) override {
        // Renews all marks of the station in one statement; a station with no marks changes no
        // row, and that is still done.
        return RunReportingFailure("cannot renew its marks", [&](Connection& connection) {
            Query(connection, "UPDATE marks SET renewed_at = ? WHERE station = ?")
                .Bind(ToMicros(now))
                .Bind(station)
                .Run();
        });
    }

    StoreStatus ClearMark(const UnderTestMark& mark) override {
        // All four values must match, so a clear that comes late cannot remove a mark which
        // another unit or station has meanwhile put on the same MAC.
        return RunReportingFailure("cannot clear a mark", [&](Connection& connection) {
            Query(connection,
                  "DELETE FROM marks WHERE mac = ? AND station = ? AND port = ? AND unit_id = ?")
                .Bind(mark.mac)
                .Bind(mark.station)
                .Bind(mark.port)
                .Bind(mark.unitId)
                .Run();
        });
    }

    StoreStatus ReleaseOnPurpose(const ReleaseRequest& request,
                                 std::vector<ReleasedAddress>& released) override {
        return RunReportingFailure("cannot give an address back", [&](Connection& connection) {
            WriteTransaction transaction(connection);
            // Each filter is switched off when its value is NULL. With just a MAC given, all
            // addresses it holds are found; with neither filter given, every held address is.
            Query rows(connection,
                       "SELECT ip, mac FROM addresses WHERE mac IS NOT NULL AND (? IS NULL OR "
                       "ip_num = ?) AND (? IS NULL OR mac = ?) ORDER BY ip_num");
            const std::optional<std::string> ipText =
                request.ip ? std::optional<std::string>(DottedQuad(*request.ip)) : std::nullopt;
            // The 0 is never compared: without an address ipText is NULL, and the first half of
            // the condition is already true.
            const std::int64_t ipNumber = request.ip ? AddressNumber(*request.ip) : 0;
            rows.Bind(ipText).Bind(ipNumber).Bind(request.mac).Bind(request.mac);
            std::vector<std::pair<std::string, std::string>> found;
            while (rows.Step()) found.emplace_back(rows.Text(0), rows.Text(1));
            // The rows were read to the end before the first one is changed. FreeAddress also
            // frees confirmed addresses, which ReleaseAddress does not.
            for (const auto& [ip, mac] : found) {
                FreeAddress(connection, ip, mac, request.reason, request.by, ToMicros(request.at));
                // Filled before the commit, so the list counts only when the returned status is
                // done.
                released.push_back(ReleasedAddress{ParseDottedQuad(ip).value_or(Octets{}), mac});
            }
            transaction.Commit();
        });
    }

    // Stores a unit's run, its steps and the link from its address in one transaction, so a reader
    // sees all of it or nothing. A second call with the same unit id reports done and changes
    // nothing.
    StoreStatus CommitUnit(const UnitRecord& unit) override {
        return RunReportingFailure("cannot be written", [&](Connection& connection) {
            WriteTransaction transaction(connection);
            // Committed before (its answer lost, or the call made again): nothing to add.
            if (!unit.unitId.empty()) {
                // Asked under the write lock, so two commits of the same unit cannot both find it
                // missing.
                Query stored(connection, "SELECT 1 FROM runs WHERE unit_id = ?");
                stored.Bind(unit.unitId);
                if (stored.Step()) return;
            }
            // The unit's row goes first because runs.mac refers to it; OR IGNORE keeps the
            // first_seen of a module tested before.
            if (unit.mac) {
                Query(connection, "INSERT OR IGNORE INTO units (mac, first_seen) VALUES (?, ?)")
                    .Bind(*unit.mac)
                    .Bind(ToMicros(unit.started))
                    .Run();
            }
            const std::int64_t runId = InsertRun(connection, unit);
            for (std::size_t i = 0; i < unit.steps.size(); ++i) {
                // The position in the vector, from 0, becomes seq, and ReadSteps sorts by it to
                // give the steps back in order.
                InsertStep(connection, runId, static_cast<std::int64_t>(i), unit.steps[i]);
            }
            if (unit.address && unit.mac) {
                // The address keeps the first run stored for it: once run_id is set, later runs of
                // the same module leave it. An address this MAC does not hold matches no row, and
                // the run is stored all the same.
                Query(connection,
                      "UPDATE addresses SET run_id = ? WHERE ip_num = ? AND mac = ? AND run_id "
                      "IS NULL")
                    .Bind(runId)
                    .Bind(std::int64_t{AddressNumber(unit.address->ip)})
                    .Bind(*unit.mac)
                    .Run();
            }
            transaction.Commit();
        });
    }

    StoreStatus ForEachRun(const RunFilter& filter,
                           const std::function<void(const StoredRun&)>& visit) override {
        return RunReportingFailure(
            "cannot be read",
            [&](Connection& connection) {
                // A reader reads an older store as it is: runs before version 3 have no unit id.
                std::string sql =
                    "SELECT id, mac, station, operator, port, device, plan, plan_hash, started, "
                    "ended, verdict, reason, ip, mask, gateway, dns1, dns2, failed_step, "
                    "firmware, ";
                // Either way the result has 20 columns, and ReadRun reads them by position, 0 for
                // id to 19 for the unit id.
                sql += version_ >= 3 ? "unit_id" : "NULL";
                // The condition that is always true lets each filter add its " AND" without
                // knowing whether it is the first. Just the conditions go into the text; their
                // values are bound below.
                sql += " FROM runs WHERE 1";
                if (filter.mac) sql += " AND mac = ?";
                if (filter.since) sql += " AND started >= ?";
                // The start is included and the end is not, so two periods that meet at one moment
                // share no run.
                if (filter.until) sql += " AND started < ?";
                if (filter.verdict) sql += " AND verdict = ?";
                if (filter.station) sql += " AND station = ?";
                sql += " ORDER BY started DESC, id DESC";
                Query runs(connection.Db(), sql);
                // The binds must test the filters in the same order as the text above did, because
                // parameters are matched by position.
                if (filter.mac) runs.Bind(*filter.mac);
                if (filter.since) runs.Bind(ToMicros(*filter.since));
                if (filter.until) runs.Bind(ToMicros(*filter.until));
                if (filter.verdict) runs.Bind(VerdictWord(*filter.verdict));
                if (filter.station) runs.Bind(*filter.station);
                while (runs.Step()) {
                    StoredRun run = ReadRun(runs);
                    // The outer query is still open on this connection, so the steps are read from
                    // the same state of the file as the run.
                    if (filter.withSteps) run.unit.steps = ReadSteps(connection, run.id);
                    // Runs are handed over one at a time instead of being collected, so the number
                    // of stored runs does not decide the memory needed. An exception from the
                    // visitor that derives from std::exception ends the walk and comes back as
                    // Refused.
                    visit(run);
                }
            },
            false);
    }

    StoreStatus ForEachAddress(const std::function<void(const StoredAddress&)>& visit) override {
        return RunReportingFailure(
            "cannot be read",
            [&](Connection& connection) {
                // Before version 2 every held address counted as sent, none came from a list.
                Query rows(connection.Db(),
                           version_ >= 2 ? "SELECT ip_num, mac, confirmed, claimed_at, run_id, "
                                           "sent_at, from_list FROM addresses ORDER BY ip_num"
                                         : "SELECT ip_num, mac, confirmed, claimed_at, run_id, "
                                           "CASE WHEN mac IS NULL THEN NULL ELSE 1 END, 0 FROM "
                                           "addresses ORDER BY ip_num");
                // Free addresses are visited as well; their MAC is empty.
                while (rows.Step()) {
                    StoredAddress address;
                    address.ip = AddressOctets(static_cast<std::uint32_t>(rows.Int(0)));
                    address.mac = rows.MaybeText(1);
                    address.confirmed = rows.Int(2) != 0;
                    if (!rows.IsNull(3)) address.claimed = FromMicros(rows.Int(3));
                    if (!rows.IsNull(4)) address.runId = rows.Int(4);
                    // Column 5 is a time from version 2 on and a plain 1 or NULL before it; just
                    // whether it is NULL is used, so both forms work.
                    address.sent = !rows.IsNull(5);
                    address.fromList = rows.Int(6) != 0;
                    visit(address);
                }
            },
            false);
    }

  private:
    // A connection for this thread's call: an idle one, or a new one when all are in use.
    class Lease {
      public:
        // Takes a connection out of idle_ for the length of one call, so no two threads use it at
        // once. As calls overlap, more are opened, and they are kept for later calls.
        explicit Lease(SqliteStore& store) : store_(store) {
            {
                // The lock ends with this block, so opening a file, which can take long, does not
                // hold up other threads' calls.
                std::lock_guard lock(store_.mutex_);
                if (!store_.idle_.empty()) {
                    connection_ = std::move(store_.idle_.back());
                    store_.idle_.pop_back();
                }
            }
            if (!connection_) {
                // Create is never asked for again: if the file has gone since the store was
                // opened, the call fails instead of starting an empty store. If Connect throws,
                // the destructor does not run and no null connection is put back.
                connection_ = Connect(store_.path_, store_.access_ == StoreAccess::ReadOnly
                                                        ? StoreAccess::ReadOnly
                                                        : StoreAccess::ReadWrite);
                connection_->WaitForLocksWithin(store_.busy_);
            }
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() {
            // The connection is returned after a failed call too; the Query and WriteTransaction
            // objects of that call have already reset and rolled it back.
            std::lock_guard lock(store_.mutex_);
            store_.idle_.push_back(std::move(connection_));
        }
        Connection& operator*() const { return *connection_; }

      private:
        SqliteStore& store_;
        std::unique_ptr<Connection> connection_;
    };

    // Runs `work` on a leased connection; returns done, or what failed, naming the store.
    // Writers of this process take turns here rather than in SQLite's busy back-off, which
    // sleeps in steps of up to 25 ms; the busy handler stays for other processes.
    template <typename Work>
    StoreStatus RunReportingFailure(std::string_view what, Work&& work, bool writes = true) {
        try {
            // The turn is taken before the lease and given up after it, so threads waiting to
            // write do not each occupy a connection. The mutex is not recursive: `work` must not
            // call another writing method of the store, which is why the helpers below take a
            // Connection.
            std::unique_lock<std::mutex> turn(writers_, std::defer_lock);
            if (writes) turn.lock();
            Lease lease(*this);
            work(*lease);
            // An early return from `work` is a success as well; findings such as an exhausted pool
            // travel in the caller's result and not in the status.
            return {};
        } catch (const SqliteError& failure) {
            // Caught before std::exception, which it derives from, because only here is there a
            // code from which to tell full, read-only and busy apart.
            return Failed(OutcomeOf(failure.Code()), what, failure.what());
        } catch (const std::exception& failure) {
            return Failed(StoreOutcome::Refused, what, failure.what());
        }
    }

    // `what` continues the sentence after the path, as in "the records store /data/r.db cannot
    // clear a mark: ...", so it must begin with a verb.
    StoreStatus Failed(StoreOutcome outcome, std::string_view what, const char* why) const {
        return StoreStatus::Failed(
            outcome, "the records store " + path_ + " " + std::string(what) + ": " + why);
    }

    static void AddPoolRows(Connection& connection, std::uint32_t first, std::uint32_t last) {
        Query count(connection, "SELECT count(*) FROM addresses WHERE ip_num BETWEEN ? AND ?");
        count.Bind(std::int64_t{first}).Bind(std::int64_t{last});
        count.Step();
        // A pool from .10 to .20 has 20 - 10 + 1 = 11 rows when complete, and then there is
        // nothing to add. The sum is made in 64 bits, so it does not overflow even for the whole
        // address range.
        if (count.Int(0) == std::int64_t{last} - first + 1) return;
        for (std::uint32_t ip = first;; ++ip) {
            // Rows already there, from an overlapping pool or from the list, are left with their
            // holders.
            Query(connection, "INSERT OR IGNORE INTO addresses (ip_num, ip) VALUES (?, ?)")
                .Bind(std::int64_t{ip})
                .Bind(DottedQuad(AddressOctets(ip)))
                .Run();
            // Tested at the end of the turn: with last at 0xffffffff a test of ip <= last would
            // never fail, because the counter wraps to 0.
            if (ip == last) break;
        }
    }

    // Whether the held address `ip` never had its settings sent and was never confirmed.
    static bool NeverSent(Connection& connection, std::int64_t ip) {
        Query row(connection, "SELECT confirmed, sent_at FROM addresses WHERE ip_num = ?");
        row.Bind(ip);
        return row.Step() && row.Int(0) == 0 && row.IsNull(1);
    }

    // Frees the address `ip` held for `mac`, and records why.
    static void FreeAddress(Connection& connection, const std::string& ip, std::string_view mac,
                            std::string_view reason, std::string_view by, std::int64_t at) {
        // Clears the confirmation and the run as well, so the row is like one never given out. It
        // must run inside the caller's transaction, so that the address is not freed without its
        // entry in `releases`.
        Query(connection,
              "UPDATE addresses SET mac = NULL, mask = NULL, gateway = NULL, dns1 = NULL, dns2 = "
              "NULL, confirmed = 0, claimed_at = NULL, confirmed_at = NULL, sent_at = NULL, "
              "from_list = 0, run_id = NULL WHERE ip = ? AND mac = ?")
            .Bind(ip)
            .Bind(mac)
            .Run();
        Query(connection,
              "INSERT INTO releases (ip, mac, reason, released_by, released_at) VALUES (?, ?, ?, "
              "?, ?)")
            .Bind(ip)
            .Bind(mac)
            .Bind(reason)
            .Bind(by)
            .Bind(at)
            .Run();
    }

    static std::optional<std::int64_t> HeldAddress(Connection& connection, std::string_view mac,
                                                   std::uint32_t first, std::uint32_t last) {
        // Looks in the given range only, so an address the MAC holds outside the pool does not
        // count; of several the lowest is returned.
        Query held(connection,
                   "SELECT ip_num FROM addresses WHERE mac = ? AND ip_num BETWEEN ? AND ? ORDER "
                   "BY ip_num LIMIT 1");
        held.Bind(mac).Bind(std::int64_t{first}).Bind(std::int64_t{last});
        if (!held.Step()) return std::nullopt;
        return held.Int(0);
    }

    static std::int64_t InsertRun(Connection& connection, const UnitRecord& unit) {
        // Gives one of the address's parts as text, or NULL when the unit has no address, so the
        // five columns are filled or empty together. ReadRun relies on that and tests just the
        // first.
        const auto quad = [&](const Octets NetworkSettings::*member) -> std::optional<std::string> {
            if (!unit.address) return std::nullopt;
            return DottedQuad((*unit.address).*member);
        };
        // The 20 values are bound in the order of the column list, and the two must be changed
        // together. The failed step and the firmware are worked out here and stored with the run,
        // so listing runs does not need their steps. An empty unit id is stored as NULL, since two
        // empty texts would break the unique index.
        Query(
            connection,
            "INSERT INTO runs (mac, station, operator, port, device, plan, plan_hash, started, "
            "ended, verdict, reason, ip, mask, gateway, dns1, dns2, failed_step, firmware, "
            "step_count, unit_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?)")
            .Bind(unit.mac)
            .Bind(unit.station)
            .Bind(unit.operatorName)
            .Bind(unit.port)
            .Bind(unit.device)
            .Bind(unit.plan)
            .Bind(unit.planHash)
            .Bind(ToMicros(unit.started))
            .Bind(ToMicros(unit.ended))
            .Bind(VerdictWord(unit.verdict))
            .Bind(unit.reason)
            .Bind(quad(&NetworkSettings::ip))
            .Bind(quad(&NetworkSettings::mask))
            .Bind(quad(&NetworkSettings::gateway))
            .Bind(quad(&NetworkSettings::dns1))
            .Bind(quad(&NetworkSettings::dns2))
            .Bind(FailedStepOf(unit))
            .Bind(FirmwareOf(unit))
            .Bind(static_cast<std::int64_t>(unit.steps.size()))
            .Bind(unit.unitId.empty() ? std::nullopt : std::optional<std::string>(unit.unitId))
            .Run();
        // SQLite keeps this number per connection, and this call has the connection to itself, so
        // it is the id of the run just inserted.
        return sqlite3_last_insert_rowid(connection.Db());
    }

    static void InsertStep(Connection& connection, std::int64_t runId, std::int64_t seq,
                           const StepRecord& step) {
        // Fields, expected values and dropped lines are each packed into one text column;
        // ReadSteps unpacks them with the matching Decode functions.
        Query(connection,
              "INSERT INTO steps (run_id, seq, command, result, fields, expected, tx, rx, "
              "dropped, tries, ms, reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .Bind(runId)
            .Bind(seq)
            .Bind(step.command)
            .Bind(step.result)
            .Bind(EncodeFields(step.fields))
            .Bind(EncodeExpected(step.expected))
            .Bind(step.tx)
            .Bind(step.rx)
            .Bind(EncodeList(step.dropped))
            .Bind(std::int64_t{step.tries})
            .Bind(step.ms)
            .Bind(step.reason)
            .Run();
    }

    // Reads columns by the positions of the SELECT in ForEachRun; a column added there in the
    // middle shifts all the numbers after it.
    static StoredRun ReadRun(const Query& row) {
        StoredRun run;
        run.id = row.Int(0);
        UnitRecord& unit = run.unit;
        unit.mac = row.MaybeText(1);
        unit.station = row.Text(2);
        unit.operatorName = row.Text(3);
        unit.port = row.MaybeText(4);
        unit.device = row.Text(5);
        unit.plan = row.Text(6);
        unit.planHash = row.Text(7);
        unit.started = FromMicros(row.Int(8));
        unit.ended = FromMicros(row.Int(9));
        // A word that is not known reads as Fail, so it cannot show up as a pass.
        unit.verdict = VerdictFromWord(row.Text(10)).value_or(Verdict::Fail);
        unit.reason = row.MaybeText(11);
        if (!row.IsNull(12)) {
            NetworkSettings settings;
            // The pointers stand in the order of columns 12 to 16, so parts[2] is the gateway and
            // comes from column 14. A text that is no address leaves default octets in its place.
            Octets* parts[] = {&settings.ip, &settings.mask, &settings.gateway, &settings.dns1,
                               &settings.dns2};
            for (int i = 0; i < 5; ++i)
                *parts[i] = ParseDottedQuad(row.Text(12 + i)).value_or(Octets{});
            unit.address = settings;
        }
        run.failedStep = row.MaybeText(17);
        run.firmware = row.MaybeText(18);
        // Turns the NULL stored for a missing id back into the empty text that InsertRun started
        // from.
        unit.unitId = row.MaybeText(19).value_or("");
        return run;
    }

    static std::vector<StepRecord> ReadSteps(Connection& connection, std::int64_t runId) {
        std::vector<StepRecord> steps;
        Query rows(connection,
                   "SELECT command, result, fields, expected, tx, rx, dropped, tries, ms, reason "
                   "FROM steps WHERE run_id = ? ORDER BY seq");
        rows.Bind(runId);
        while (rows.Step()) {
            // The reference is good until the next emplace_back may move the vector's contents, so
            // it is not used beyond this turn of the loop.
            StepRecord& step = steps.emplace_back();
            step.command = rows.Text(0);
            step.result = rows.Text(1);
            step.fields = DecodeFields(rows.Text(2));
            step.expected = DecodeExpected(rows.Text(3));
            step.tx = rows.Text(4);
            step.rx = rows.Text(5);
            step.dropped = DecodeList(rows.Text(6));
            step.tries = static_cast<int>(rows.Int(7));
            step.ms = rows.Real(8);
            step.reason = rows.MaybeText(9);
        }
        return steps;
    }

    std::string path_;
    StoreAccess access_;
    // Chooses the SELECT texts in ForEachRun and ForEachAddress; for a store opened for writing it
    // is kSchemaVersion.
    int version_;
    // Must stay declared before idle_: members are destroyed in reverse order, and the connections
    // hold a pointer to it.
    BusyLimit busy_;
    std::mutex writers_;
    // Guards idle_ and nothing else.
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

// Opens the file once; throws SqliteError where SQLite refused, as a busy file is tried again.
std::unique_ptr<RecordArchive> OpenSqliteFile(const std::string& path, StoreAccess access,
                                              std::string& error) {
    // Fails in two ways. A null result with `error` set is final, while an SqliteError may be a
    // busy file, which OpenSqliteStore tries again.
    const bool reader = access == StoreAccess::ReadOnly;
    auto connection = Connect(path, access);
    // The version is read before anything else touches the file: a newer store, or another
    // program's file, is refused exactly as it was found, its journal mode included.
    const int version = UserVersion(*connection);
    if (version > kSchemaVersion) {
        error = NewerSchemaMessage(path, version);
        return nullptr;
    }
    if (HoldsOtherTables(*connection)) {
        error = path +
                " is not a records store: it holds another program's tables; it is "
                "left as it is";
        return nullptr;
    }
    // An empty file gets this far, as it holds no foreign tables. A writer goes on to make the
    // tables in it, but a reader cannot.
    if (reader && version == 0) {
        error = path + " is not a records store: it holds no tables";
        return nullptr;
    }
    if (!reader) {
        // Asked to write, SQLite opens a write-protected file read-only without reporting an
        // error, so the connection has to be asked what it got.
        if (sqlite3_db_readonly(connection->Db(), "main") == 1) {
            error = "the records store " + path + " cannot be written: it is read-only";
            return nullptr;
        }
        // The log is switched on before Migrate, since the journal mode cannot be changed inside a
        // transaction.
        if (!JournalIsWal(*connection)) {
            error = "the records store " + path + " cannot use a write-ahead log here";
            return nullptr;
        }
        Migrate(*connection, path);
    }
    // A writer has just been migrated, so its version is known; a reader leaves the tables alone
    // and passes on the version it found.
    return std::make_unique<SqliteStore>(path, access, reader ? version : kSchemaVersion,
                                         std::move(connection));
}

std::string DescribeOpenFailure(const std::string& path, const std::string& reason) {
    // True when the reason begins with the path, in which case the path is not named a second
    // time.
    return reason.rfind(path, 0) == 0
               ? reason
               : "the records store " + path + " cannot be opened: " + reason;
}

}  // namespace

// Goes from checks that leave the disk alone, to making the folder, to opening the file, so a
// refused path is not touched. Whenever the result is null, `error` says why.
std::unique_ptr<RecordArchive> OpenSqliteStore(const std::string& path, StoreAccess access,
                                               std::string& error) {
    namespace fs = std::filesystem;
    std::error_code code;
    const bool create = access == StoreAccess::Create;
    const bool reader = access == StoreAccess::ReadOnly;
    if (!reader) {
        // Readers may read a copy on a share; a writer's locks must hold.
        if (const std::string network = NetworkFileSystemOf(path); !network.empty()) {
            error = "the records store " + path + " is on a network file system (" + network +
                    "), where SQLite's file locks cannot be trusted: two stations could be "
                    "given one address or damage the file; give --db a path on a local disk, "
                    "or share one PostgreSQL store (--db postgresql://user@host/dbname)";
            return nullptr;
        }
    }
    if (create) {
        const fs::path folder = PathFromUtf8(path).parent_path();
        // create_directories also returns false when the folder was already there, so only the
        // error code shows a real failure.
        if (!folder.empty() && !fs::create_directories(folder, code) && code) {
            error = "cannot make the folder " + Utf8FromPath(folder) +
                    " for the records store: " + code.message();
            return nullptr;
        }
    } else if (!fs::exists(PathFromUtf8(path), code)) {
        error = "there is no records store at " + path;
        return nullptr;
    }
    // Asked before SQLite is, so that the message can name the cause. For a store opened without
    // Create, the read-only case is found in OpenSqliteFile.
    if (create && IsReadOnlyLocation(path)) {
        error = "the records store " + path + " cannot be written: it is read-only";
        return nullptr;
    }
    // Two stations that start at once on a new store both ask for its write-ahead log while one
    // of them creates the tables; SQLite answers the second at once with "database is locked"
    // instead of waiting (waiting could deadlock). The open is made again until the busy time-out.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        try {
            return OpenSqliteFile(path, access, error);
        } catch (const SqliteError& failure) {
            const bool busy = (failure.Code() & 0xff) == SQLITE_BUSY;
            // The deadline is looked at after a failed try, so at least one is made. A try that
            // begins just before it still runs to its end, its own lock waits included, so the
            // call can last longer than kBusyTimeoutMs.
            if (!busy || std::chrono::steady_clock::now() >= deadline) {
                error = DescribeOpenFailure(path, failure.what());
                return nullptr;
            }
        } catch (const std::exception& failure) {
            // Failures that do not come from SQLite are not tried again, since waiting for another
            // station would not change them.
            error = DescribeOpenFailure(path, failure.what());
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace zelk::records
