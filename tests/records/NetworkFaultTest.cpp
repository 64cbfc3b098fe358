// What a line's network and administrators do to a PostgreSQL store: connections ended by the
// server while they lie in the pool, a restart, and a path that takes bytes and forwards none.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <pqxx/pqxx>
#include <thread>
#include <vector>

#include "records/StoreFixture.h"
#include "records/TcpRelay.h"

namespace zelk::testing {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

const records::AddressPool kPool{{10, 0, 0, 1}, {10, 0, 0, 200}, {255, 0, 0, 0}, {}, {}, {}};

// The store's connections on the server, the asking one left out.
int StoreConnections(pqxx::connection& admin) {
    return pqxx::nontransaction(admin)
        .exec1(
            "SELECT count(*) FROM pg_stat_activity WHERE datname = 'records' AND pid <> "
            "pg_backend_pid()")[0]
        .as<int>();
}

// Fills the store's pool with several connections: claims from several threads at once.
void UseFromThreads(records::RecordStore& store, int threads) {
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&store, t] {
            for (int n = 0; n < 20; ++n) {
                EXPECT_EQ(store.ClaimPoolAddress(kPool, MacNumber(t * 100 + n)).status, "");
            }
        });
    }
    for (auto& thread : running) thread.join();
}

class NetworkFaultTest : public ::testing::Test {
  protected:
    PostgresServer server_;
};

// An administrator (or a fail-over, or a firewall's idle time-out) ends every connection in the
// pool: no call fails for it, each stale connection is replaced before anything is sent on it.
TEST_F(NetworkFaultTest, ConnectionsEndedByTheServerAreReplacedAndNoCallFails) {
    auto opened = records::OpenRecordStore(server_.Url());
    ASSERT_EQ(opened.error, "");
    records::RecordStore& store = *opened.store;
    UseFromThreads(store, 6);
    pqxx::connection admin(server_.Url());
    const int pooled = StoreConnections(admin);
    ASSERT_GE(pooled, 2);
    pqxx::nontransaction(admin).exec(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = 'records' AND "
        "pid <> pg_backend_pid()");
    for (int wait = 0; wait < 100 && StoreConnections(admin) > 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int n = 0; n < pooled + 1; ++n) {
        EXPECT_EQ(store.Reachability(), "");
        EXPECT_EQ(store.CommitUnit(SampleUnit(MacNumber(900 + n), 900 + n)), "");
    }
}

TEST_F(NetworkFaultTest, EveryPooledConnectionStaleAfterARestartIsReplaced) {
    auto opened = records::OpenRecordStore(server_.Url());
    ASSERT_EQ(opened.error, "");
    records::RecordStore& store = *opened.store;
    UseFromThreads(store, 6);
    server_.Stop();
    server_.Start();
    std::vector<std::thread> running;
    for (int t = 0; t < 6; ++t) {
        running.emplace_back([&store, t] {
            EXPECT_EQ(store.CommitUnit(SampleUnit(MacNumber(500 + t), 500 + t)), "");
        });
    }
    for (auto& thread : running) thread.join();
    int runs = 0;
    auto archive = records::OpenRecordArchive(server_.Url());
    archive.archive->ForEachRun({}, [&](const records::StoredRun&) { ++runs; });
    EXPECT_EQ(runs, 6);
}

// A relay whose backend went silent: the commit ends as out of reach within the station's own
// deadline, never hanging until TCP gives up, and the store is usable again once a path is.
TEST_F(NetworkFaultTest, APathThatForwardsNothingEndsTheCallWithinItsDeadline) {
    TcpRelay relay(server_.Folder() + "/.s.PGSQL.5432");
    auto opened = records::OpenRecordStore(RelayedUrl(server_.Password(), relay));
    ASSERT_EQ(opened.error, "");
    records::RecordStore& store = *opened.store;
    ASSERT_EQ(store.CommitUnit(SampleUnit(MacNumber(1), 1)), "");
    relay.Stall();
    const auto start = Clock::now();
    const records::StoreStatus commit = store.CommitUnit(SampleUnit(MacNumber(2), 2));
    const auto took = Clock::now() - start;
    EXPECT_NE(commit.outcome, records::StoreOutcome::Done);
    EXPECT_THAT(commit.text, HasSubstr("no answer within 10 s"));
    EXPECT_LT(took, std::chrono::seconds(12));
    EXPECT_GE(took, std::chrono::seconds(9));
}

// Ctrl-C while a call hangs on a dead path: it ends at once, and a later call gets the short
// limit it was given.
TEST_F(NetworkFaultTest, AbandonedCallsEndAtOnce) {
    TcpRelay relay(server_.Folder() + "/.s.PGSQL.5432");
    auto opened = records::OpenRecordStore(RelayedUrl(server_.Password(), relay));
    ASSERT_EQ(opened.error, "");
    records::RecordStore& store = *opened.store;
    ASSERT_EQ(store.Reachability(), "");
    relay.Stall();
    records::StoreStatus commit;
    std::thread committing([&] { commit = store.CommitUnit(SampleUnit(MacNumber(2), 2)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    store.AbandonCalls(std::chrono::milliseconds(1000));
    committing.join();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(commit.outcome, records::StoreOutcome::OutOfReach) << commit;
    const auto again = Clock::now();
    EXPECT_FALSE(store.CommitUnit(SampleUnit(MacNumber(3), 3)).Done());
    // A new connection's start-up is libpq's to time: whole seconds, at least 2.
    EXPECT_LT(Clock::now() - again, std::chrono::milliseconds(2500));
}

}  // namespace
}  // namespace zelk::testing
