// The records store: committing one 7-step unit (SQLite, PostgreSQL on this machine), units per
// second with 16 fixtures committing at once, and `records --mac` and `report` on a store of one
// million runs, made by the generator below on first use and kept in the build folder.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>

#include "records/OpenStore.h"
#include "records/PostgresServer.h"
#include "records/RecordSamples.h"

// Times writing and reading of unit records, in two groups that share no data. The commit
// benchmarks write sample units into stores opened on first use and kept for the whole process,
// with one counter giving each commit its own unit number. The reading benchmarks first ask for
// the million-run file, built through SQLite directly when it is not there yet, and then query it
// in this process or through the station program as a child. They ask for it before their timed
// loops, so a first build does not count in their results.
extern char** environ;

namespace {

using namespace zelk;

// Shared by the commit benchmarks and their 16 threads, and not reset between runs, so no two
// commits in one process take the same number.
std::atomic<int> unitNumber{0};

records::RecordStore& SqliteStore() {
    // The folder is declared before the store in it: statics are destroyed in reverse order, so
    // the store goes first.
    static testing::TempFolder folder;
    static auto opened = records::OpenRecordStore(folder.Path() + "/records.sqlite");
    return *opened.store;
}

records::RecordStore& PostgresStore() {
    // Made on the first call, so a run filtered to other benchmarks starts no server. It outlives
    // the store opened on it.
    static testing::PostgresServer server(/*durable=*/true);
    static auto opened = records::OpenRecordStore(server.Url());
    return *opened.store;
}

void Commit(benchmark::State& state, records::RecordStore& store) {
    for (auto _ : state) {
        const int n = unitNumber++;
        // As a station commits it: with the unit's id, looked up before the run is written.
        records::UnitRecord unit = testing::SampleUnit(testing::MacNumber(n), n);
        unit.unitId = records::NewUnitId();
        const std::string error = store.CommitUnit(unit).text;
        if (!error.empty()) state.SkipWithError(error.c_str());
    }
    // Each thread reports its own iterations and the library adds them up; with real time as the
    // base, the rate is units per second for all fixtures together.
    state.SetItemsProcessed(state.iterations());
}

void BM_CommitUnitSqlite(benchmark::State& state) {
    Commit(state, SqliteStore());
}
void BM_CommitUnitPostgres(benchmark::State& state) {
    Commit(state, PostgresStore());
}
// Real time, because a commit also waits for the disk or the server, which the thread's CPU time
// leaves out.
BENCHMARK(BM_CommitUnitSqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CommitUnitSqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(16);
BENCHMARK(BM_CommitUnitPostgres)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CommitUnitPostgres)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(16);

// The MAC of the n-th unit of the million-run store.
std::string BenchMac(int n) {
    // Six pairs and five colons are 17 characters, plus the closing null. For example, n = 7919 is
    // 0x1EEF and gives 00:1A:00:00:1E:EF.
    char text[18];
    std::snprintf(text, sizeof text, "00:1A:%02X:%02X:%02X:%02X", (n >> 24) & 0xff,
                  (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
    return text;
}

// One million runs over a year on four stations, about one unit in eight tested twice.
const std::string& MillionRunStore() {
    static const std::string path = std::string(ZELK_BENCH_FOLDER) + "/records-1m.sqlite";
    // A finished store is taken as it stands, so a change to the generator shows only after the
    // file is deleted.
    if (std::filesystem::exists(path)) return path;
    const std::string partial = path + ".partial";
    // Clears what an interrupted build left behind, so that rows are never added to a half-filled
    // store.
    std::filesystem::remove(partial);
    { records::OpenRecordStore(partial); }
    sqlite3* db = nullptr;
    sqlite3_open(partial.c_str(), &db);
    // One transaction around all the inserts; otherwise each statement would commit on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *unit = nullptr, *run = nullptr, *step = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO units VALUES (?, ?)", -1, &unit, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO runs (mac, station, operator, port, device, plan, plan_hash, "
                       "started, ended, verdict, reason, failed_step, firmware, step_count) "
                       "VALUES (?, ?, 'Dana', 'COM03', '/dev/ttyUSB0', 'QRT final test', "
                       "'9f86d0', ?, ?, ?, ?, ?, ?, 1)",
                       -1, &run, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO steps VALUES (?, 0, 'version', ?, '{}', '{}', '02 56 30 03', "
                       "'02 56 31 03', '[]', 1, 12.5, ?)",
                       -1, &step, nullptr);
    // The fixed seed gives the same draws on every build. Adding or removing a draw in the loop
    // shifts all that follow.
    std::mt19937 random(7);
    const std::int64_t yearAgo = 1'700'000'000'000'000;
    const char* stations[] = {"line-1", "line-2", "line-3", "line-4"};
    const char* reasons[] = {"timeout", "refused", "version 10AB0003 not accepted"};
    int mac = 0;
    for (int i = 0; i < 1'000'000; ++i) {
        // Moves to a new unit in about seven runs of eight, so the million runs hold about 875,000
        // different MACs.
        if (random() % 8 != 0) ++mac;
        const std::string macText = BenchMac(mac);
        const std::int64_t started = yearAgo + std::int64_t{i} * 31'536'000'000'000 / 1'000'000;
        const bool passed = random() % 10 != 0;
        // Copied by SQLite, since macText ends with this pass while the binding outlasts the
        // reset. The texts bound as static are literals and need no copy.
        sqlite3_bind_text(unit, 1, macText.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(unit, 2, started);
        sqlite3_step(unit);
        sqlite3_reset(unit);
        sqlite3_bind_text(run, 1, macText.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(run, 2, stations[i % 4], -1, SQLITE_STATIC);
        sqlite3_bind_int64(run, 3, started);
        sqlite3_bind_int64(run, 4, started + 2'400'000);
        sqlite3_bind_text(run, 5, passed ? "pass" : "fail", -1, SQLITE_STATIC);
        // A null pointer binds SQL NULL, so a passed run and its step carry no reason.
        const char* reason = passed ? nullptr : reasons[random() % 3];
        sqlite3_bind_text(run, 6, reason, -1, SQLITE_STATIC);
        sqlite3_bind_text(run, 7, passed ? nullptr : "version", -1, SQLITE_STATIC);
        sqlite3_bind_text(run, 8, i < 600'000 ? "10AB0001" : "10AB0002", -1, SQLITE_STATIC);
        sqlite3_step(run);
        sqlite3_reset(run);
        // The row id of the run just inserted ties the step to it; read it before anything else is
        // inserted on this connection.
        sqlite3_bind_int64(step, 1, sqlite3_last_insert_rowid(db));
        sqlite3_bind_text(step, 2, passed ? "ok" : "timeout", -1, SQLITE_STATIC);
        sqlite3_bind_text(step, 3, reason, -1, SQLITE_STATIC);
        sqlite3_step(step);
        sqlite3_reset(step);
    }
    // Statements are finalized first, as sqlite3_close refuses a connection that still has some
    // open.
    sqlite3_finalize(unit);
    sqlite3_finalize(run);
    sqlite3_finalize(step);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // The final name appears only after the commit and the close, so the existence check above
    // never finds a build that was cut short.
    std::filesystem::rename(partial, path);
    return path;
}

// The check each idle fixture makes before each look (one a second): the file's header, whatever
// the number of runs. Against it, the count of every run that check used to make.
void BM_IdleCheckMillionRuns(benchmark::State& state) {
    static auto opened = records::OpenRecordStore(MillionRunStore());
    for (auto _ : state) {
        if (!opened.store->Reachability().Done()) state.SkipWithError("the check failed");
    }
}
BENCHMARK(BM_IdleCheckMillionRuns)->Unit(benchmark::kMicrosecond);

void BM_CountOfRunsMillionRuns(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(MillionRunStore().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* count = nullptr;
    // Prepared once, outside the loop, so that only the count itself is timed.
    sqlite3_prepare_v2(db, "SELECT count(*) FROM runs", -1, &count, nullptr);
    for (auto _ : state) {
        sqlite3_step(count);
        benchmark::DoNotOptimize(sqlite3_column_int64(count, 0));
        sqlite3_reset(count);
    }
    sqlite3_finalize(count);
    sqlite3_close(db);
}
BENCHMARK(BM_CountOfRunsMillionRuns)->Unit(benchmark::kMillisecond);

// Runs zelk-qrt-station's records or report to its end, its output thrown away, as a person at a
// terminal would.
void RunCli(benchmark::State& state, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ZELK_QRT_STATION);
    std::vector<char*> argv;
    // These pointers lead into the strings of `arguments`, which must not change until the child
    // has been started.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    if (::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        state.SkipWithError("cannot start zelk-qrt-station");
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(child, &status, 0);
    // An end by a signal counts as a failure too, not only a nonzero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        state.SkipWithError("zelk-qrt-station failed");
}

void BM_RecordsMacMillionRuns(benchmark::State& state) {
    const std::string& store = MillionRunStore();
    int n = 0;
    for (auto _ : state) {
        // Steps through the MACs in jumps: 7919, 15838 and so on, with n = 102 wrapping to 7738.
        // 7919 shares no factor with 800000, so no MAC repeats before all have had their turn, and
        // the range stays below the roughly 875,000 units stored.
        RunCli(state, {"records", "--db", store, "--mac", BenchMac(++n * 7919 % 800000)});
    }
}
BENCHMARK(BM_RecordsMacMillionRuns)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same question without the process: opening the store and reading one unit's runs.
void BM_RecordsMacMillionRunsInProcess(benchmark::State& state) {
    const std::string& store = MillionRunStore();
    int n = 0;
    for (auto _ : state) {
        // Opened anew in each pass, as the command line has to, so the difference between the two
        // results is the cost of the process.
        auto opened = records::OpenRecordArchive(store);
        records::RunFilter filter;
        filter.mac = BenchMac(++n * 7919 % 800000);
        int runs = 0;
        opened.archive->ForEachRun(filter, [&](const records::StoredRun&) { ++runs; });
        benchmark::DoNotOptimize(runs);
    }
}
BENCHMARK(BM_RecordsMacMillionRunsInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReportMillionRuns(benchmark::State& state) {
    const std::string& store = MillionRunStore();
    const std::string out = std::string(ZELK_BENCH_FOLDER) + "/records-1m-report.html";
    for (auto _ : state) RunCli(state, {"report", "--db", store, "--out", out});
}
BENCHMARK(BM_ReportMillionRuns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
