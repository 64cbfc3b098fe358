// What a station is told when its store cannot be used: a malformed --db, a wrong password, a
// server that is down, a store of a newer schema, a read-only or full disk. Each is a clear
// message, and nothing half-written is left behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <cstring>
#include <fstream>
#include <pqxx/pqxx>

#include "records/SqlitePragma.h"
#include "records/StoreFixture.h"

namespace zelk::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(BadLocationTest, EachIsRefusedWithItsReasonAndNoPassword) {
    TempFolder folder;
    const std::string notADatabase = folder.Path() + "/notes.txt";
    std::ofstream(notADatabase) << "not a database\n";
    struct Case {
        std::string location;
        std::string says;
    };
    const Case cases[] = {
        {"mysql://zelk:secret@line/records", "give a file path or a postgresql:// URL"},
        {"postgresql://zelk:secret@line/records?port=notaport", "cannot be reached"},
        {"postgresql://zelk:secret@[::1/records", "cannot be reached"},
        {"postgresql://zelk:secret@line/records?frobnicate=1", "frobnicate"},
        {folder.Path(), "cannot be opened"},
        {notADatabase, "file is not a database"},
    };
    for (const Case& c : cases) {
        const auto opened = records::OpenRecordStore(c.location);
        EXPECT_FALSE(opened.store) << c.location;
        EXPECT_THAT(opened.error, HasSubstr(c.says)) << c.location;
        EXPECT_THAT(opened.error, Not(HasSubstr("secret"))) << c.location;
    }
    std::ifstream kept(notADatabase);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a database\n");
}

TEST(PostgresAccessTest, AWrongPasswordIsRefusedAndNeverShown) {
    PostgresServer server;
    const std::string url = "postgresql://zelk:Wr0ngPa55@" +
                            server.Url(false).substr(std::strlen("postgresql://zelk@"));
    const auto opened = records::OpenRecordStore(url);
    EXPECT_FALSE(opened.store);
    EXPECT_THAT(opened.error, HasSubstr("password authentication failed"));
    EXPECT_THAT(opened.error, HasSubstr("zelk:***@"));
    EXPECT_THAT(opened.error, Not(HasSubstr("Wr0ngPa55")));
}

TEST(PostgresAccessTest, ThePasswordMayComeFromTheEnvironment) {
    PostgresServer server;
    EXPECT_THAT(records::OpenRecordStore(server.Url(false)).error, HasSubstr("password"));
    ::setenv("PGPASSWORD", server.Password().c_str(), 1);
    EXPECT_EQ(records::OpenRecordStore(server.Url(false)).error, "");
    ::unsetenv("PGPASSWORD");
}

TEST(PostgresAccessTest, AStoreResumesWhenItsServerComesBack) {
    PostgresServer server;
    auto opened = records::OpenRecordStore(server.Url());
    ASSERT_EQ(opened.error, "");
    records::RecordStore& store = *opened.store;
    ASSERT_EQ(store.CommitUnit(SampleUnit(MacNumber(1), 100)), "");

    server.Stop();
    EXPECT_THAT(store.Check(), HasSubstr("cannot be reached"));
    EXPECT_THAT(store.CommitUnit(SampleUnit(MacNumber(2), 200)), HasSubstr("cannot be reached"));
    const auto claim = store.ClaimPoolAddress(
        {{10, 0, 0, 1}, {10, 0, 0, 9}, {255, 0, 0, 0}, {}, {}, {}}, MacNumber(2));
    EXPECT_THAT(claim.error, HasSubstr("cannot be reached"));
    EXPECT_FALSE(claim.exhausted);
    EXPECT_THAT(records::OpenRecordStore(server.Url()).error, HasSubstr("cannot be reached"));

    server.Start();
    EXPECT_EQ(store.Check(), "");
    EXPECT_EQ(store.CommitUnit(SampleUnit(MacNumber(3), 300)), "");
    auto archive = records::OpenRecordArchive(server.Url());
    ASSERT_EQ(archive.error, "");
    std::vector<std::string> macs;
    archive.archive->ForEachRun(
        {}, [&](const records::StoredRun& run) { macs.push_back(*run.unit.mac); });
    EXPECT_EQ(macs, (std::vector<std::string>{MacNumber(3), MacNumber(1)}));
}

