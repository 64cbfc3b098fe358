// Which store a --db location names, where the default one lives, and how a location is shown.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "records/OpenStore.h"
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

#ifdef _WIN32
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
    EXPECT_EQ(opened.store->Check(), "");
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
