/*
 * Reads a store's runs and pool addresses into a ReportData and renders that as one HTML page of
 * tables and inline SVG charts. CollectReport makes one pass over the runs and depends on getting
 * them newest first, both to close a day when the date changes and to tell first results from last
 * ones. ReportHtml then joins the section functions, which read nothing but ReportData and each
 * return a complete section, with a plain sentence in place of the chart when there is no data.
 * The charts with a value axis share Frame for their scaling. Text that comes from the store
 * passes through Escaped on its way into the markup.
 */
#include "ReportHtml.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <unordered_map>

#include "LocalTime.h"
#include "UnitJson.h"
#include "records/RecordCodec.h"

namespace zelk::station {
namespace {

// Colours that stay apart for the colour-blind (Okabe and Ito).
constexpr std::array<const char*, 8> kColours{"#0072B2", "#E69F00", "#009E73", "#D55E00",
                                              "#CC79A7", "#56B4E9", "#F0E442", "#000000"};

// Both kinds of quote are replaced too, so the result fits attribute values as well as element
// text. All other bytes, those of UTF-8 sequences included, are copied unchanged.
std::string Escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Rounds to `decimals` places; text beyond 31 characters is cut by snprintf, never written past
// the buffer. The decimal point is that of the C locale, and the SVG coordinates built from this
// need it to be a dot.
std::string Number(double value, int decimals = 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Nothing out of nothing has no share, so it shows as a dash instead of dividing by zero. 2 of 3
// gives "66.7%".
std::string Percent(int part, int whole) {
    return whole == 0 ? "-" : Number(100.0 * part / whole, 1) + "%";
}

// The day and the hour a run is counted under both come from these fields, so the two always agree
// with each other.
tm LocalFields(std::chrono::system_clock::time_point time) {
    const time_t seconds = std::chrono::system_clock::to_time_t(time);
    return LocalMomentOf(seconds).fields;
}

std::string DateOf(const tm& local) {
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// One day's units, gathered while its runs come by (newest first) and then added up.
class DayUnits {
  public:
    // Folds the runs of one MAC into one unit. If a module failed twice and then passed, the pass
    // arrives first and sets both flags, then each older failure clears firstPassed: the unit
    // counts for the final yield but not for the first-pass yield.
    void Add(const records::StoredRun& run) {
        // The "#" keeps a run id from being equal to a MAC's text, so each run without a MAC
        // becomes a unit of its own.
        const std::string key = run.unit.mac.value_or("#" + std::to_string(run.id));
        // A run without a MAC may be a retest of any unit: its pass would count a module blind.
        const bool passed = run.unit.mac && run.unit.verdict == records::Verdict::Pass;
        withoutMac_ += run.unit.mac ? 0 : 1;
        auto [entry, isNew] = units_.try_emplace(key, Unit{passed, passed});
        // Newest first: a later-seen run is an earlier one, so it decides the first pass.
        if (!isNew) entry->second.firstPassed = passed;
    }
    // Adds the gathered units to `day` and empties the object for the next day. It has to be
    // called once per day, after that day's oldest run, because firstPassed is not final before
    // then.
    void Flush(DayYield& day) {
        for (const auto& [key, unit] : units_) {
            ++day.units;
            day.firstPass += unit.firstPassed ? 1 : 0;
            day.finalPass += unit.lastPassed ? 1 : 0;
        }
        day.withoutMac += withoutMac_;
        units_.clear();
        withoutMac_ = 0;
    }

  private:
    // lastPassed is set once, by the newest run of the day; firstPassed is overwritten by each
    // older one.
    struct Unit {
        bool lastPassed;
        bool firstPassed;
    };
    std::unordered_map<std::string, Unit> units_;
    int withoutMac_ = 0;
};

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026, in UTF-8

// The length of a MAC ("00:1A:2B:3C:4D:FF") or a dotted address ("10.0.0.5") at `at`, or 0.
std::size_t ValueAt(std::string_view text, std::size_t at) {
    // Reading past the end yields 0, which is neither digit, letter nor separator, so the scans
    // below stop there without bounds checks of their own. The unsigned type keeps bytes above 127
    // valid arguments for the ctype functions.
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    };
    // A value stands alone: not the tail of a word or of a longer dotted number.
    if (at > 0 && (std::isalnum(byte(at - 1)) || byte(at - 1) == '.')) return 0;
    // Counts how many characters fit the pattern of a MAC: offsets 2, 5, 8, 11 and 14 must be a
    // colon or a hyphen, the others hex digits. All 17 must fit.
    std::size_t mac = 0;
    while (mac < 17 && (mac % 3 == 2 ? byte(at + mac) == ':' || byte(at + mac) == '-'
                                     : std::isxdigit(byte(at + mac)) != 0))
        ++mac;
    // A letter or digit right behind means a longer word, not a MAC; the text then still gets its
    // chance as a dotted address.
    if (mac == 17 && !std::isalnum(byte(at + mac))) return mac;
    std::size_t end = at;
    for (int octet = 0; octet < 4; ++octet) {
        const std::size_t start = end;
        while (std::isdigit(byte(end)) && end - start < 3) ++end;
        if (end == start || std::isdigit(byte(end))) return 0;
        // A dot and a digit after the fourth group make it a longer dotted number, such as
        // "1.2.3.4.5", which is refused. A dot that merely ends the sentence, as in "10.0.0.5.",
        // is allowed and not counted.
        if (octet == 3) return byte(end) == '.' && std::isdigit(byte(end + 1)) ? 0 : end - at;
        if (byte(end) != '.') return 0;
        ++end;
    }
    return 0;
}

// An SVG chart's frame: a value axis from 0 to `top` with its grid, `width` by `height`.
struct Frame {
    // These defaults leave a plot area of 828 by 200. A section that needs other values sets them
    // before its first call of Open or Y, or the grid and the shapes would not match.
    double width = 900, height = 260, left = 56, right = 16, top = 16, bottom = 44;
    double maxValue = 1;

    double X0() const { return left; }
    double PlotWidth() const { return width - left - right; }
    // SVG's y grows downwards, so a value of 0 lands on the lower edge and maxValue on the upper:
    // 216 and 16 with the default sizes. The tiny floor keeps a maximum of 0 from dividing by
    // zero.
    double Y(double value) const {
        return top + (height - top - bottom) * (1 - value / std::max(maxValue, 1e-9));
    }
    // Leaves the svg element open: the caller appends its own shapes and must close it. The five
    // grid lines stand at quarters of maxValue, and below a maximum of 10 their labels get a
    // decimal because the quarters are mostly fractions.
    std::string Open(const std::string& label) const {
        std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"" +
                          Escaped(label) + "\" viewBox=\"0 0 " + Number(width) + " " +
                          Number(height) + "\" width=\"" + Number(width) + "\" height=\"" +
                          Number(height) + "\">";
        for (int i = 0; i <= 4; ++i) {
            const double value = maxValue * i / 4;
            svg += "<line x1=\"" + Number(left) + "\" x2=\"" + Number(width - right) + "\" y1=\"" +
                   Number(Y(value), 1) + "\" y2=\"" + Number(Y(value), 1) +
                   "\" stroke=\"#ddd\"/><text x=\"" + Number(left - 6) + "\" y=\"" +
                   Number(Y(value) + 4, 1) + "\" text-anchor=\"end\">" +
                   Number(value, maxValue < 10 ? 1 : 0) + "</text>";
        }
        return svg;
    }
};

// Names are escaped but colours go in as they are, so a caller may pass only constants as colours.
std::string Legend(const std::vector<std::pair<std::string, const char*>>& entries) {
    std::string html = "<p class=\"legend\">";
    for (const auto& [name, colour] : entries) {
        html += "<span><i style=\"background:" + std::string(colour) + "\"></i>" + Escaped(name) +
                "</span>";
    }
    return html + "</p>";
}

std::string YieldSection(const ReportData& data) {
    std::string html = "<section><h2>Yield per day</h2>";
    if (data.days.empty()) return html + "<p>No units in this period.</p></section>";
    Frame frame;
    frame.maxValue = 100;
    html += frame.Open("First-pass and final yield per day, in per cent");
    // The points are spread evenly over the days that have runs, so a date without any takes no
    // room. Three days give a step of 414 and x at 56, 470 and 884. A single day has no interval
    // to divide by and sits on the left edge.
    const double step = data.days.size() > 1 ? frame.PlotWidth() / (data.days.size() - 1) : 0;
    // `value` picks the count to draw, so both lines share one scaling. The map's keys are ISO
    // dates, whose text order is also their order in time, which makes the line run from left to
    // right.
    const auto series = [&](auto value, const char* colour) {
        std::string points;
        std::string dots;
        int i = 0;
        for (const auto& [date, day] : data.days) {
            const double x = frame.X0() + step * i++;
            const double y = frame.Y(day.units ? 100.0 * value(day) / day.units : 0);
            points += Number(x, 1) + "," + Number(y, 1) + " ";
            // Beyond 62 days the line stands alone: its points are then less than 14 units apart,
            // and every dot would add an element per day and line to the page.
            if (data.days.size() <= 62) {
                dots += "<circle cx=\"" + Number(x, 1) + "\" cy=\"" + Number(y, 1) +
                        "\" r=\"3\" fill=\"" + colour + "\"/>";
            }
        }
        return "<polyline fill=\"none\" stroke-width=\"2\" stroke=\"" + std::string(colour) +
               "\" points=\"" + points + "\"/>" + dots;
    };
    html += series([](const DayYield& d) { return d.firstPass; }, kColours[0]);
    html += series([](const DayYield& d) { return d.finalPass; }, kColours[2]);
    // Only the first and the last date are labelled. Both exist because an empty map has already
    // returned above.
    html += "<text x=\"" + Number(frame.X0()) + "\" y=\"" + Number(frame.height - 20) + "\">" +
            Escaped(data.days.begin()->first) + "</text><text x=\"" +
            Number(frame.width - frame.right) + "\" y=\"" + Number(frame.height - 20) +
            "\" text-anchor=\"end\">" + Escaped(data.days.rbegin()->first) + "</text></svg>";
    html += Legend({{"first-pass yield", kColours[0]}, {"final yield", kColours[2]}});
    if (data.withoutMac > 0) {
        html += "<p>" + std::to_string(data.withoutMac) +
                (data.withoutMac == 1 ? " run" : " runs") +
                " without a MAC (the module's MAC was never read): each counts as a unit of its "
                "own that did not pass, as no run can be told to be of one module.</p>";
    }
    html +=
        "<table><tr><th>Day</th><th>Units</th><th>First-pass yield</th><th>Final "
        "yield</th><th>Runs without a MAC</th></tr>";
    for (const auto& [date, day] : data.days) {
        html += "<tr><td>" + Escaped(date) + "</td><td>" + std::to_string(day.units) + "</td><td>" +
                Percent(day.firstPass, day.units) + "</td><td>" +
                Percent(day.finalPass, day.units) + "</td><td>" + std::to_string(day.withoutMac) +
                "</td></tr>";
    }
    return html + "</table></section>";
}

std::string HourlySection(const ReportData& data) {
    std::string html = "<section><h2>Units per hour per station</h2>";
    if (data.hourly.empty()) return html + "<p>No units in this period.</p></section>";
    // The days that have runs in the period, at least 1 so that it can be a divisor. Every station
    // is divided by the same number, also one that stood idle on some of those days. Being a
    // double it keeps the fraction: 30 over 4 days is 7.5.
    const double days = std::max<std::size_t>(data.days.size(), 1);
    Frame frame;
    // maxValue starts at 1 and only grows, so the axis of a sparse period still reaches 1. It has
    // to be final before Open draws the grid.
    for (const auto& [station, hours] : data.hourly) {
        for (const int count : hours) frame.maxValue = std::max(frame.maxValue, count / days);
    }
    html += frame.Open("Units per hour of the day per station, averaged over the days");
    const double slot = frame.PlotWidth() / 24;
    // An hour's slot is 34.5 units wide; 2 units stay clear on each side and the stations share
    // the other 30.5, which is 15.25 each for two of them.
    const double bar = (slot - 4) / data.hourly.size();
    std::vector<std::pair<std::string, const char*>> legend;
    std::size_t s = 0;
    for (const auto& [station, hours] : data.hourly) {
        // The palette has eight colours, so a ninth station starts again with the first. The
        // legend takes the same pointer and so matches the bars.
        const char* colour = kColours[s % kColours.size()];
        legend.emplace_back(station, colour);
        for (int h = 0; h < 24; ++h) {
            const double value = hours[h] / days;
            if (value <= 0) continue;
            html += "<rect x=\"" + Number(frame.X0() + slot * h + 2 + bar * s, 1) + "\" y=\"" +
                    Number(frame.Y(value), 1) + "\" width=\"" + Number(bar, 1) + "\" height=\"" +
                    Number(frame.Y(0) - frame.Y(value), 1) + "\" fill=\"" + colour + "\"><title>" +
                    Escaped(station) + " " + std::to_string(h) + ":00 " + Number(value, 1) +
                    "</title></rect>";
        }
        ++s;
    }
    // Every second hour is labelled, with the half slot added to centre the number under its hour.
    for (int h = 0; h < 24; h += 2) {
        html += "<text x=\"" + Number(frame.X0() + slot * (h + 0.5), 1) + "\" y=\"" +
                Number(frame.height - 26) + "\" text-anchor=\"middle\">" + std::to_string(h) +
                "</text>";
    }
    html += "<text x=\"" + Number(frame.X0() + frame.PlotWidth() / 2) + "\" y=\"" +
            Number(frame.height - 6) + "\" text-anchor=\"middle\">hour of the day</text></svg>";
    html += Legend(legend);
    html +=
        "<table><tr><th>Station</th><th>Units</th><th>Busiest hour</th><th>Units per hour "
        "then</th></tr>";
    for (const auto& [station, hours] : data.hourly) {
        // max_element returns the first of equal maxima, so a tie shows the earliest hour.
        const auto busiest = std::max_element(hours.begin(), hours.end());
        int total = 0;
        for (const int count : hours) total += count;
        html += "<tr><td>" + Escaped(station) + "</td><td>" + std::to_string(total) + "</td><td>" +
                std::to_string(busiest - hours.begin()) + ":00</td><td>" +
                Number(*busiest / days, 1) + "</td></tr>";
    }
    return html + "</table></section>";
}

std::string ParetoSection(const ReportData& data) {
    std::string html = "<section><h2>Failures by step and reason</h2>";
    if (data.failures.empty()) return html + "<p>No failures in this period.</p></section>";
    std::vector<std::pair<int, std::pair<std::string, std::string>>> sorted;
    int total = 0;
    for (const auto& [cause, count] : data.failures) {
        sorted.emplace_back(count, cause);
        total += count;
    }
    // Equal counts are ordered by step and reason, so the same data always gives the same page.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
    });
    // With more causes than this the first 11 stay and the others are summed into a twelfth entry:
    // of 20 causes, the last 9 are put together. `total` was taken before, and no failure is
    // dropped, so the cumulative share still ends at 100%.
    constexpr std::size_t kShown = 12;
    if (sorted.size() > kShown) {
        int rest = 0;
        for (std::size_t i = kShown - 1; i < sorted.size(); ++i) rest += sorted[i].first;
        sorted.resize(kShown - 1);
        sorted.emplace_back(rest,
                            std::pair<std::string, std::string>{"other", "every other cause"});
    }
    Frame frame;
    // Height and lower margin both exceed Frame's defaults by 40, so the plot keeps its height of
    // 200 and the extra room lies below the axis.
    frame.height = 300;
    frame.bottom = 84;
    frame.maxValue = sorted.front().first;
    html += frame.Open(
        "Failures by step and reason, most frequent first, with the cumulative "
        "share");
    const double slot = frame.PlotWidth() / sorted.size();
    std::string cumulative;
    int running = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const auto& [count, cause] = sorted[i];
        running += count;
        const double x = frame.X0() + slot * i;
        // The cap keeps a few causes from turning into huge blocks. One cause has a slot of 828
        // and a centred bar of 90; twelve have slots of 69 and bars of 61.
        const double barWidth = std::min(slot - 8, 90.0);
        html += "<rect x=\"" + Number(x + (slot - barWidth) / 2, 1) + "\" y=\"" +
                Number(frame.Y(count), 1) + "\" width=\"" + Number(barWidth, 1) + "\" height=\"" +
                Number(frame.Y(0) - frame.Y(count), 1) + "\" fill=\"" + kColours[3] + "\"><title>" +
                Escaped(cause.first + ": " + cause.second) + " " + std::to_string(count) +
                "</title></rect><text x=\"" + Number(x + slot / 2, 1) + "\" y=\"" +
                Number(frame.Y(0) + 16, 1) + "\" text-anchor=\"middle\">" + Escaped(cause.first) +
                "</text>";
        // The share has a scale of its own, from 0 on the lower edge to 1 on the upper, apart from
        // the axis of counts. 30 of 40 failures give 0.75 and a y of 66. The cast is needed, as
        // dividing the integers would give 0 until the last bar.
        const double share = static_cast<double>(running) / total;
        cumulative += Number(x + slot / 2, 1) + "," +
                      Number(frame.top + (frame.Y(0) - frame.top) * (1 - share), 1) + " ";
    }
    html += "<polyline fill=\"none\" stroke=\"" + std::string(kColours[0]) +
            "\" stroke-width=\"2\" points=\"" + cumulative + "\"/></svg>";
    html += Legend({{"failures", kColours[3]}, {"cumulative share (0 to 100%)", kColours[0]}});
    html +=
        "<table><tr><th>Step</th><th>Reason</th><th>Failures</th><th>Share</th><th>"
        "Cumulative</th></tr>";
    // Starts over because the chart's loop has already run it up to the total.
    running = 0;
    for (const auto& [count, cause] : sorted) {
        running += count;
        html += "<tr><td>" + Escaped(cause.first) + "</td><td>" + Escaped(cause.second) +
                "</td><td>" + std::to_string(count) + "</td><td>" + Percent(count, total) +
                "</td><td>" + Percent(running, total) + "</td></tr>";
    }
    return html + "</table></section>";
}

