#pragma once

// What a station records of one unit: who tested it where, with which plan, every step's frames
// and values, the verdict, and the network settings it was given.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::records {

using Octets = std::array<std::uint8_t, 4>;

// The five addresses set-ip writes, in the order of the window's address rows.
struct NetworkSettings {
    Octets ip{};
    Octets mask{};
    Octets gateway{};
    Octets dns1{};
    Octets dns2{};

    friend bool operator==(const NetworkSettings&, const NetworkSettings&) = default;
};

// "192.168.10.100".
std::string DottedQuad(const Octets& octets);

enum class Verdict { Pass, Fail, Aborted };

// A MAC as on a label, "00:1A:2B:3C:4D:FF", from one in any case with ':' or '-' between the
// octets or twelve hex digits in a row ("001a2b3c4dff"); nothing when it is not one. Every MAC
// typed or scanned in is read through this.
std::optional<std::string> LabelMac(std::string_view text);

// "pass", "fail", "aborted".
std::string_view VerdictWord(Verdict verdict);

struct StepRecord {
    std::string command;  // the CLI's command word; a Test ALL stage by its own word
    std::string result;   // the CLI's result word: "ok", "refused", "timeout", ...
    // The decoded values under the CLI's JSON names ("model", "version", "ip", "mac", ...).
    std::vector<std::pair<std::string, std::string>> fields;
    // What the plan accepts for a field: one value, or several ("version").
    std::vector<std::pair<std::string, std::vector<std::string>>> expected;
    std::string tx;  // the frames as logged, hex without the label, of the last try
    std::string rx;
    std::vector<std::string> dropped;  // frames of other commands received while waiting, as hex
    int tries = 1;
    double ms = 0;                      // of the last try
    std::optional<std::string> reason;  // why the step failed the unit; none when it passed
};

struct UnitRecord {
    // A UUID given when the unit starts: the store keeps at most one run per id, so a commit
    // made again (its answer lost) never stores the unit twice. Empty in runs of older stores.
    std::string unitId;
    std::string station;
    std::string operatorName;
    std::optional<std::string> port;  // "COM03"; none when the fixture was named by its device
    std::string device;               // the path opened
    std::string plan;                 // the plan's name
    std::string planHash;             // SHA-256 of the plan file's bytes, lower-case hex
    std::optional<std::string> mac;   // as on a label, "00:1A:2B:3C:4D:FF"; none until read
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point ended;
    Verdict verdict = Verdict::Fail;
    std::optional<std::string> reason;       // why it failed or was aborted
    std::optional<NetworkSettings> address;  // the settings set-ip sent (see the step's result)
    std::vector<StepRecord> steps;           // the steps that ran, in order
};

// A new unit id: a random (version 4) UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string NewUnitId();

}  // namespace zelk::records
