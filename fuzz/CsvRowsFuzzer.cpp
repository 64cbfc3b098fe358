// Arbitrary bytes as a unit list, through the reader of a spreadsheet's CSV. The first byte picks
// the separator; the rest is the file. Beyond what the sanitizers catch: every row starts on a
// later line than the one before, and the rows written back with every cell quoted read back as
// the same cells on the lines their line breaks put them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "station/CsvRows.h"

namespace {

using namespace zelk::station;

void Require(bool holds) {
    if (!holds) std::abort();
}

std::string CsvQuoted(const std::string& cell) {
    std::string quoted = "\"";
    for (const char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char separator = data[0] % 2 == 0 ? ',' : ';';
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    (void)SeparatorOf(text);
    CsvProblem problem;
    const auto rows = ReadCsvRows(WithoutByteOrderMark(text), separator, problem);
    if (!rows) {
        Require(problem.line >= 1 && !problem.what.empty());
        return 0;
    }
    std::string written;
    std::vector<std::size_t> lines;
    std::size_t line = 1;
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const CsvRow& row = (*rows)[i];
        Require(!row.cells.empty());
        Require(i == 0 ? row.line >= 1 : row.line > (*rows)[i - 1].line);
        lines.push_back(line);
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            written +=
                (c > 0 ? std::string(1, separator) : std::string()) + CsvQuoted(row.cells[c]);
            for (const char ch : row.cells[c]) line += ch == '\n' ? 1 : 0;
        }
        written += "\r\n";
        ++line;
    }
    const auto again = ReadCsvRows(written, separator, problem);
    Require(again.has_value() && again->size() == rows->size());
    for (std::size_t i = 0; i < rows->size(); ++i) {
        Require((*again)[i].cells == (*rows)[i].cells);
        Require((*again)[i].line == lines[i]);
    }
    return 0;
}