std::string FirmwareSection(const ReportData& data) {
    std::string html = "<section><h2>Firmware versions seen</h2>";
    if (data.firmware.empty()) return html + "<p>No version read in this period.</p></section>";
    html += "<table><tr><th>Version</th><th>Runs</th><th>First seen</th><th>Last seen</th></tr>";
    // The map orders versions as text, so "1.10" comes before "1.9". Sixteen characters of an ISO
    // time such as "2024-05-02T14:30" end at the minute.
    for (const auto& [version, seen] : data.firmware) {
        html += "<tr><td>" + Escaped(version) + "</td><td>" + std::to_string(seen.runs) +
                "</td><td>" + Escaped(IsoTime(seen.first).substr(0, 16)) + "</td><td>" +
                Escaped(IsoTime(seen.last).substr(0, 16)) + "</td></tr>";
    }
    return html + "</table></section>";
}

// Builds the rows first, because passedOn holds every MAC that passed and only the rows tell
// whether one of them has two fixtures. The fixtures are a set, so repeated passes on one port
// count once. Only passes inside the chosen period are known here.
std::string SharedMacSection(const ReportData& data) {
    std::string rows;
    for (const auto& [mac, fixtures] : data.passedOn) {
        if (fixtures.size() < 2) continue;
        std::string where;
        for (const std::string& fixture : fixtures) where += (where.empty() ? "" : ", ") + fixture;
        rows += "<tr><td>" + Escaped(mac) + "</td><td>" + Escaped(where) + "</td></tr>";
    }
    std::string html = "<section><h2>MACs that passed on more than one port</h2>";
    if (rows.empty()) return html + "<p>None: no MAC passed on two fixtures.</p></section>";
    return html +
           "<p>Modules flashed from one image share a MAC, and with it one address, when they "
           "are tested one after the other: each MAC below is one or more clones.</p>"
           "<table><tr><th>MAC</th><th>Passed on</th></tr>" +
           rows + "</table></section>";
}