using NewerSchemaTest = EngineTest;

TEST_P(NewerSchemaTest, IsRefusedAndLeftAsItIs) {
    if (GetParam() == Engine::Sqlite) {
        sqlite3* db = nullptr;
        sqlite3_open(Location().c_str(), &db);
        sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    } else {
        pqxx::connection admin(Location());
        pqxx::nontransaction(admin).exec(
            "CREATE TABLE records_schema (version integer); INSERT INTO records_schema VALUES "
            "(99)");
    }
    for (const auto& error : {records::OpenRecordStore(Location()).error,
                              records::OpenRecordArchive(Location()).error}) {
        EXPECT_THAT(error, HasSubstr("newer version of this program (records schema 99; this "
                                     "one reads up to 1); it is left as it is"));
    }
    if (GetParam() == Engine::Sqlite) {
        EXPECT_EQ(Pragma(Location(), "user_version"), "99");
        EXPECT_EQ(Pragma(Location(), "journal_mode"), "delete");
        EXPECT_EQ(Pragma(Location(), "table_list"), "main");  // only the schema table's entry
    } else {
        pqxx::connection admin(Location());
        EXPECT_TRUE(
            pqxx::nontransaction(admin).exec1("SELECT to_regclass('runs') IS NULL")[0].as<bool>());
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, NewerSchemaTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres), EngineName);

// A small file system of the test's own; skipped, saying so, where mounting is not allowed.
class SmallDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        mountPoint_ = folder_.Path() + "/disk";
        std::filesystem::create_directory(mountPoint_);
        if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=256k") != 0) {
            GTEST_SKIP() << "SKIPPED: cannot mount a small tmpfs here (" << std::strerror(errno)
                         << "); run as root to test a full and a read-only disk";
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    std::string Store() const { return mountPoint_ + "/line/records.sqlite"; }

    TempFolder folder_;
    std::string mountPoint_;
    bool mounted_ = false;
};

TEST_F(SmallDisk, AFullDiskRefusesTheUnitWholeAndKeepsTheRest) {
    int committed = 0;
    std::string error;
    {
        auto opened = records::OpenRecordStore(Store());
        ASSERT_EQ(opened.error, "");
        for (int n = 0; error.empty() && n < 10000; ++n) {
            auto unit = SampleUnit(MacNumber(n), n);
            for (auto& step : unit.steps) step.rx = std::string(2000, 'A');
            error = opened.store->CommitUnit(unit);
            if (error.empty()) ++committed;
        }
    }
    EXPECT_THAT(error, HasSubstr("database or disk is full"));
    EXPECT_GT(committed, 0);
    EXPECT_EQ(Pragma(Store(), "integrity_check"), "ok");
    auto archive = records::OpenRecordArchive(Store());
    ASSERT_EQ(archive.error, "");
    int whole = 0;
    records::RunFilter all;
    all.withSteps = true;
    archive.archive->ForEachRun(
        all, [&](const records::StoredRun& run) { whole += run.unit.steps.size() == 7 ? 1 : 0; });
    EXPECT_EQ(whole, committed);
}

TEST_F(SmallDisk, AReadOnlyDiskIsSaidSo) {
    ASSERT_EQ(records::OpenRecordStore(Store()).error, "");
    ASSERT_EQ(::mount(nullptr, mountPoint_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    const auto opened = records::OpenRecordStore(Store());
    EXPECT_FALSE(opened.store);
    EXPECT_THAT(opened.error, HasSubstr(Store()));
    EXPECT_THAT(opened.error, HasSubstr("read-only"));
    const auto elsewhere = records::OpenRecordStore(mountPoint_ + "/new/records.sqlite");
    EXPECT_THAT(elsewhere.error, HasSubstr("Read-only file system"));
}

}  // namespace
}  // namespace zelk::testing
