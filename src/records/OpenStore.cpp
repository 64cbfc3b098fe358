/*
 * Each public opener passes its own StoreAccess to a local Open; the text overload parses the
 * location first, then joins the path that picks the backend by kind.
 */
#include "records/OpenStore.h"

#include "records/PostgresStore.h"
#include "records/SqliteStore.h"

namespace zelk::records {
namespace {

OpenedArchive Open(const StoreLocation& location, StoreAccess access) {
    OpenedArchive opened;
    // The backend writes its reason into opened.error by reference; the PostgreSQL one returns
    // null exactly when that text is not empty.
    opened.archive = location.Kind() == StoreKind::Postgres
                         ? OpenPostgresStore(location, access, opened.error)
                         : OpenSqliteStore(location.Target(), access, opened.error);
    return opened;
}

OpenedArchive Open(std::string_view text, StoreAccess access) {
    LocationReading reading = ReadStoreLocation(text);
    // Unreadable text stops here with a null archive, before any backend is tried.
    if (!reading.location) return OpenedArchive{nullptr, std::move(reading.error)};
    return Open(*reading.location, access);
}

// Ownership moves to the base pointer; a null archive stays null and keeps its error.
OpenedStore AsStore(OpenedArchive opened) {
    return OpenedStore{std::move(opened.archive), std::move(opened.error)};
}

}  // namespace

OpenedStore OpenRecordStore(const StoreLocation& location) {
    return AsStore(Open(location, StoreAccess::Create));
}

OpenedArchive OpenRecordArchive(const StoreLocation& location) {
    // On PostgreSQL, ReadWrite refuses a database without tables but still migrates an older
    // schema.
    return Open(location, StoreAccess::ReadWrite);
}

OpenedArchive OpenRecordReader(const StoreLocation& location) {
    return Open(location, StoreAccess::ReadOnly);
}

OpenedStore OpenRecordStore(std::string_view location) {
    return AsStore(Open(location, StoreAccess::Create));
}

OpenedArchive OpenRecordArchive(std::string_view location) {
    return Open(location, StoreAccess::ReadWrite);
}

OpenedArchive OpenRecordReader(std::string_view location) {
    return Open(location, StoreAccess::ReadOnly);
}

}  // namespace zelk::records
