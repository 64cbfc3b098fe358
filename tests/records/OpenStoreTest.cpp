// Which store a --db location names, where the default one lives, and how a location is shown.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "records/OpenStore.h"
#include "records/SqliteFile.h"
#include "records/StoreFixture.h"
#include "records/TestEnvironment.h"

namespace zelk::testing {
namespace {

TEST(ShownLocationTest, APasswordIsNeverShown) {
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://zelk:secret@db.line/records", "postgresql://zelk:***@db.line/records"},
        {"postgres://zelk:p%40ss@db.line:5433/records?sslmode=require",
         "postgres://zelk:***@db.line:5433/records?sslmode=require"},
        {"postgresql://zelk@db.line/records?password=secret&sslmode=require",
         "postgresql://zelk@db.line/records?password=***&sslmode=require"},
        {"postgresql://zelk@db.line/records", "postgresql://zelk@db.line/records"},
        {"postgresql://db.line/records", "postgresql://db.line/records"},
        {"/var/lib/records:user@x.sqlite", "/var/lib/records:user@x.sqlite"},
    };
    for (const auto& [location, shown] : cases) {
        EXPECT_EQ(records::ShownLocation(location), shown) << location;
    }
}

// Text that only looks like a store is refused before anything is made, saying what to write;
// everything else is a file path, a Windows drive letter included.
TEST(ReadStoreLocationTest, KnowsItsKindOrSaysWhatToWriteInstead) {
    struct Case {
        const char* text;
        std::optional<records::StoreKind> kind;  // none: refused
        const char* says;                        // the shown form, or a part of the refusal
    };
    using records::StoreKind;
    const Case cases[] = {
        {"postgresql://zelk:secret@db1/records", StoreKind::Postgres,
         "postgresql://zelk:***@db1/records"},
        {"postgres://db1/records", StoreKind::Postgres, "postgres://db1/records"},
        {"/var/lib/zelk/records.sqlite", StoreKind::Sqlite, "/var/lib/zelk/records.sqlite"},
        {"records.sqlite", StoreKind::Sqlite, "records.sqlite"},
        {"C:\\Line\\records.sqlite", StoreKind::Sqlite, "C:\\Line\\records.sqlite"},
        {"c:/Line/records.sqlite", StoreKind::Sqlite, "c:/Line/records.sqlite"},
        {"D:records.sqlite", StoreKind::Sqlite, "D:records.sqlite"},
        {"postgresql:/db1/records", std::nullopt, "a PostgreSQL URL begins \"postgresql://\""},
        {"postgres:db1", std::nullopt, "a PostgreSQL URL begins \"postgres://\""},
        {"PostgreSQL:/db1/records", std::nullopt, "a PostgreSQL URL begins"},
        {"mysql://zelk:secret@db1/records", std::nullopt,
         "\"mysql://zelk:***@db1/records\" as a records store: give a file path or a "
         "postgresql:// URL"},
        {"host=db1 dbname=records", std::nullopt,
         "write a PostgreSQL store as a URL, postgresql://user@host/dbname"},
        {"dbname = records password=secret", std::nullopt, "\"dbname = records password=***\""},
        {" sslmode=require host=db1", std::nullopt, "as a URL"},
    };
    for (const Case& c : cases) {
        const records::LocationReading reading = records::ReadStoreLocation(c.text);
        if (c.kind) {
            ASSERT_TRUE(reading.location) << c.text << ": " << reading.error;
            EXPECT_EQ(reading.location->Kind(), *c.kind) << c.text;
            if (*c.kind == StoreKind::Sqlite) {
                EXPECT_EQ(reading.location->Target(), c.text);
            }
            EXPECT_EQ(reading.location->Shown(), c.says);
        } else {
            EXPECT_FALSE(reading.location) << c.text;
            EXPECT_NE(reading.error.find(c.says), std::string::npos) << reading.error;
            EXPECT_EQ(reading.error.find("secret"), std::string::npos) << reading.error;
        }
    }
}

// libpq's time limits are added where the URL does not set them, and never shown.
TEST(ReadStoreLocationTest, AUrlGetsTheConnectionsTimeLimitsItDoesNotSet) {
    const auto plain = records::ReadStoreLocation("postgresql://db1/records");
    EXPECT_EQ(plain.location->Target(),
              "postgresql://db1/records?connect_timeout=8&keepalives=1&keepalives_idle=5&"
              "keepalives_interval=2&keepalives_count=3&tcp_user_timeout=9000");
    EXPECT_EQ(plain.location->Shown(), "postgresql://db1/records");
    const auto own = records::ReadStoreLocation(
        "postgresql://db1/records?sslmode=require&connect_timeout=20&keepalives=0");
    EXPECT_EQ(own.location->Target(),
              "postgresql://db1/records?sslmode=require&connect_timeout=20&keepalives=0&"
              "keepalives_idle=5&keepalives_interval=2&keepalives_count=3&tcp_user_timeout=9000");
}

TEST(ReadStoreLocationTest, ScrubsTheUrlsPasswordFromWhatTheServerSaid) {
    const auto location = records::ReadStoreLocation("postgresql://zelk:p4ss@db1/records");
    ASSERT_TRUE(location.location);
    EXPECT_EQ(location.location->Scrubbed("password authentication failed (p4ss)\n"),
              "password authentication failed (***)");
}

#ifndef _WIN32
// The disk's type as statfs would give it for an NFS or SMB mount, which a test machine has not.
class NetworkDiskTest : public ::testing::TestWithParam<std::pair<long, const char*>> {
  protected:
    static long Probe(const std::string&) { return type_; }
    void SetUp() override {
        type_ = GetParam().first;
        previous_ = records::SetFileSystemTypeProbe(&Probe);
    }
    void TearDown() override { records::SetFileSystemTypeProbe(previous_); }

