#pragma once

// What the SQLite store asks of the operating system about its file, where Linux and Windows
// answer differently.

#include <string>

namespace zelk::records {

// Whether the store at `path`, or the folder it would be made in, cannot be written: a read-only
// file or a read-only disk. SQLite itself only says "unable to open database file" then.
bool IsReadOnlyLocation(const std::string& path);

// `path` as sqlite3_open_v2 takes it: UTF-8. On Windows a program's arguments and environment
// come in the ANSI code page, so a folder named in it (C:\Users\Jürgen) is converted.
std::string SqliteFileName(const std::string& path);

}  // namespace zelk::records
