#pragma once

// The embedded store: one SQLite file in WAL mode, one transaction per unit, shared by the
// fixture threads of a station and by other station processes on the same machine.

#include <memory>
#include <string>

#include "records/RecordArchive.h"

namespace zelk::records {

// Opens the store in the file at `path`, migrating its tables to this program's version. With
// `create`, a missing file and its missing folders are made; without, a missing file is an error.
// Returns the store, or none with `error` saying why.
std::unique_ptr<RecordArchive> OpenSqliteStore(const std::string& path, bool create,
                                               std::string& error);

}  // namespace zelk::records
