#pragma once

// The embedded store: one SQLite file in WAL mode, one transaction per unit, shared by the
// fixture threads of a station and by other station processes on the same machine.

#include <memory>
#include <string>

#include "records/RecordArchive.h"

namespace zelk::records {

// Opens the store in the file at `path`. Create: a missing file and its missing folders are made
// and the tables migrated to this program's version; ReadWrite: the same for an existing file;
// ReadOnly: the file is opened read-only and read at the version it has. A file of tables that
// are not a records store, or one on a network file system (its locks cannot be trusted there),
// is refused and left as it is. Returns the store, or none with `error` saying why.
std::unique_ptr<RecordArchive> OpenSqliteStore(const std::string& path, StoreAccess access,
                                               std::string& error);

}  // namespace zelk::records
