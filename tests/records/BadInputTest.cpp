// What a station is told when its store cannot be used: a malformed --db, a read-only file, a
// store of a newer schema (PostgresAccessTest.cpp: a wrong password, a server that is down;
// SmallDiskTest.cpp: a full or read-only disk). Each is a clear message, and nothing
// half-written is left behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <fstream>
#ifdef ZELK_TEST_POSTGRES
#include <pqxx/pqxx>
#endif
#ifndef _WIN32
#include <unistd.h>
#endif

#include "records/RecordCodec.h"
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
    // libpq's own words, on Linux and on Windows alike.
    const std::string unreachable = "cannot be reached";
    const std::string badOption = "frobnicate";
    const Case cases[] = {
        {"mysql://zelk:secret@line/records", "give a file path or a postgresql:// URL"},
        {"postgresql://zelk:secret@line/records?port=notaport", unreachable},
        {"postgresql://zelk:secret@[::1/records", unreachable},
        {"postgresql://zelk:secret@line/records?frobnicate=1", badOption},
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

// Windows marks such a file with its read-only attribute, Linux by its mode; either way the
// station says so rather than SQLite's "unable to open database file".
TEST(ReadOnlyStoreTest, IsSaidSoAndLeftAsItIs) {
#ifndef _WIN32
    if (::geteuid() == 0) GTEST_SKIP() << "SKIPPED: root may write to a read-only file";
#endif
    namespace fs = std::filesystem;
    TempFolder folder;
    const std::string path = folder.Path() + "/records.sqlite";
    ASSERT_EQ(records::OpenRecordStore(path).error, "");
    const auto before = fs::file_size(path);
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const auto opened = records::OpenRecordStore(path);
    EXPECT_FALSE(opened.store);
    EXPECT_EQ(opened.error, "the records store " + path + " cannot be written: it is read-only");
    EXPECT_EQ(fs::file_size(path), before);
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
}

std::string FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Another program's SQLite file named by mistake: neither a station nor a reader adds a table,
// a journal mode or a version to it. An empty file is a store not made yet.
TEST(ForeignSqliteFileTest, IsRefusedByStationAndReaderAndLeftByteForByte) {
    namespace fs = std::filesystem;
    TempFolder folder;
    const std::string path = folder.Path() + "/inventory.db";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE parts (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO parts "
                 "VALUES (1, 'bracket')",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const std::string before = FileBytes(path);
    const std::string refusal =
        path + " is not a records store: it holds another program's tables; it is left as it is";
    EXPECT_EQ(records::OpenRecordStore(path).error, refusal);
    EXPECT_EQ(records::OpenRecordArchive(path).error, refusal);
    EXPECT_EQ(records::OpenRecordReader(path).error, refusal);
    EXPECT_EQ(FileBytes(path), before);
    EXPECT_FALSE(fs::exists(path + "-wal"));
    EXPECT_FALSE(fs::exists(path + "-journal"));

    const std::string empty = folder.Path() + "/empty.sqlite";
    std::ofstream(empty).close();
    EXPECT_EQ(records::OpenRecordReader(empty).error,
              empty + " is not a records store: it holds no tables");
    EXPECT_EQ(FileBytes(empty), "");
    ASSERT_EQ(records::OpenRecordStore(empty).error, "");
    EXPECT_EQ(Pragma(empty, "journal_mode"), "wal");
}

using ReaderTest = EngineTest;

// A reader's store is read-only on both engines: a write through it changes nothing and says so.
TEST_P(ReaderTest, ReadsTheStoreAndCannotWriteIt) {
    ASSERT_EQ(records::OpenRecordStore(Location()).store->CommitUnit(SampleUnit(MacNumber(1), 1)),
              "");
    auto reader = records::OpenRecordReader(Location());
    ASSERT_EQ(reader.error, "");
    const records::StoreStatus write = reader.archive->CommitUnit(SampleUnit(MacNumber(2), 2));
    EXPECT_EQ(write.outcome, records::StoreOutcome::ReadOnly) << write;
    int runs = 0;
    EXPECT_EQ(reader.archive->ForEachRun({}, [&](const records::StoredRun&) { ++runs; }), "");
    EXPECT_EQ(runs, 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, ReaderTest, Engines(), EngineName);

using NewerSchemaTest = EngineTest;

TEST_P(NewerSchemaTest, IsRefusedAndLeftAsItIs) {
    if (GetParam() == Engine::Sqlite) {
        sqlite3* db = nullptr;
        sqlite3_open(Location().c_str(), &db);
        sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    } else {
#ifdef ZELK_TEST_POSTGRES
        pqxx::connection admin(Location());
        pqxx::nontransaction(admin).exec(
            "CREATE TABLE records_schema (version integer); INSERT INTO records_schema VALUES "
            "(99)");
#endif
    }
    for (const auto& error : {records::OpenRecordStore(Location()).error,
                              records::OpenRecordArchive(Location()).error}) {
        EXPECT_THAT(error,
                    HasSubstr("newer version of this program (records schema 99; this "
                              "one reads up to " +
                              std::to_string(records::kSchemaVersion) + "); it is left as it is"));
    }
    if (GetParam() == Engine::Sqlite) {
        EXPECT_EQ(Pragma(Location(), "user_version"), "99");
        EXPECT_EQ(Pragma(Location(), "journal_mode"), "delete");
        EXPECT_EQ(Pragma(Location(), "table_list"), "main");  // only the schema table's entry
    } else {
#ifdef ZELK_TEST_POSTGRES
        pqxx::connection admin(Location());
        EXPECT_TRUE(
            pqxx::nontransaction(admin).exec1("SELECT to_regclass('runs') IS NULL")[0].as<bool>());
#endif
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, NewerSchemaTest, Engines(), EngineName);

}  // namespace
}  // namespace zelk::testing
