#pragma once

// Opens the records store a --db location names: PostgreSQL for a postgresql:// (or postgres://)
// URL, else an SQLite file, the default one when the location is empty.

#include <memory>
#include <string>
#include <string_view>

#include "records/RecordArchive.h"
#include "records/RecordStore.h"
#include "records/StoreLocation.h"

namespace zelk::records {

struct OpenedStore {
    std::unique_ptr<RecordStore> store;
    std::string error;  // why it could not be opened; empty when `store` is set
};

struct OpenedArchive {
    std::unique_ptr<RecordArchive> archive;
    std::string error;
};

// Opens (creating and migrating as needed) the store for a station to write to.
OpenedStore OpenRecordStore(const StoreLocation& location);

// Opens an existing store for reading and writing; a missing SQLite file is an error, not made.
OpenedArchive OpenRecordArchive(const StoreLocation& location);

// Opens an existing store for reading only, as `records` and `report` do: nothing in it changes,
// not even SQLite's journal mode, and a store of an older schema is read as it is.
OpenedArchive OpenRecordReader(const StoreLocation& location);

// The same, the location read from its --db text first (ReadStoreLocation's refusal as error).
OpenedStore OpenRecordStore(std::string_view location);
OpenedArchive OpenRecordArchive(std::string_view location);
OpenedArchive OpenRecordReader(std::string_view location);

}  // namespace zelk::records
