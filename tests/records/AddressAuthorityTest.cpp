// The store as the one authority for addresses and MACs, alike in memory, in SQLite and in
// PostgreSQL: list claims against everything any list or pool gave away, the durable "sent"
// state, a list row that moved, the marks of modules under test, releases on purpose, and the
// step from schema version 1.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <thread>

#ifdef ZELK_TEST_POSTGRES
#include <pqxx/pqxx>
#endif

#include "records/MemoryStore.h"
#include "records/RecordCodec.h"
#include "records/StoreFixture.h"

namespace zelk::testing {
namespace {

using records::AddressPool;
using records::NetworkSettings;
using records::Octets;
using records::RecordStore;
using records::UnderTestMark;
using Time = std::chrono::system_clock::time_point;

constexpr const char* kA = "00:1A:2B:00:00:0A";
constexpr const char* kB = "00:1A:2B:00:00:0B";

AddressPool Pool(std::uint8_t first, std::uint8_t last) {
    return AddressPool{{10, 0, 0, first}, {10, 0, 0, last}, {255, 255, 255, 0},
                       {10, 0, 0, 1},     {10, 0, 0, 2},    {0, 0, 0, 0}};
}

NetworkSettings ListRow(std::uint8_t last) {
    return NetworkSettings{{10, 0, 0, last}, {255, 255, 255, 0}, {10, 0, 0, 1}, {10, 0, 0, 2}, {}};
}

class AddressAuthorityTest : public EngineTest {
  protected:
    // Runs `check` on the engine's store and on the memory store, which must keep the same rules.
    void OnEveryStore(const std::function<void(RecordStore&)>& check) {
        auto archive = OpenArchive();
        ASSERT_TRUE(archive);
        {
            SCOPED_TRACE(GetParam() == Engine::Sqlite ? "sqlite" : "postgres");
            check(*archive);
        }
        records::MemoryStore memory;
        SCOPED_TRACE("memory");
        check(memory);
    }
};

TEST_P(AddressAuthorityTest, AListAddressAnotherMacGotIsRefusedNamingItAndWhen) {
    OnEveryStore([](RecordStore& store) {
        const Time before = std::chrono::system_clock::now() - std::chrono::seconds(1);
        const auto pooled = store.ClaimPoolAddress(Pool(10, 12), kA);
        ASSERT_TRUE(pooled.settings);
        EXPECT_TRUE(pooled.fresh);
        // A list naming the pool's address for another MAC: refused.
        const auto refused = store.ClaimListAddress(ListRow(10), kB);
        EXPECT_FALSE(refused.settings);
        ASSERT_TRUE(refused.heldBy);
        EXPECT_EQ(refused.heldBy->mac, kA);
        EXPECT_GE(refused.heldBy->since, before);
        // A list address taken is no longer the pool's to give.
        const auto listed = store.ClaimListAddress(ListRow(11), kB);
        ASSERT_TRUE(listed.settings);
        EXPECT_TRUE(listed.fresh);
        EXPECT_EQ(listed.settings->gateway, (Octets{10, 0, 0, 1}));
        const auto next = store.ClaimPoolAddress(Pool(10, 12), "00:1A:2B:00:00:0C");
        ASSERT_TRUE(next.settings);
        EXPECT_EQ(next.settings->ip[3], 12);
        EXPECT_TRUE(store.ClaimPoolAddress(Pool(10, 12), "00:1A:2B:00:00:0D").exhausted);
    });
}

TEST_P(AddressAuthorityTest, OnlyAClaimWhoseSettingsNeverWentOutIsFresh) {
    OnEveryStore([](RecordStore& store) {
        const auto first = store.ClaimPoolAddress(Pool(10, 12), kA);
        ASSERT_TRUE(first.settings);
        EXPECT_TRUE(first.fresh);
        // Claimed again before anything went out (a station killed in between): still fresh.
        EXPECT_TRUE(store.ClaimPoolAddress(Pool(10, 12), kA).fresh);
        ASSERT_EQ(store.MarkAddressSent(kA, first.settings->ip), "");
        // Sent once: the module may hold it, so no later unit's refusal may give it back.
        EXPECT_FALSE(store.ClaimPoolAddress(Pool(10, 12), kA).fresh);
        EXPECT_NE(store.MarkAddressSent(kB, first.settings->ip), "");
        // The same for a list's address.
        ASSERT_TRUE(store.ClaimListAddress(ListRow(20), kB).fresh);
        ASSERT_EQ(store.MarkAddressSent(kB, ListRow(20).ip), "");
        EXPECT_FALSE(store.ClaimListAddress(ListRow(20), kB).fresh);
    });
}

TEST_P(AddressAuthorityTest, AMacMovedByItsListFreesItsOldAddressOnceTheNewOneIsConfirmed) {
    OnEveryStore([](RecordStore& store) {
        ASSERT_TRUE(store.ClaimListAddress(ListRow(20), kA).settings);
        ASSERT_EQ(store.ConfirmAddress(kA, ListRow(20).ip), "");
        // The list now names .21 for A: claimed, and .20 still A's until .21 is confirmed.
        ASSERT_TRUE(store.ClaimListAddress(ListRow(21), kA).settings);
        EXPECT_TRUE(store.ClaimListAddress(ListRow(20), kB).heldBy);
        ASSERT_EQ(store.ConfirmAddress(kA, ListRow(21).ip), "");
        const auto moved = store.ClaimListAddress(ListRow(20), kB);
        EXPECT_TRUE(moved.settings);
        EXPECT_FALSE(moved.heldBy);
        EXPECT_TRUE(store.ClaimListAddress(ListRow(21), kB).heldBy);
    });
}

TEST_P(AddressAuthorityTest, AMarkHoldsItsMacUntilClearedOrStaleAndNotAgainstItsOwnPort) {
    OnEveryStore([](RecordStore& store) {
        using std::chrono::seconds;
        const Time t0{seconds{1'800'000'000}};
        const UnderTestMark first{kA, "line-1", "COM01", "u1"};
        const UnderTestMark other{kA, "line-2", "COM07", "u2"};
        ASSERT_EQ(store.MarkUnderTest(first, t0).status, "");
        EXPECT_FALSE(store.MarkUnderTest(first, t0).heldBy);
        // Another station's fixture reading the same MAC while the mark lives: refused.
        const auto refused = store.MarkUnderTest(other, t0 + seconds(5));
        ASSERT_TRUE(refused.heldBy);
        EXPECT_EQ(refused.heldBy->station, "line-1");
        EXPECT_EQ(refused.heldBy->port, "COM01");
        // Renewed, it still lives 10 s after its start...
        ASSERT_EQ(store.RenewMarks("line-1", t0 + seconds(8)), "");
        EXPECT_TRUE(store.MarkUnderTest(other, t0 + seconds(15)).heldBy);
        // ...and is stale 10 s after its last renewal: taken over.
        const auto taken = store.MarkUnderTest(other, t0 + seconds(19));
        EXPECT_FALSE(taken.heldBy);
        EXPECT_EQ(taken.status, "");
        // The same station and port (restarted after a crash) take their own mark over.
        EXPECT_FALSE(
            store.MarkUnderTest(UnderTestMark{kA, "line-2", "COM07", "u3"}, t0 + seconds(20))
                .heldBy);
        // A clear by another unit leaves the mark; its own unit's clear frees the MAC.
        ASSERT_EQ(store.ClearMark(other), "");
        EXPECT_TRUE(store.MarkUnderTest(first, t0 + seconds(21)).heldBy);
        ASSERT_EQ(store.ClearMark(UnderTestMark{kA, "line-2", "COM07", "u3"}), "");
        EXPECT_FALSE(store.MarkUnderTest(first, t0 + seconds(21)).heldBy);
    });
}

TEST_P(AddressAuthorityTest, AReleaseOnPurposeFreesConfirmedAddressesAndIsRecorded) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    ASSERT_TRUE(archive->ClaimListAddress(ListRow(20), kA).settings);
    ASSERT_EQ(archive->ConfirmAddress(kA, ListRow(20).ip), "");
    ASSERT_TRUE(archive->ClaimPoolAddress(Pool(30, 31), kA).settings);
    ASSERT_TRUE(archive->ClaimPoolAddress(Pool(30, 31), kB).settings);

    records::ReleaseRequest byIp{ListRow(20).ip, std::nullopt, "scrapped", "bench-1 ann",
                                 std::chrono::system_clock::now()};
    std::vector<records::ReleasedAddress> released;
    ASSERT_EQ(archive->ReleaseOnPurpose(byIp, released), "");
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].mac, kA);
    EXPECT_TRUE(archive->ClaimListAddress(ListRow(20), kB).settings);

