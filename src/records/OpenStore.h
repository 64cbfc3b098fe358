#pragma once

// Opens the records store a --db location names: PostgreSQL for a postgresql:// (or postgres://)
// URL, else an SQLite file, the default one when the location is empty.

#include <memory>
#include <string>
#include <string_view>

#include "records/RecordArchive.h"
#include "records/RecordStore.h"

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
OpenedStore OpenRecordStore(std::string_view location);

// Opens an existing store for reading and writing; a missing SQLite file is an error, not made.
OpenedArchive OpenRecordArchive(std::string_view location);

// Whether `location` names a PostgreSQL server.
bool IsPostgresLocation(std::string_view location);

// `location` as it may be shown: a PostgreSQL URL's password replaced by "***".
std::string ShownLocation(std::string_view location);

// The SQLite file used without --db: $XDG_DATA_HOME/zelk-qrt-master/records.sqlite, or under
// ~/.local/share when XDG_DATA_HOME is unset (%LOCALAPPDATA% on Windows).
std::string DefaultStorePath();

}  // namespace zelk::records