std::string PoolSection(const ReportData& data) {
    std::string html = "<section><h2>Address pools</h2>";
    if (data.pools.empty()) return html + "<p>No address handed out from a pool.</p></section>";
    const double width = 900;
    const double rowHeight = 28;
    html +=
        "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"Use of each "
        "address pool\" viewBox=\"0 0 " +
        Number(width) + " " + Number(rowHeight * data.pools.size() + 8) + "\" width=\"" +
        Number(width) + "\" height=\"" + Number(rowHeight * data.pools.size() + 8) + "\">";
    // Text fills the first 260 units and the bar the other 640. Every range gets the full length
    // whatever its size, so the bars compare shares, not numbers of addresses.
    const double left = 260;
    for (std::size_t i = 0; i < data.pools.size(); ++i) {
        const PoolRange& pool = data.pools[i];
        const double total = pool.confirmed + pool.held + pool.free;
        const double y = 4 + rowHeight * i;
        html += "<text x=\"0\" y=\"" + Number(y + 17) + "\">" +
                Escaped(records::DottedQuad(pool.first) + " - " + records::DottedQuad(pool.last)) +
                "</text>";
        double x = left;
        const std::pair<int, const char*> parts[] = {
            {pool.confirmed, kColours[0]}, {pool.held, kColours[1]}, {pool.free, "#ccc"}};
        // The parts are laid end to end, each starting where the one before stopped. With 50
        // confirmed, 10 held and 196 free the widths are 125, 25 and 490, together 640. The lower
        // bound of 1 keeps an empty range from dividing by zero.
        for (const auto& [count, colour] : parts) {
            const double w = (width - left) * count / std::max(total, 1.0);
            html += "<rect x=\"" + Number(x, 1) + "\" y=\"" + Number(y) + "\" width=\"" +
                    Number(w, 1) + "\" height=\"" + Number(rowHeight - 8) + "\" fill=\"" + colour +
                    "\"/>";
            x += w;
        }
    }
    html += "</svg>";
    html += Legend(
        {{"given for good", kColours[0]}, {"held for a unit", kColours[1]}, {"free", "#ccc"}});
    html +=
        "<table><tr><th>Addresses</th><th>Given for good</th><th>Held</th><th>Free</th><th>"
        "In use</th></tr>";
    for (const PoolRange& pool : data.pools) {
        // Held addresses count as in use along with the confirmed ones, since neither can be
        // handed to another unit as free.
        const int total = pool.confirmed + pool.held + pool.free;
        html += "<tr><td>" +
                Escaped(records::DottedQuad(pool.first) + " - " + records::DottedQuad(pool.last)) +
                "</td><td>" + std::to_string(pool.confirmed) + "</td><td>" +
                std::to_string(pool.held) + "</td><td>" + std::to_string(pool.free) + "</td><td>" +
                Percent(pool.confirmed + pool.held, total) + "</td></tr>";
    }
    return html + "</table></section>";
}

