#include "StationStore.h"

#include "records/MemoryStore.h"

namespace zelk::station {

// Until the records store lands, every location is kept in memory for the run.
StationStore OpenStationStore(const std::string& /*location*/) {
    return StationStore{std::make_unique<records::MemoryStore>(), {}};
}

}  // namespace zelk::station
