#pragma once

// The records store a station writes to, named by --db.

#include <memory>
#include <string>

#include "records/RecordStore.h"

namespace zelk::station {

struct StationStore {
    std::unique_ptr<records::RecordStore> store;
    std::string error;  // why it could not be opened; empty when `store` is set
};

// Opens the store `location` names (empty: the default one).
StationStore OpenStationStore(const std::string& location);

}  // namespace zelk::station
