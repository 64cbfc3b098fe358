// Each unit recorded once: its id (schema version 3) makes a commit made again store nothing, a
// commit whose answer was lost is settled by reading the id back, and older stores are migrated
// (a station) or read as they are (a reader).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#ifdef ZELK_TEST_POSTGRES
#include <pqxx/pqxx>

#include "records/TcpRelay.h"
#endif
#include "records/SqlitePragma.h"
#include "records/StoreFixture.h"

namespace zelk::testing {
namespace {

std::vector<records::StoredRun> Runs(records::RecordArchive& archive) {
    std::vector<records::StoredRun> runs;
    EXPECT_EQ(archive.ForEachRun({}, [&](const records::StoredRun& run) { runs.push_back(run); }),
              "");
    return runs;
}

records::UnitRecord UnitWithId(int n) {
    records::UnitRecord unit = SampleUnit(MacNumber(n), 1'700'000'000 + n);
    unit.unitId = records::NewUnitId();
    return unit;
}

TEST(UnitIdTest, IsARandomVersionFourUuid) {
    const std::string id = records::NewUnitId();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_NE(id, records::NewUnitId());
}

using ExactlyOnceTest = EngineTest;

TEST_P(ExactlyOnceTest, AUnitCommittedAgainIsStoredOnce) {
    auto archive = OpenArchive();
    const records::UnitRecord unit = UnitWithId(1);
    ASSERT_EQ(archive->CommitUnit(unit), "");
    ASSERT_EQ(archive->CommitUnit(unit), "");
    ASSERT_EQ(archive->CommitUnit(UnitWithId(2)), "");
    const auto runs = Runs(*archive);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].unit.unitId, unit.unitId);
}

// The current tables taken back to version 2, as a station of the previous program left them.
void ToVersionTwo(const std::string& location, Engine engine) {
    const char* sql = "DROP INDEX runs_by_unit_id; ALTER TABLE runs DROP COLUMN unit_id; ";
    if (engine == Engine::Sqlite) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, (std::string(sql) + "PRAGMA user_version = 2").c_str(), nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        return;
    }
#ifdef ZELK_TEST_POSTGRES
    pqxx::connection admin(location);
    pqxx::nontransaction(admin).exec(std::string(sql) + "UPDATE records_schema SET version = 2");
#endif
}

int StoredVersion(const std::string& location, Engine engine) {
    if (engine == Engine::Sqlite) return std::stoi(Pragma(location, "user_version"));
#ifdef ZELK_TEST_POSTGRES
    pqxx::connection admin(location);
    return pqxx::nontransaction(admin).exec1("SELECT version FROM records_schema")[0].as<int>();
#else
    return -1;
#endif
}

TEST_P(ExactlyOnceTest, AVersionTwoStoreIsReadAsItIsAndMigratedByAStation) {
    {
        auto archive = OpenArchive();
        ASSERT_EQ(archive->CommitUnit(UnitWithId(1)), "");
    }
    ToVersionTwo(Location(), GetParam());
    {
        auto reader = records::OpenRecordReader(Location());
        ASSERT_EQ(reader.error, "");
        const auto runs = Runs(*reader.archive);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].unit.unitId, "");
        int addresses = 0;
        EXPECT_EQ(
            reader.archive->ForEachAddress([&](const records::StoredAddress&) { ++addresses; }),
            "");
    }
    EXPECT_EQ(StoredVersion(Location(), GetParam()), 2) << "a reader migrates nothing";

    auto opened = records::OpenRecordArchive(Location());
    ASSERT_EQ(opened.error, "");
    EXPECT_EQ(StoredVersion(Location(), GetParam()), 3);
    const records::UnitRecord unit = UnitWithId(2);
    ASSERT_EQ(opened.archive->CommitUnit(unit), "");
    ASSERT_EQ(opened.archive->CommitUnit(unit), "");
    const auto runs = Runs(*opened.archive);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].unit.unitId, unit.unitId);
    EXPECT_EQ(runs[1].unit.unitId, "");
}

INSTANTIATE_TEST_SUITE_P(Engines, ExactlyOnceTest, Engines(), EngineName);

#ifdef ZELK_TEST_POSTGRES
// The connection drops after COMMIT went out: the server committed, the station never heard.
// Read back by its id, the unit counts as recorded, and it is there once.
TEST(InDoubtCommitTest, IsSettledByItsUnitIdNeverTwoRuns) {
    PostgresServer server;
    TcpRelay relay(server.Folder() + "/.s.PGSQL.5432");
    auto opened = records::OpenRecordArchive(RelayedUrl(server.Password(), relay));
    ASSERT_EQ(records::OpenRecordStore(server.Url()).error, "");
    opened = records::OpenRecordArchive(RelayedUrl(server.Password(), relay));
    ASSERT_EQ(opened.error, "");
    const records::UnitRecord unit = UnitWithId(1);
    relay.CutAfterNextCommit();
    const records::StoreStatus commit = opened.archive->CommitUnit(unit);
    EXPECT_EQ(commit, "");
    auto direct = records::OpenRecordArchive(server.Url());
    const auto runs = Runs(*direct.archive);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].unit.unitId, unit.unitId);
    EXPECT_EQ(runs[0].unit.steps.size(), 0u);  // read without steps
}
#endif

}  // namespace
}  // namespace zelk::testing
