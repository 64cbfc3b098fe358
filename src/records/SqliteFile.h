#pragma once

// What the SQLite store asks of the operating system about its file, where Linux and Windows
// answer differently.

#include <cstdint>
#include <optional>
#include <string>

namespace zelk::records {

// Whether the store at `path`, or the folder it would be made in, cannot be written: a read-only
// file or a read-only disk. SQLite itself only says "unable to open database file" then.
bool IsReadOnlyLocation(const std::string& path);

// The network file system that holds `path` (or the folder it would be made in): "NFS",
// "CIFS/SMB", "a UNC path", "a network drive"; empty on a local disk. SQLite's file locks are not
// safe on one: two stations could be given one address, or damage the file.
std::string NetworkFileSystemOf(const std::string& path);

#ifndef _WIN32
// Where NetworkFileSystemOf learns a disk's type: statfs's f_type for the nearest existing folder.
// A test puts its own in place (no NFS mount needed); returns the one it replaces. Null: statfs.
using FileSystemTypeProbe = long (*)(const std::string& existingPath);
FileSystemTypeProbe SetFileSystemTypeProbe(FileSystemTypeProbe probe);
#endif

// Whether a reader must open `path` as immutable: its write-ahead log and shared-memory files
// are missing and cannot be made (a folder the reader cannot write), so no writer runs on it now.
bool NeedsImmutableRead(const std::string& path);

// The bytes free for this user on the disk that holds `path`; none when it cannot be told.
std::optional<std::uint64_t> FreeBytes(const std::string& path);

}  // namespace zelk::records
