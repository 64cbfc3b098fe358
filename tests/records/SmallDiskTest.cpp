// What a station is told when the disk of its SQLite store is full or read-only: a clear message,
// and nothing half-written left behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "records/SqlitePragma.h"
#include "records/StoreFixture.h"

namespace zelk::testing {
namespace {

using ::testing::HasSubstr;

// A small file system of the test's own; skipped, saying so, where mounting is not allowed.
class SmallDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        mountPoint_ = folder_.Path() + "/disk";
        std::filesystem::create_directory(mountPoint_);
        // Each unit committed below carries seven replies of 2000 characters, 14,000 in all,
        // against 262,144 bytes here, so fewer than 19 units fit when the replies are kept as
        // plain text.
        if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=256k") != 0) {
            GTEST_SKIP() << "SKIPPED: cannot mount a small tmpfs here (" << std::strerror(errno)
                         << "); run as root to test a full and a read-only disk";
        }
        mounted_ = true;
    }
    void TearDown() override {
        // gtest calls this after a skipped SetUp too, hence the flag. MNT_DETACH takes the mount
        // away even while a file on it is still open, and it happens before folder_ is destroyed.
        if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    std::string Store() const { return mountPoint_ + "/line/records.sqlite"; }

    TempFolder folder_;
    std::string mountPoint_;
    bool mounted_ = false;
};

TEST_F(SmallDisk, AFullDiskRefusesTheUnitWholeAndKeepsTheRest) {
    int committed = 0;
    records::StoreStatus error;
    {
        // The inner block closes the store at its end, so the checks after it read what is on the
        // disk, not what an open connection remembers.
        auto opened = records::OpenRecordStore(Store());
        ASSERT_EQ(opened.error, "");
        EXPECT_EQ(opened.store->Writability(), "");
        // The first refused commit ends the loop and leaves its status in `error`; the bound of
        // 10000 only stops a disk that never fills.
        for (int n = 0; error.Done() && n < 10000; ++n) {
            auto unit = SampleUnit(MacNumber(n), n);
            for (auto& step : unit.steps) step.rx = std::string(2000, 'A');
            error = opened.store->CommitUnit(unit);
            if (error.Done()) ++committed;
        }
        // Before the next unit: the store says it cannot take one, and why.
        const records::StoreStatus probe = opened.store->Writability();
        EXPECT_EQ(probe.outcome, records::StoreOutcome::Full) << probe;
        EXPECT_THAT(probe.text, HasSubstr("cannot be written"));
    }
    EXPECT_THAT(error.text, HasSubstr("database or disk is full"));
    EXPECT_EQ(error.outcome, records::StoreOutcome::Full);
    // With nothing committed, the comparison of `whole` with `committed` would pass as 0 == 0.
    EXPECT_GT(committed, 0);
    EXPECT_EQ(Pragma(Store(), "integrity_check"), "ok");
    auto archive = records::OpenRecordArchive(Store());
    ASSERT_EQ(archive.error, "");
    int whole = 0;
    records::RunFilter all;
    all.withSteps = true;
    // A run missing any of its seven steps is not counted, so `whole` would fall short of
    // `committed`.
    archive.archive->ForEachRun(
        all, [&](const records::StoredRun& run) { whole += run.unit.steps.size() == 7 ? 1 : 0; });
    EXPECT_EQ(whole, committed);
}

TEST_F(SmallDisk, AReadOnlyDiskIsSaidSo) {
    // The opened store is a temporary that closes at the end of this statement; a file still open
    // for writing would make the read-only remount fail as busy.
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
