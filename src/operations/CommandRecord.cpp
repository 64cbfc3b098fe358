/*
 * Completes a command's record and reads the report values back out of it. NoteOutcome adds the
 * operation, result, passed-over frames and duration once the command has run; ValuesOf then works
 * from the record alone, parsing the logged text lines rather than raw bytes. It must come second,
 * since the choice of fields and of the reply depends on what NoteOutcome stored.
 */
#include "operations/CommandRecord.h"

#include <cstdio>

#include "protocol/Frame.h"
#include "protocol/Result.h"

namespace zelk {
namespace {

// A result memo line's value: what follows "* LABEL: ", or the line without its "* ".
std::string ValueOf(const std::string& line) {
    // The first ": " ends the label, so a value that itself contains ": " stays whole.
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) return line.substr(colon + 2);
    return line.rfind("* ", 0) == 0 ? line.substr(2) : line;
}

// The hexadecimal part of a log line, without the Tx label and the closing blank.
std::string HexOf(const std::string& line) {
    // A line without ">> " is taken whole, which lets Rx lines without a label pass through here
    // too.
    const std::size_t label = line.find(">> ");
    std::string hex = label == std::string::npos ? line : line.substr(label + 3);
    while (!hex.empty() && hex.back() == ' ') hex.pop_back();
    return hex;
}

using FieldList = std::vector<std::pair<std::string, std::string>>;

FieldList FieldsOf(const CommandRecord& record) {
    FieldList fields;
    const auto& lines = record.resultLines;
    if (KindOfResult(record.result) == ResultKind::Ok) {
        switch (record.operation) {
            case Operation::VersionCheck:
                if (lines.size() >= 2) {
                    fields.emplace_back("model", ValueOf(lines[0]));
                    fields.emplace_back("version", ValueOf(lines[1]));
                }
                break;
            case Operation::BicModeCheck:
                if (!lines.empty()) fields.emplace_back("bic", ValueOf(lines[0]));
                break;
            case Operation::XByYCheck:
                if (!lines.empty()) fields.emplace_back("xy", ValueOf(lines[0]));
                break;
            default:
                break;
        }
    }
    // Not tied to the result: these are set when the command wrote fields, whatever code it
    // returned.
    if (record.network) {
        for (std::size_t row = 0; row < kAddressRows.size(); ++row)
            fields.emplace_back(std::string(kAddressRows[row].field),
                                DottedRow(*record.network, row));
    }
    if (record.mac) fields.emplace_back("mac", ColonSeparatedMac(*record.mac));
    return fields;
}

// The frame taken as the reply: the Rx line logged after the passed-over ones, if any.
std::optional<std::string> ReplyOf(const CommandRecord& record) {
    // Passed-over frames are also in rxLines, so equal counts mean no reply came: two dropped and
    // two Rx lines give none, while a third Rx line is the reply.
    if (record.rxLines.size() <= record.dropped.size()) return std::nullopt;
    return HexOf(record.rxLines.back());
}

}  // namespace

void NoteOutcome(CommandRecord& record, Operation operation, int result,
                 const ModuleProtocol& protocol, std::uint64_t micros) {
    record.operation = operation;
    record.result = result;
    // Frames are appended, not replaced, so a record takes one outcome only; noting a second would
    // inflate the count ReplyOf compares with.
    for (const auto& frame : protocol.DroppedFrames()) {
        std::string hex = HexBytes(frame);
        hex.pop_back();  // the blank after the last byte
        record.dropped.push_back(std::move(hex));
    }
    record.micros = micros;
}

std::string DottedRow(const std::array<std::string, kOctetFieldCount>& octets, std::size_t row) {
    std::string text;
    // Row 1 joins octets 4 to 7; the point goes before each octet but the first.
    for (std::size_t i = 0; i < 4; ++i) text += (i ? "." : "") + octets[4 * row + i];
    return text;
}

std::string ColonSeparatedMac(const std::array<std::string, kMacFieldCount>& octets) {
    std::string text;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        char hex[4];
        // Decimal text "18" becomes "12". The mask keeps the value to two digits, so they and the
        // terminator fit the buffer.
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(std::stoi(octets[i]) & 0xFF));
        if (i != 0) text += ':';
        text += hex;
    }
    return text;
}

CommandValues ValuesOf(const CommandRecord& record) {
    CommandValues values;
    values.fields = FieldsOf(record);
    if (!record.txLines.empty()) values.tx = HexOf(record.txLines.front());
    values.rx = ReplyOf(record);
    return values;
}

}  // namespace zelk
