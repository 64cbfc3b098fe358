#pragma once

// A --db location read once: which engine it names, what that engine is handed, and how it may be
// shown. Text that only looks like a location (libpq's key=value form, "postgresql:/host/db", an
// unknown scheme) is refused here, before anything is opened or made.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::records {

enum class StoreKind { Sqlite, Postgres };

class StoreLocation {
  public:
    StoreKind Kind() const { return kind_; }
    // The SQLite file's path, or the PostgreSQL URL as libpq takes it (password included), with
    // the connection's time limits the URL does not set added.
    const std::string& Target() const { return target_; }
    // The location as messages show it: a URL's password replaced by "***".
    const std::string& Shown() const { return shown_; }
    // `message` with the URL's password replaced by "***" wherever libpq repeated it.
    std::string Scrubbed(std::string message) const;

    static StoreLocation Sqlite(std::string path);
    static StoreLocation Postgres(std::string url);

  private:
    StoreKind kind_ = StoreKind::Sqlite;
    std::string target_;
    std::string shown_;
    std::vector<std::string> secrets_;
};

struct LocationReading {
    std::optional<StoreLocation> location;
    std::string error;  // why `text` names no store, with what to write instead; empty when read
};

// Reads a --db value: empty for the default SQLite file, a postgresql:// (or postgres://) URL, or
// a file path (a drive letter, C:\ or C:/, starts a path).
LocationReading ReadStoreLocation(std::string_view text);

// `location` as it may be shown: a PostgreSQL URL's password replaced by "***".
std::string ShownLocation(std::string_view location);

// The SQLite file used without --db: $XDG_DATA_HOME/zelk-qrt-master/records.sqlite, or under
// ~/.local/share when XDG_DATA_HOME is unset (%LOCALAPPDATA% on Windows).
std::string DefaultStorePath();

}  // namespace zelk::records
