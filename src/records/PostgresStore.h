#pragma once

// The store a line of stations shares: tables in a PostgreSQL database the administrator made,
// reached through libpq's URL (its password from ~/.pgpass or PGPASSWORD).

#include <memory>
#include <string>

#include "records/RecordArchive.h"

namespace zelk::records {

// Connects to the database `url` names and migrates its tables to this program's version. With
// `create`, tables are made in an empty database; without, a database with none is an error.
// Returns the store, or none with `error` saying why (the URL's password shown as ***).
std::unique_ptr<RecordArchive> OpenPostgresStore(const std::string& url, bool create,
                                                 std::string& error);

}  // namespace zelk::records