// Goes into the page unescaped, so it must stay a constant. The size set for svg text is also what
// the charts' fixed label offsets have to fit.
constexpr const char* kStyle = R"(
body { font: 14px/1.4 "Liberation Sans", Arial, sans-serif; margin: 24px; color: #222; }
h1 { font-size: 22px; margin: 0 0 4px; } h2 { font-size: 17px; margin: 28px 0 8px; }
.summary span { display: inline-block; margin-right: 24px; font-size: 16px; }
.summary b { font-size: 20px; }
table { border-collapse: collapse; margin-top: 8px; }
th, td { border: 1px solid #ccc; padding: 3px 10px; text-align: left; }
td:nth-child(n+2) { text-align: right; } th { background: #f2f2f2; }
svg { display: block; max-width: 100%; height: auto; } svg text { font-size: 11px; }
.legend span { margin-right: 18px; } .legend i { display: inline-block; width: 12px;
  height: 12px; margin-right: 5px; vertical-align: -1px; }
)";

}  // namespace

std::string ReasonGroup(std::string_view reason) {
    std::string group;
    for (std::size_t i = 0; i < reason.size();) {
        if (reason[i] == '"') {
            // A quote without a partner is copied like any other character, and the text behind it
            // is still searched for values.
            const std::size_t close = reason.find('"', i + 1);
            if (close != std::string_view::npos) {
                group += '"';
                group += kEllipsis;
                group += '"';
                i = close + 1;
                continue;
            }
        }
        // ValueAt looks at the character before `i` in the original text, so after a refused match
        // the scan cannot pick up a value from the middle of the same number.
        if (const std::size_t length = ValueAt(reason, i); length > 0) {
            group += kEllipsis;
            i += length;
            continue;
        }
        group += reason[i++];
    }
    return group;
}

// Adds to what `data` already holds, so it needs a fresh one. If reading the runs fails, the
// reason is returned with `data` partly filled and the addresses are not read.
std::string CollectReport(records::RecordArchive& archive, const records::RunFilter& period,
                          ReportData& data) {
    std::string currentDay;
    DayUnits dayUnits;
    const records::StoreStatus read =
        archive.ForEachRun(period, [&](const records::StoredRun& run) {
            const records::UnitRecord& unit = run.unit;
            const tm local = LocalFields(unit.started);
            const std::string day = DateOf(local);
            // A change of date means the day before is complete, so its units can be added up and
            // dropped: only one day's units are in memory at a time. This holds only while the
            // runs arrive in order of time.
            if (day != currentDay) {
                if (!currentDay.empty()) dayUnits.Flush(data.days[currentDay]);
                currentDay = day;
            }
            dayUnits.Add(run);
            ++data.runs;
            data.withoutMac += unit.mac ? 0 : 1;
            data.passed += unit.verdict == records::Verdict::Pass ? 1 : 0;
            data.failed += unit.verdict == records::Verdict::Fail ? 1 : 0;
            data.aborted += unit.verdict == records::Verdict::Aborted ? 1 : 0;
            auto [hours, added] = data.hourly.try_emplace(unit.station);
            if (added) hours->second.fill(0);
            ++hours->second[local.tm_hour];
            if (unit.verdict == records::Verdict::Fail) {
                // A missing step or reason still gets a key, so the failures add up to
                // data.failed. Aborted runs are not entered here.
                ++data.failures[{run.failedStep.value_or("(none)"),
                                 ReasonGroup(unit.reason.value_or(""))}];
            }
            if (unit.verdict == records::Verdict::Pass && unit.mac) {
                data.passedOn[*unit.mac].insert(unit.station + " " +
                                                unit.port.value_or(unit.device));
            }
            if (run.firmware) {
                auto [seen, isNew] = data.firmware.try_emplace(*run.firmware);
                // Newest first, the first run seen with a version is its last use, while `first`
                // is overwritten until the oldest run has set it.
                if (isNew) seen->second.last = unit.started;
                seen->second.first = unit.started;
                ++seen->second.runs;
            }
        });
    // No later date follows the last day to trigger its flush. currentDay is still empty if there
    // was no run, and then no day is created.
    if (!currentDay.empty()) dayUnits.Flush(data.days[currentDay]);
    if (!read.Done()) return read.text;
    return archive
        .ForEachAddress([&](const records::StoredAddress& address) {
            const bool extends =
                !data.pools.empty() && records::AddressNumber(address.ip) ==
                                           records::AddressNumber(data.pools.back().last) + 1;
            if (!extends) data.pools.push_back(PoolRange{address.ip, address.ip});
            PoolRange& pool = data.pools.back();
            pool.last = address.ip;
            // The MAC decides first: without one the address is free, whatever its confirmed flag
            // says.
            if (!address.mac) {
                ++pool.free;
            } else if (address.confirmed) {
                ++pool.confirmed;
            } else {
                ++pool.held;
            }
        })
        .text;
}

std::string ReportHtml(const ReportData& data) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>Test records: " +
        Escaped(data.period) + "</title><style>" + kStyle + "</style></head><body>";
    html += "<h1>Test records: " + Escaped(data.period) + "</h1><p>From " + Escaped(data.store) +
            "</p>";
    // The yields in the summary come from the added counts, not from the mean of the daily
    // percentages: 90 of 100 and 1 of 2 make 89.2%. A module tested on two days is a unit on each
    // of them.
    int units = 0, firstPass = 0, finalPass = 0;
    for (const auto& [date, day] : data.days) {
        units += day.units;
        firstPass += day.firstPass;
        finalPass += day.finalPass;
    }
    html += "<p class=\"summary\"><span>Runs <b>" + std::to_string(data.runs) +
            "</b></span><span>Passed <b>" + std::to_string(data.passed) +
            "</b></span><span>Failed <b>" + std::to_string(data.failed) +
            "</b></span><span>Aborted <b>" + std::to_string(data.aborted) +
            "</b></span><span>First-pass yield <b>" + Percent(firstPass, units) +
            "</b></span><span>Final yield <b>" + Percent(finalPass, units) +
            "</b></span><span>Runs without a MAC <b>" + std::to_string(data.withoutMac) +
            "</b></span></p>";
    html += YieldSection(data) + HourlySection(data) + ParetoSection(data) + FirmwareSection(data) +
            SharedMacSection(data) + PoolSection(data);
    return html + "</body></html>\n";
}

}  // namespace zelk::station
