/*
 * Writes a unit record as a single JSON line. Small helpers turn absent values into null and build
 * the nested address and step objects, and UnitJsonLine sets them in one object whose keys keep
 * the order written here, because the JSON type is the ordered one. A key stays present when its
 * value is missing.
 */
#include "UnitJson.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "LocalTime.h"

namespace zelk::station {
namespace {

using Json = nlohmann::ordered_json;

template <typename T>
Json OrNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Unlike OrNull, this makes empty text null; an optional that holds empty text stays "" there.
Json TextOrNull(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
}

Json AddressJson(const std::optional<records::NetworkSettings>& settings) {
    if (!settings) return nullptr;
    return Json{{"ip", records::DottedQuad(settings->ip)},
                {"mask", records::DottedQuad(settings->mask)},
                {"gateway", records::DottedQuad(settings->gateway)},
                {"dns1", records::DottedQuad(settings->dns1)},
                {"dns2", records::DottedQuad(settings->dns2)}};
}

Json StepJson(const records::StepRecord& step) {
    // Starting from object() makes a step without fields give {} rather than null.
    Json fields = Json::object();
    for (const auto& [name, value] : step.fields) fields[name] = value;
    Json expected = Json::object();
    // A single expected value is written bare and several as an array: one value "5" gives "5",
    // while "5" and "6" give ["5","6"].
    for (const auto& [name, values] : step.expected)
        expected[name] = values.size() == 1 ? Json(values.front()) : Json(values);
    return Json{{"command", step.command},
                {"result", TextOrNull(step.result)},
                {"fields", fields},
                {"expected", expected},
                {"tx", TextOrNull(step.tx)},
                {"rx", TextOrNull(step.rx)},
                {"dropped", step.dropped},
                {"tries", step.tries},
                {"ms", step.ms},
                {"reason", OrNull(step.reason)}};
}

}  // namespace

std::string IsoTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    // floor, not a plain cast, keeps the milliseconds from 0 to 999 before 1970 too: -0.250 s
    // becomes second -1 and 750 ms.
    const time_t seconds = static_cast<time_t>(floor<std::chrono::seconds>(sinceEpoch).count());
    const auto millis =
        duration_cast<milliseconds>(sinceEpoch - floor<std::chrono::seconds>(sinceEpoch)).count();
    const LocalMoment local = LocalMomentOf(seconds);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local.fields);
    const long offset = local.offsetMinutes;
    char text[64];
    // The sign is written apart from the digits because -30 / 60 is 0 and would lose it: -30
    // minutes gives "-00:30", 120 gives "+02:00".
    std::snprintf(text, sizeof text, "%s.%03d%c%02ld:%02ld", date, static_cast<int>(millis),
                  offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
    return text;
}

std::string UnitJsonLine(const records::UnitRecord& unit) {
    Json steps = Json::array();
    for (const records::StepRecord& step : unit.steps) steps.push_back(StepJson(step));
    const Json line{{"unit_id", unit.unitId.empty() ? Json() : Json(unit.unitId)},
                    {"station", unit.station},
                    {"operator", unit.operatorName},
                    {"port", OrNull(unit.port)},
                    {"device", unit.device},
                    {"plan", unit.plan},
                    {"plan_hash", unit.planHash},
                    {"mac", OrNull(unit.mac)},
                    {"started", IsoTime(unit.started)},
                    {"ended", IsoTime(unit.ended)},
                    {"verdict", records::VerdictWord(unit.verdict)},
                    {"reason", OrNull(unit.reason)},
                    {"address", AddressJson(unit.address)},
                    {"steps", steps}};
    // An indent of -1 keeps everything on one line, and line breaks inside text are escaped. The
    // replace handler matters because the default one throws on invalid UTF-8.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zelk::station
