#pragma once

// The store a line of stations shares: tables in a PostgreSQL database the administrator made,
// reached through libpq's URL (its password from ~/.pgpass or PGPASSWORD).

#include <memory>
#include <string>

#include "records/RecordArchive.h"
#include "records/StoreLocation.h"

namespace zelk::records {

// Connects to the database `location` names. Create: tables are made in an empty database and
// migrated to this program's version; ReadWrite: migrated, a database without them an error;
// ReadOnly: read as it is, in read-only transactions. Returns the store, or none with `error`
// saying why (the URL's password shown as ***).
std::unique_ptr<RecordArchive> OpenPostgresStore(const StoreLocation& location, StoreAccess access,
                                                 std::string& error);

}  // namespace zelk::records
