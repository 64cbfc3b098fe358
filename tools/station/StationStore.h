#pragma once

// The records store a station writes to, named by --db.

#include <memory>
#include <string>

#include "records/RecordStore.h"
#include "records/StoreLocation.h"

namespace zelk::station {

struct StationStore {
    std::unique_ptr<records::RecordStore> store;
    std::string error;  // why it could not be opened; empty when `store` is set
};

// Opens the store at `location`: an SQLite file (its folders made), or a PostgreSQL database.
// Errors show the URL without its password.
// `waitForServer` (the fixture loop): a PostgreSQL server out of reach is no error; the store
// returned connects once it answers, its Check saying why not until then, so the loop keeps its
// display and starts no unit meanwhile. Anything else that keeps the store from opening (a bad
// location, a newer schema, a file that cannot be written) is an error either way.
StationStore OpenStationStore(const records::StoreLocation& location, bool waitForServer);

}  // namespace zelk::station