    static inline long type_ = 0;
    records::FileSystemTypeProbe previous_ = nullptr;
};

TEST_P(NetworkDiskTest, AStoreOnItIsRefusedTheDefaultOneInANetworkHomeToo) {
    TempFolder folder;
    const char* old = std::getenv(DataHomeVariable());
    const std::string saved = old ? old : "";
    SetEnvironment(DataHomeVariable(), folder.Path() + "/home/data");
    const auto opened = records::OpenRecordStore("");
    SetEnvironment(DataHomeVariable(), saved);
    EXPECT_FALSE(opened.store);
    EXPECT_NE(opened.error.find(std::string("is on a network file system (") + GetParam().second +
                                "), where SQLite's file locks cannot be trusted"),
              std::string::npos)
        << opened.error;
    EXPECT_NE(opened.error.find("give --db a path on a local disk, or share one PostgreSQL store"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/home"));
    EXPECT_FALSE(records::OpenRecordArchive(folder.Path() + "/x.sqlite").archive);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NetworkDiskTest,
                         ::testing::Values(std::pair{0x6969L, "NFS"},
                                           std::pair{0xff534d42L, "CIFS/SMB"},
                                           std::pair{0xfe534d42L, "CIFS/SMB"},
                                           std::pair{0x517bL, "CIFS/SMB"}));

TEST(LocalDiskTest, IsNoNetworkFileSystem) {
    TempFolder folder;
    EXPECT_EQ(records::NetworkFileSystemOf(folder.Path() + "/none/records.sqlite"), "");
}
#endif

#ifdef _WIN32
TEST(NetworkPathTest, UncPathsAreSharesLocalLongPathsAreNot) {
    EXPECT_EQ(records::NetworkFileSystemOf("\\\\server\\line\\records.sqlite"), "a UNC path");
    EXPECT_EQ(records::NetworkFileSystemOf("//server/line/records.sqlite"), "a UNC path");
    EXPECT_EQ(records::NetworkFileSystemOf("\\\\?\\UNC\\server\\line\\r.sqlite"), "a UNC path");
    EXPECT_EQ(records::NetworkFileSystemOf("C:\\Line\\records.sqlite"), "");
}

TEST(DefaultStorePathTest, FollowsLocalAppData) {
    const char* old = std::getenv("LOCALAPPDATA");
    const std::string saved = old ? old : "";
    SetEnvironment("LOCALAPPDATA", "C:\\Users\\tech\\AppData\\Local");
    EXPECT_EQ(records::DefaultStorePath(),
              "C:\\Users\\tech\\AppData\\Local\\zelk-qrt-master\\records.sqlite");
    SetEnvironment("LOCALAPPDATA", "");
    EXPECT_EQ(records::DefaultStorePath(), "");
    EXPECT_EQ(records::OpenRecordStore("").error,
              "cannot find a folder for the records store: LOCALAPPDATA is not set; give one with "
              "--db");
    SetEnvironment("LOCALAPPDATA", saved);
}
#else
TEST(DefaultStorePathTest, FollowsXdgDataHomeElseHome) {
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const std::string savedData = oldData ? oldData : "";
    SetEnvironment("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(records::DefaultStorePath(), "/srv/data/zelk-qrt-master/records.sqlite");
    SetEnvironment("XDG_DATA_HOME", "");
    SetEnvironment("HOME", "/home/tech");
    EXPECT_EQ(records::DefaultStorePath(),
              "/home/tech/.local/share/zelk-qrt-master/records.sqlite");
    SetEnvironment("XDG_DATA_HOME", savedData);
}
#endif

TEST(OpenRecordStoreTest, MakesTheDefaultStoreAndMissingFoldersOnFirstUse) {
    TempFolder folder;
    const char* old = std::getenv(DataHomeVariable());
    const std::string saved = old ? old : "";
    SetEnvironment(DataHomeVariable(), folder.Path() + "/deep/data");
    const auto opened = records::OpenRecordStore("");
    SetEnvironment(DataHomeVariable(), saved);
    ASSERT_EQ(opened.error, "");
    EXPECT_EQ(opened.store->Reachability(), "");
    EXPECT_TRUE(
        std::filesystem::exists(folder.Path() + "/deep/data/zelk-qrt-master/records.sqlite"));
    const std::string named = folder.Path() + "/a/b/c/line.sqlite";
    EXPECT_EQ(records::OpenRecordStore(named).error, "");
    EXPECT_TRUE(std::filesystem::exists(named));
}

TEST(OpenRecordStoreTest, ReadingAMissingStoreMakesNothing) {
    TempFolder folder;
    const std::string path = folder.Path() + "/none/records.sqlite";
    const auto opened = records::OpenRecordArchive(path);
    EXPECT_FALSE(opened.archive);
    EXPECT_EQ(opened.error, "there is no records store at " + path);
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/none"));
}

}  // namespace
}  // namespace zelk::testing
