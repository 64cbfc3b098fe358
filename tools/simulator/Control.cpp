/*
 * Turns text lines into simulator settings and settings back into text. ApplySetting splits a line
 * with Words, picks a branch by the first word and the number of arguments, and checks each value
 * before it is used; fault lines go on to ApplyFault. It edits a copy and stores that at the end,
 * so a refused line leaves the caller's settings as they were. DescribeSettings and
 * DescribeNetwork only read what they are given.
 */
#include "Control.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <vector>

#include "protocol/Frame.h"

namespace zelk::sim {

namespace {

// Reads a whole decimal number from 0 to max. Reading into unsigned long first lets the range be
// checked before narrowing: for a byte, 255 passes and 256 gives nothing rather than wrapping to
// 0. A sign, a leading blank, trailing characters as in 12x, or an overflow also give nothing.
template <typename T>
std::optional<T> Number(std::string_view text, T max) {
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return static_cast<T>(value);
}

std::optional<std::uint8_t> Byte(std::string_view text) {
    return Number<std::uint8_t>(text, 255);
}

// Stores the reason and returns false, so that a caller can refuse in a single return statement.
bool Refuse(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

}  // namespace

// The words are views into the line, so the caller must keep its text alive while using them. A
// run of blanks separates only once, and a blank line gives no words.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(" \t\r\n", at)) != std::string_view::npos) {
        // The last word has no blank after it; the search then gives npos, which min brings back
        // to the line's length.
        const std::size_t end = std::min(line.find_first_of(" \t\r\n", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

const char* const kControlHelp =
    "control commands, one a line:\n"
    "  status                 show the settings and the network values\n"
    "  kind qrt|zelk          module kind\n"
    "  led-ms MS              how long the LED test takes before the reply (up to 600000)\n"
    "  paced on|off           bytes at the real speed of 115200 baud\n"
    "  version HEX16          the eight version bytes, e.g. 01000A0B00000001\n"
    "  model N                model code 0..255 (0 VRB-1120, 1 VRB-1130/1140, 2 VRB-1150)\n"
    "  bic N                  BIC mode flag 0..255\n"
    "  xy X Y                 X by Y, 0..255 each\n"
    "  mac MAC                the MAC address, 00:1A:2B:3C:4D:5E or 001A2B3C4D5E\n"
    "  fault none             healthy again: every fault cleared\n"
    "  fault silent           no reply at all\n"
    "  fault refuse           reply 02 15 00 17 03 (command refused)\n"
    "  fault check-error      reply 02 82 00 80 03 (module reports a bad check byte)\n"
    "  fault bad-check        the reply's check byte is wrong\n"
    "  fault short            the reply lacks its last data byte\n"
    "  fault cut N            only the first N bytes of the reply are sent\n"
    "  fault garbage HEX      these bytes come before the reply frame\n"
    "  fault trailing HEX     these bytes come after the reply frame\n"
    "  fault delay MS         the reply starts MS ms late\n"
    "  fault hangup           the line hangs up at the next command; the simulator ends\n"
    "  unplug                 the module vanishes: its line is closed and its link removed\n"
    "  replug                 it comes back on a new device, behind the same link\n"
    "  help                   this text\n"
    "  quit                   end the simulator\n";

bool ApplySetting(SimulatorSettings& settings, std::string_view line, std::string& error) {
    const std::vector<std::string_view> words = Words(line);
    if (words.empty()) return Refuse(error, "empty setting");
    const std::string_view word = words[0];
    const std::size_t args = words.size() - 1;
    // All changes go to this copy until the line is fully accepted.
    SimulatorSettings changed = settings;

    if (word == "fault") {
        // The first word is known to be fault and only blanks can precede it, so find lands on
        // that word. From " fault cut 4" the remainder " cut 4" goes to ApplyFault, which sets the
        // error text itself.
        const std::size_t at = line.find("fault") + 5;
        if (!ApplyFault(changed.faults, line.substr(at), error)) return false;
    } else if (word == "kind" && args == 1 && (words[1] == "qrt" || words[1] == "zelk")) {
        changed.kind = words[1] == "qrt" ? ModuleKind::Qrt : ModuleKind::Zelk;
    } else if (word == "led-ms" && args == 1 && Number<std::uint32_t>(words[1], 600000)) {
        changed.ledMs = *Number<std::uint32_t>(words[1], 600000);
    } else if (word == "paced" && args == 1 && (words[1] == "on" || words[1] == "off")) {
        changed.paced = words[1] == "on";
    } else if (word == "version" && args == 1 && words[1].size() == 16 && ParseHex(words[1])) {
        // The 16 characters hold no blanks, since Words split at them, so they make exactly eight
        // bytes, which is what the version array holds.
        const auto bytes = *ParseHex(words[1]);
        std::copy(bytes.begin(), bytes.end(), changed.values.version.begin());
    } else if (word == "model" && args == 1 && Byte(words[1])) {
        changed.values.model = *Byte(words[1]);
    } else if (word == "bic" && args == 1 && Byte(words[1])) {
        changed.values.bic = *Byte(words[1]);
    } else if (word == "mac" && args == 1 && ParseMac(words[1])) {
        changed.values.mac = *ParseMac(words[1]);
    } else if (word == "xy" && args == 2 && Byte(words[1]) && Byte(words[2])) {
        changed.values.x = *Byte(words[1]);
        changed.values.y = *Byte(words[2]);
    } else {
        // A known word with a wrong argument count or a value out of range also ends here, for
        // example "model 256" or "xy 4".
        return Refuse(error, "not understood: '" + std::string(line) + "' (try: help)");
    }
    settings = changed;
    return true;
}

// Each part between semicolons is a setting line of its own for ApplySetting, so the words here
// and there must change together.
std::string DescribeSettings(const SimulatorSettings& settings) {
    std::string version = HexBytes(settings.values.version);
    // The version must be a single word of 16 digits to be read back, so the blanks between bytes
    // go.
    std::erase(version, ' ');
    std::ostringstream text;
    // The int{} conversions make the stream print numbers; a std::uint8_t would be printed as a
    // character.
    text << "kind " << (settings.kind == ModuleKind::Qrt ? "qrt" : "zelk") << "; led-ms "
         << settings.ledMs << "; paced " << (settings.paced ? "on" : "off") << "; version "
         << version << "; model " << int{settings.values.model} << "; bic "
         << int{settings.values.bic} << "; xy " << int{settings.values.x} << ' '
         << int{settings.values.y} << "; mac " << FormatMac(settings.values.mac) << "; fault "
         << DescribeFaults(settings.faults);
    return text.str();
}

std::string DescribeNetwork(const NetworkOctets& network) {
    static constexpr const char* kNames[] = {"ip", "mask", "gateway", "dns0", "dns1"};
    std::ostringstream text;
    for (std::size_t row = 0; row < 5; ++row) {
        text << (row ? " " : "") << kNames[row] << ' ';
        // Each address takes four octets in the order of kNames: row 2, the gateway, reads octets
        // 8 to 11.
        for (std::size_t i = 0; i < 4; ++i) text << (i ? "." : "") << int{network[row * 4 + i]};
    }
    return text.str();
}

}  // namespace zelk::sim