    released.clear();
    records::ReleaseRequest byMac{std::nullopt, std::string(kA), "list corrected", "bench-1 ann",
                                  std::chrono::system_clock::now()};
    ASSERT_EQ(archive->ReleaseOnPurpose(byMac, released), "");
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].ip, (Octets{10, 0, 0, 30}));
    released.clear();
    ASSERT_EQ(archive->ReleaseOnPurpose(byMac, released), "");
    EXPECT_TRUE(released.empty());
}

#ifdef ZELK_TEST_POSTGRES
// A claim on another connection holds the pool's last free row locked, then rolls back: the
// claim that met the lock waits for it and gets the row, rather than saying "pool exhausted".
TEST_P(AddressAuthorityTest, ALockedLastFreeRowThatRollsBackIsNoFalsePoolExhausted) {
    if (GetParam() != Engine::Postgres)
        GTEST_SKIP() << "SQLite's claims take the file's write lock one after another";
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    ASSERT_TRUE(archive->ClaimPoolAddress(Pool(10, 11), kA).settings);
    pqxx::connection other(Location());
    pqxx::work locking(other);
    locking.exec("SELECT ip_num FROM addresses WHERE ip = '10.0.0.11' FOR UPDATE");
    records::ClaimResult claim;
    std::thread claimer([&] { claim = archive->ClaimPoolAddress(Pool(10, 11), kB); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    locking.abort();
    claimer.join();
    EXPECT_FALSE(claim.exhausted);
    ASSERT_TRUE(claim.settings) << claim.status.text;
    EXPECT_EQ(claim.settings->ip[3], 11);
}

void ToVersionOne(pqxx::connection& connection) {
    pqxx::work work(connection);
    work.exec(
        "DROP INDEX runs_by_unit_id; ALTER TABLE runs DROP COLUMN unit_id; DROP TABLE marks; "
        "DROP TABLE releases; ALTER TABLE addresses DROP COLUMN from_list; ALTER TABLE addresses "
        "DROP COLUMN sent_at; UPDATE records_schema SET version = 1");
    work.exec(
        "INSERT INTO addresses (ip_num, ip, mac, claimed_at) VALUES (167772170, "
        "'10.0.0.10', '00:1A:2B:00:00:0A', 1)");
    work.commit();
}
#endif

void ToVersionOne(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "DROP INDEX runs_by_unit_id; ALTER TABLE runs DROP COLUMN unit_id; "
                           "DROP TABLE marks; DROP TABLE releases; ALTER TABLE addresses DROP "
                           "COLUMN from_list; ALTER TABLE addresses DROP COLUMN sent_at; "
                           "INSERT INTO addresses (ip_num, ip, mac, claimed_at) VALUES "
                           "(167772170, '10.0.0.10', '00:1A:2B:00:00:0A', 1); "
                           "PRAGMA user_version = 1",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

TEST_P(AddressAuthorityTest, AVersionOneStoreIsMigratedAndItsHeldAddressesCountAsSent) {
    ASSERT_TRUE(OpenArchive());
#ifdef ZELK_TEST_POSTGRES
    if (GetParam() == Engine::Postgres) {
        pqxx::connection connection(Location());
        ToVersionOne(connection);
    }
#endif
    if (GetParam() == Engine::Sqlite) ToVersionOne(Location());
    auto opened = records::OpenRecordStore(Location());
    ASSERT_EQ(opened.error, "");
    // An address held under version 1 may have gone out to its module: never fresh again.
    const auto claim = opened.store->ClaimPoolAddress(Pool(10, 12), kA);
    ASSERT_TRUE(claim.settings);
    EXPECT_EQ(claim.settings->ip[3], 10);
    EXPECT_FALSE(claim.fresh);
    EXPECT_FALSE(
        opened.store
            ->MarkUnderTest(UnderTestMark{kA, "s", "COM01", "u"}, std::chrono::system_clock::now())
            .heldBy);
}

INSTANTIATE_TEST_SUITE_P(Engines, AddressAuthorityTest, Engines(), EngineName);

}  // namespace
}  // namespace zelk::testing
