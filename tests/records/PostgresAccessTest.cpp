// What a station is told when its PostgreSQL server cannot be used: a wrong password, never
// shown; a password from the environment; a server that is down and comes back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "records/StoreFixture.h"

namespace zelk::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(PostgresAccessTest, AWrongPasswordIsRefusedAndNeverShown) {
    PostgresServer server;
    // Url(false) begins with the very text that is cut off here, so what stays is the encoded
    // socket folder, the port and the database, now behind a wrong password.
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
    // The refusal holds only while PGPASSWORD is unset: libpq falls back on that variable when a
    // URL has no password, which is what the second attempt relies on.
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
    const records::StoreStatus check = store.Reachability();
    EXPECT_THAT(check.text, HasSubstr("cannot be reached"));
    EXPECT_EQ(check.outcome, records::StoreOutcome::OutOfReach);
    const records::StoreStatus commit = store.CommitUnit(SampleUnit(MacNumber(2), 200));
    EXPECT_THAT(commit.text, HasSubstr("cannot be reached"));
    EXPECT_EQ(commit.outcome, records::StoreOutcome::OutOfReach);
    const auto claim = store.ClaimPoolAddress(
        {{10, 0, 0, 1}, {10, 0, 0, 9}, {255, 0, 0, 0}, {}, {}, {}}, MacNumber(2));
    EXPECT_THAT(claim.status.text, HasSubstr("cannot be reached"));
    EXPECT_FALSE(claim.exhausted);
    EXPECT_THAT(records::OpenRecordStore(server.Url()).error, HasSubstr("cannot be reached"));

    server.Start();
    EXPECT_EQ(store.Reachability(), "");
    EXPECT_EQ(store.CommitUnit(SampleUnit(MacNumber(3), 300)), "");
    auto archive = records::OpenRecordArchive(server.Url());
    ASSERT_EQ(archive.error, "");
    std::vector<std::string> macs;
    archive.archive->ForEachRun(
        {}, [&](const records::StoredRun& run) { macs.push_back(*run.unit.mac); });
    EXPECT_EQ(macs, (std::vector<std::string>{MacNumber(3), MacNumber(1)}));
}

}  // namespace
}  // namespace zelk::testing
