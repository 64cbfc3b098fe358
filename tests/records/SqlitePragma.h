#pragma once

// What a SQLite store says of itself, read beside the store under test without changing it.

#include <sqlite3.h>

#include <string>

namespace zelk::testing {

// The first value `PRAGMA <pragma>` gives on the file at `path`, opened read-only; empty when it
// gives none.
inline std::string Pragma(const std::string& path, const std::string& pragma) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, ("PRAGMA " + pragma).c_str(), -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

}  // namespace zelk::testing
