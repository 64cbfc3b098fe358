/*
 * Answers two questions about a store's path before SQLite opens it: whether the place is
 * read-only, and what name to hand to SQLite. Each has a Windows and a POSIX form, chosen at
 * compile time. The read-only test looks at the disk first, then at the file itself if there is
 * one.
 */
#include "records/SqliteFile.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <system_error>

namespace zelk::records {
namespace {

// The file when it exists, else the folder it would be made in.
std::string NearestExisting(const std::string& path, bool& exists) {
    namespace fs = std::filesystem;
    // The error code overload does not throw; a path that cannot be examined counts as missing.
    std::error_code code;
    exists = fs::exists(path, code);
    if (exists) return path;
    // A bare "units.db" has no parent, so the current folder "." stands in for it.
    const std::string folder = fs::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

}  // namespace

#ifdef _WIN32

bool IsReadOnlyLocation(const std::string& path) {
    bool exists = false;
    const std::string target = NearestExisting(path, exists);
    char volume[MAX_PATH + 1] = {};
    DWORD flags = 0;
    if (::GetVolumePathNameA(target.c_str(), volume, sizeof volume) &&
        ::GetVolumeInformationA(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_READ_ONLY_VOLUME) != 0) {
        return true;
    }
    // A file yet to be made has no attributes to read, so only its volume counts.
    if (!exists) return false;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    // The failure value has every bit set and would otherwise pass for read-only.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

std::string SqliteFileName(const std::string& path) {
    if (path.empty()) return path;
    const int size = static_cast<int>(path.size());
    // Converts from the ANSI code page through UTF-16 to UTF-8, asking for the length before each
    // fill. Lengths are passed explicitly, so no terminator is counted. If either length query
    // fails, the path is returned unchanged.
    const int wideLength = ::MultiByteToWideChar(CP_ACP, 0, path.data(), size, nullptr, 0);
    if (wideLength <= 0) return path;
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, path.data(), size, wide.data(), wideLength);
    const int utf8Length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (utf8Length <= 0) return path;
    std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), utf8Length, nullptr,
                          nullptr);
    return utf8;
}

#else

bool IsReadOnlyLocation(const std::string& path) {
    bool exists = false;
    const std::string target = NearestExisting(path, exists);
    struct statvfs disk {};
    if (::statvfs(target.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0) return true;
    // Reached also when statvfs fails, leaving the file's own write permission to decide.
    return exists && ::access(path.c_str(), W_OK) != 0;
}

std::string SqliteFileName(const std::string& path) {
    return path;
}

#endif

}  // namespace zelk::records
