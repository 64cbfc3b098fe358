/*
 * Answers questions about a store's path from the file system alone: can it be written, does a
 * network disk hold it, how much room is left, must a reader open it as immutable. The path may
 * name a file not made yet, so it is first turned into something nearby: NearestExisting goes up
 * one level, ExistingAncestor as far as it must. The functions above the platform split call
 * FolderWritable, which the Windows and POSIX halves each define along with IsReadOnlyLocation and
 * NetworkFileSystemOf.
 */
#include "records/SqliteFile.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <system_error>

#include "text/Utf8.h"

namespace zelk::records {
namespace {

// The file when it exists, else the folder it would be made in.
std::string NearestExisting(const std::string& path, bool& exists) {
    namespace fs = std::filesystem;
    std::error_code code;
    // With an error code passed in, a path that cannot be examined counts as not existing instead
    // of throwing.
    exists = fs::exists(PathFromUtf8(path), code);
    if (exists) return path;
    const std::string folder = Utf8FromPath(PathFromUtf8(path).parent_path());
    // A bare name such as "records.db" has an empty parent, which stands for the current folder.
    return folder.empty() ? "." : folder;
}

// The nearest of `path` and its parents that exists: the disk a file to be made would be on.
std::string ExistingAncestor(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code code;
    fs::path at = fs::absolute(PathFromUtf8(path), code);
    if (code) at = PathFromUtf8(path);
    // With only /data there, /data/new/a.db is tried, then /data/new, then /data, which is the
    // answer.
    while (!at.empty() && !fs::exists(at, code)) {
        const fs::path parent = at.parent_path();
        // A root is its own parent; without this stop a root that does not exist would loop for
        // ever.
        if (parent == at) break;
        at = parent;
    }
    return at.empty() ? "." : Utf8FromPath(at);
}

bool Exists(const std::string& path) {
    std::error_code code;
    return std::filesystem::exists(PathFromUtf8(path), code);
}

}  // namespace

// Whether a file can be made in `folder` (the platform's answer, below).
bool FolderWritable(const std::string& folder);

std::optional<std::uint64_t> FreeBytes(const std::string& path) {
    std::error_code code;
    const auto space = std::filesystem::space(ExistingAncestor(path), code);
    // The library gives -1 for a figure it could not find out, which would otherwise read as an
    // enormous free space.
    if (code || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    return static_cast<std::uint64_t>(space.available);
}

bool NeedsImmutableRead(const std::string& path) {
    // An immutable open ignores the log, so with either file present the reader must open the
    // store the ordinary way.
    if (Exists(path + "-wal") || Exists(path + "-shm")) return false;
    const std::string folder = Utf8FromPath(PathFromUtf8(path).parent_path());
    return !FolderWritable(folder.empty() ? std::string(".") : folder);
}

#ifdef _WIN32

bool IsReadOnlyLocation(const std::string& path) {
    bool exists = false;
    const std::string target = NearestExisting(path, exists);
    wchar_t volume[MAX_PATH + 1] = {};
    DWORD flags = 0;
    if (::GetVolumePathNameW(WideFromUtf8(target).c_str(), volume, MAX_PATH + 1) &&
        ::GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_READ_ONLY_VOLUME) != 0) {
        return true;
    }
    if (!exists) return false;
    const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, the read-only one too, so a failed query has
    // to be ruled out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool FolderWritable(const std::string& folder) {
    return !IsReadOnlyLocation(folder);
}

std::string NetworkFileSystemOf(const std::string& path) {
    // \\server\share\..., //server/share/... and \\?\UNC\server\...; \\?\C:\ is local.
    const bool slashes = path.size() > 2 && (path[0] == '\\' || path[0] == '/') &&
                         (path[1] == '\\' || path[1] == '/');
    if (slashes && (path.rfind("\\\\?\\UNC\\", 0) == 0 || (path[2] != '?' && path[2] != '.'))) {
        return "a UNC path";
    }
    wchar_t volume[MAX_PATH + 1] = {};
    // A share mapped to a drive letter looks local by its text, so the drive's type is asked as
    // well.
    if (::GetVolumePathNameW(WideFromUtf8(ExistingAncestor(path)).c_str(), volume, MAX_PATH + 1) &&
        ::GetDriveTypeW(volume) == DRIVE_REMOTE) {
        return "a network drive";
    }
    return {};
}

#else

bool IsReadOnlyLocation(const std::string& path) {
    bool exists = false;
    const std::string target = NearestExisting(path, exists);
    struct statvfs disk {};
    if (::statvfs(target.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0) return true;
    return exists && ::access(path.c_str(), W_OK) != 0;
}

bool FolderWritable(const std::string& folder) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0) return false;
    // Making a file takes both write and search permission on its folder.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

namespace {

long StatfsType(const std::string& existingPath) {
    struct statfs disk {};
    // Zero matches no case in NetworkFileSystemOf, so a disk whose type cannot be read counts as
    // local.
    return ::statfs(existingPath.c_str(), &disk) == 0 ? static_cast<long>(disk.f_type) : 0;
}

// No lock guards it, so it is to be set while no other thread asks about a path.
FileSystemTypeProbe fileSystemTypeProbe = nullptr;

}  // namespace

FileSystemTypeProbe SetFileSystemTypeProbe(FileSystemTypeProbe probe) {
    const FileSystemTypeProbe previous = fileSystemTypeProbe;
    fileSystemTypeProbe = probe;
    return previous;
}

std::string NetworkFileSystemOf(const std::string& path) {
    const std::string existing = ExistingAncestor(path);
    const long type = fileSystemTypeProbe ? fileSystemTypeProbe(existing) : StatfsType(existing);
    // The magic numbers of linux/magic.h (NFS_SUPER_MAGIC, SMB_SUPER_MAGIC, CIFS and SMB2's).
    switch (static_cast<unsigned long>(type) & 0xffffffffUL) {
        // The comparison is on the low 32 bits: a type such as 0xff534d42 can arrive sign-extended
        // as 0xffffffffff534d42, and both must meet the same case.
        case 0x6969UL:
            return "NFS";
        case 0x517bUL:
        case 0xff534d42UL:
        case 0xfe534d42UL:
            return "CIFS/SMB";
        default:
            return {};
    }
}

#endif

}  // namespace zelk::records
