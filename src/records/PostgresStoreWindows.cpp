// Windows builds have no PostgreSQL client: a station there records into an SQLite file.

#include "records/OpenStore.h"
#include "records/PostgresStore.h"

namespace zelk::records {

std::unique_ptr<RecordArchive> OpenPostgresStore(const StoreLocation& location, StoreAccess,
                                                 std::string& error) {
    error = "PostgreSQL records stores are not supported on Windows yet (" + location.Shown() +
            "); give an SQLite file with --db PATH";
    return nullptr;
}

}  // namespace zelk::records
