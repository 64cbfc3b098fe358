#include "records/StoreLocation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "text/Utf8.h"

namespace zelk::records {
namespace {

#ifdef _WIN32
constexpr const char* kDataHomeUnset = "LOCALAPPDATA is not set";
#else
constexpr const char* kDataHomeUnset = "neither XDG_DATA_HOME nor HOME is set";
#endif

// libpq's connection keywords: text starting "keyword=" is its key=value form, not a file name.
constexpr std::array<std::string_view, 39> kLibpqKeywords{
    "host",
    "hostaddr",
    "port",
    "dbname",
    "user",
    "password",
    "passfile",
    "require_auth",
    "channel_binding",
    "connect_timeout",
    "client_encoding",
    "options",
    "application_name",
    "fallback_application_name",
    "keepalives",
    "keepalives_idle",
    "keepalives_interval",
    "keepalives_count",
    "tcp_user_timeout",
    "replication",
    "gssencmode",
    "sslmode",
    "requiressl",
    "sslcompression",
    "sslcert",
    "sslkey",
    "sslpassword",
    "sslcertmode",
    "sslrootcert",
    "sslcrl",
    "sslcrldir",
    "sslsni",
    "requirepeer",
    "ssl_min_protocol_version",
    "ssl_max_protocol_version",
    "krbsrvname",
    "gsslib",
    "service",
    "target_session_attrs",
};

constexpr std::string_view kUrlAdvice = "postgresql://user@host/dbname";

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool IsPostgresUrl(std::string_view location) {
    return StartsWith(location, "postgresql://") || StartsWith(location, "postgres://");
}

// "C:\...", "C:/..." or "C:file": a Windows path, whatever follows the colon.
bool StartsWithDriveLetter(std::string_view location) {
    return location.size() >= 2 && std::isalpha(static_cast<unsigned char>(location[0])) &&
           location[1] == ':';
}

// The scheme of "scheme:...", lower case; empty when `location` has none.
std::string SchemeOf(std::string_view location) {
    if (StartsWithDriveLetter(location)) return {};
    const auto colon = location.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    for (const char c : location.substr(0, colon)) {
        const bool schemeChar =
            std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        if (!schemeChar) return {};
    }
    return Lower(location.substr(0, colon));
}

// Whether `location` begins with a libpq keyword and "=" (spaces allowed around it).
bool IsLibpqKeywordText(std::string_view location) {
    const auto start = location.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    const auto equals = location.find('=', start);
    if (equals == std::string_view::npos) return false;
    std::string_view keyword = location.substr(start, equals - start);
    while (!keyword.empty() && (keyword.back() == ' ' || keyword.back() == '\t')) {
        keyword.remove_suffix(1);
    }
    const std::string lower = Lower(keyword);
    return std::find(kLibpqKeywords.begin(), kLibpqKeywords.end(), lower) != kLibpqKeywords.end();
}

// libpq's key=value text with every password value replaced by "***".
std::string ShownKeywordText(std::string_view text) {
    std::string shown(text);
    for (std::size_t key = Lower(shown).find("password"); key != std::string::npos;
         key = Lower(shown).find("password", key + 1)) {
        if (key > 0 && shown[key - 1] != ' ' && shown[key - 1] != '\t') continue;
        std::size_t value = shown.find_first_not_of(" \t", key + 8);
        if (value == std::string::npos || shown[value] != '=') continue;
        value = shown.find_first_not_of(" \t", value + 1);
        if (value == std::string::npos) break;
        std::size_t end = value;
        if (shown[value] == '\'') {
            for (end = value + 1; end < shown.size() && shown[end] != '\''; ++end) {
                if (shown[end] == '\\') ++end;
            }
            end = std::min(end + 1, shown.size());
        } else {
            end = std::min(shown.find_first_of(" \t", value), shown.size());
        }
        shown.replace(value, end - value, "***");
    }
    return shown;
}

// libpq's time limits for the connection, unless the URL sets them: the connect (the whole
// start-up, not only TCP's), and keepalives and TCP's user time-out, which end a connection whose
// peer went silent within seconds instead of TCP's quarter of an hour.
constexpr std::pair<std::string_view, std::string_view> kConnectionLimits[] = {
    {"connect_timeout", "8"},     {"keepalives", "1"},       {"keepalives_idle", "5"},
    {"keepalives_interval", "2"}, {"keepalives_count", "3"}, {"tcp_user_timeout", "9000"},
};

bool HasParameter(std::string_view url, std::string_view name) {
    const auto query = url.find('?');
    if (query == std::string_view::npos) return false;
    for (std::size_t at = url.find(name, query); at != std::string_view::npos;
         at = url.find(name, at + 1)) {
        const char before = url[at - 1];
        if ((before == '?' || before == '&') && url.substr(at + name.size(), 1) == "=") return true;
    }
    return false;
}

std::string WithConnectionLimits(std::string url) {
    const std::size_t fragment = std::min(url.find('#'), url.size());
    std::string added;
    for (const auto& [name, value] : kConnectionLimits) {
        if (HasParameter(url, name)) continue;
        added += (url.find('?') < fragment || !added.empty()) ? "&" : "?";
        added += std::string(name) + "=" + std::string(value);
    }
    url.insert(fragment, added);
    return url;
}

std::string Refusal(std::string_view text, std::string_view advice) {
    return "cannot use \"" + ShownLocation(text) + "\" as a records store: " + std::string(advice);
}

}  // namespace

std::string StoreLocation::Scrubbed(std::string message) const {
    for (const std::string& secret : secrets_) {
        for (std::size_t at = message.find(secret); at != std::string::npos;
             at = message.find(secret, at + 3)) {
            message.replace(at, secret.size(), "***");
        }
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    for (std::size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n')) {
        message.replace(at, 1, "; ");
    }
    return message;
}

StoreLocation StoreLocation::Sqlite(std::string path) {
    StoreLocation location;
    location.kind_ = StoreKind::Sqlite;
    location.shown_ = path;
    location.target_ = std::move(path);
    return location;
}

StoreLocation StoreLocation::Postgres(std::string url) {
    StoreLocation location;
    location.kind_ = StoreKind::Postgres;
    location.shown_ = ShownLocation(url);
    // Walk both strings together: where the shown one has "***", the URL has a secret.
    const std::string& shown = location.shown_;
    for (std::size_t u = 0, s = 0; s < shown.size() && u < url.size();) {
        if (shown.compare(s, 3, "***") == 0 && url.compare(u, 3, "***") != 0) {
            const std::size_t end = std::min(url.find_first_of("@&#", u), url.size());
            if (end > u) location.secrets_.push_back(url.substr(u, end - u));
            u = end;
            s += 3;
        } else {
            ++u;
            ++s;
        }
    }
    location.target_ = WithConnectionLimits(std::move(url));
    return location;
}

LocationReading ReadStoreLocation(std::string_view text) {
    LocationReading reading;
    if (text.empty()) {
        std::string path = DefaultStorePath();
        if (path.empty()) {
            reading.error = std::string("cannot find a folder for the records store: ") +
                            kDataHomeUnset + "; give one with --db";
        } else {
            reading.location = StoreLocation::Sqlite(std::move(path));
        }
        return reading;
    }
    if (IsPostgresUrl(text)) {
        reading.location = StoreLocation::Postgres(std::string(text));
        return reading;
    }
    const std::string scheme = SchemeOf(text);
    if (scheme == "postgresql" || scheme == "postgres") {
        reading.error = Refusal(text, "a PostgreSQL URL begins \"" + scheme + "://\" (" +
                                          std::string(kUrlAdvice) + ")");
    } else if (!scheme.empty() && text.substr(scheme.size() + 1, 2) == "//") {
        reading.error = Refusal(text, "give a file path or a postgresql:// URL");
    } else if (IsLibpqKeywordText(text)) {
        reading.error = Refusal(text, "write a PostgreSQL store as a URL, " +
                                          std::string(kUrlAdvice) + " (see docs/records.md)");
    } else {
        reading.location = StoreLocation::Sqlite(std::string(text));
    }
    return reading;
}

std::string ShownLocation(std::string_view location) {
    if (IsLibpqKeywordText(location)) return ShownKeywordText(location);
    std::string shown(location);
    const std::string scheme = SchemeOf(location);
    if (scheme.empty() || shown.compare(scheme.size(), 3, "://") != 0) return shown;
    // postgresql://user:password@host/db: the password sits between the first ':' after the
    // scheme and the last '@' before the path.
    const std::size_t authority = scheme.size() + 3;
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
    if (const auto local = EnvironmentVariable("LOCALAPPDATA"); local && !local->empty())
        base = PathFromUtf8(*local);
#else
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".local" / "share";
    }
#endif
    if (base.empty()) return {};
    return Utf8FromPath(base / "zelk-qrt-master" / "records.sqlite");
}

}  // namespace zelk::records
