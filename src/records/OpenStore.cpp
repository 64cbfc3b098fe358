#include "records/OpenStore.h"

#include <cstdlib>
#include <filesystem>

#include "records/PostgresStore.h"
#include "records/SqliteStore.h"

namespace zelk::records {
namespace {

#ifdef _WIN32
constexpr const char* kDataHomeUnset = "LOCALAPPDATA is not set";
#else
constexpr const char* kDataHomeUnset = "neither XDG_DATA_HOME nor HOME is set";
#endif

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A location of the form "scheme://..." that is not PostgreSQL's: a typing slip, not a file name.
bool HasForeignScheme(std::string_view location) {
    const auto colon = location.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    for (const char c : location.substr(0, colon)) {
        const bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!schemeChar) return false;
    }
    return true;
}

OpenedArchive OpenLocation(std::string_view location, bool create) {
    OpenedArchive opened;
    if (IsPostgresLocation(location)) {
        opened.archive = OpenPostgresStore(std::string(location), create, opened.error);
        return opened;
    }
    if (HasForeignScheme(location)) {
        opened.error = "cannot use \"" + ShownLocation(location) +
                       "\" as a records store: give a file path or a postgresql:// URL";
        return opened;
    }
    const std::string path = location.empty() ? DefaultStorePath() : std::string(location);
    if (path.empty()) {
        opened.error = std::string("cannot find a folder for the records store: ") +
                       kDataHomeUnset + "; give one with --db";
        return opened;
    }
    opened.archive = OpenSqliteStore(path, create, opened.error);
    return opened;
}

}  // namespace

bool IsPostgresLocation(std::string_view location) {
    return StartsWith(location, "postgresql://") || StartsWith(location, "postgres://");
}

std::string ShownLocation(std::string_view location) {
    std::string shown(location);
    if (!IsPostgresLocation(location) && !HasForeignScheme(location)) return shown;
    // postgresql://user:password@host/db: the password sits between the first ':' after the
    // scheme and the last '@' before the path.
    const std::size_t authority = shown.find("://") + 3;
    const std::size_t authorityEnd = std::min(shown.find_first_of("/?#", authority), shown.size());
    const std::size_t at = shown.rfind('@', authorityEnd);
    if (at != std::string::npos && at >= authority) {
        const std::size_t colon = shown.find(':', authority);
        if (colon < at) shown.replace(colon + 1, at - colon - 1, "***");
    }
    // libpq also takes it as a parameter: ...?password=secret&sslmode=...
    for (std::size_t key = shown.find("password=", authority); key != std::string::npos;
         key = shown.find("password=", key + 1)) {
        if (shown[key - 1] != '?' && shown[key - 1] != '&') continue;
        const std::size_t value = key + 9;
        const std::size_t end = std::min(shown.find_first_of("&#", value), shown.size());
        shown.replace(value, end - value, "***");
    }
    return shown;
}

std::string DefaultStorePath() {
    namespace fs = std::filesystem;
    fs::path base;
#ifdef _WIN32
    if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) base = local;
#else
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".local" / "share";
    }
#endif
    if (base.empty()) return {};
    return (base / "zelk-qrt-master" / "records.sqlite").string();
}

OpenedStore OpenRecordStore(std::string_view location) {
    OpenedArchive archive = OpenLocation(location, true);
    return OpenedStore{std::move(archive.archive), std::move(archive.error)};
}

OpenedArchive OpenRecordArchive(std::string_view location) {
    return OpenLocation(location, false);
}

}  // namespace zelk::records
