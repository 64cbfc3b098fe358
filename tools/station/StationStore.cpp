#include "StationStore.h"

#include <chrono>
#include <mutex>

#include "records/ForwardingStore.h"
#include "records/OpenStore.h"

namespace zelk::station {
namespace {

// How often a store that could not be reached is tried again, whichever fixture asks.
constexpr std::chrono::seconds kReconnectInterval{1};

// A PostgreSQL store whose server did not answer at start: opened (tables made and migrated) by
// the first call after the server is back, then used as it is.
class PendingStore final : public records::ForwardingStore {
  public:
    PendingStore(records::StoreLocation location, std::string error)
        : location_(std::move(location)), error_(std::move(error)) {}

  private:
    // Stopping: no connection is tried for it.
    records::RecordStore* Opened() override {
        const std::lock_guard lock(mutex_);
        return store_.get();
    }

    // The store once it opened (it stays open from then on), else none with `why` set. Every
    // fixture asks each second while the server is away; one attempt a second serves them all.
    records::RecordStore* Target(records::StoreStatus& why) override {
        const std::lock_guard lock(mutex_);
        if (store_) return store_.get();
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextTry_) {
            records::OpenedStore opened = records::OpenRecordStore(location_);
            nextTry_ = std::chrono::steady_clock::now() + kReconnectInterval;
            if (opened.store) {
                store_ = std::move(opened.store);
                return store_.get();
            }
            error_ = std::move(opened.error);
        }
        why = records::StoreStatus::Failed(records::StoreOutcome::OutOfReach, error_);
        return nullptr;
    }

    const records::StoreLocation location_;
    std::mutex mutex_;
    std::unique_ptr<records::RecordStore> store_;
    std::string error_;
    std::chrono::steady_clock::time_point nextTry_ =
        std::chrono::steady_clock::now() + kReconnectInterval;
};

// The server did not answer, as opposed to a store that answered and cannot be used.
bool OutOfReach(const records::StoreLocation& location, const std::string& error) {
    return location.Kind() == records::StoreKind::Postgres &&
           error.find(" cannot be reached") != std::string::npos;
}

}  // namespace

StationStore OpenStationStore(const records::StoreLocation& location, bool waitForServer) {
    records::OpenedStore opened = records::OpenRecordStore(location);
    if (opened.store) return StationStore{std::move(opened.store), {}};
    if (waitForServer && OutOfReach(location, opened.error))
        return StationStore{std::make_unique<PendingStore>(location, opened.error), {}};
    return StationStore{nullptr, std::move(opened.error)};
}

}  // namespace zelk::station
