#pragma once

// The rows of a CSV file as spreadsheets write it (RFC 4180): quoted cells with doubled quotes,
// separators and line breaks inside them, CRLF or LF, ',' or ';' between the cells.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::station {

struct CsvRow {
    std::size_t line = 0;            // the line the row starts on, from 1
    std::vector<std::string> cells;  // unquoted; blanks around a cell are kept

    // Whether every cell is empty or blank: an empty line, or one of separators only.
    bool Blank() const;
};

struct CsvProblem {
    std::size_t line = 0;
    std::string what;
};

// `text` without a leading UTF-8 byte-order mark, if it has one.
std::string_view WithoutByteOrderMark(std::string_view text);

// The separator of the first line that is not blank: ';' when it has more semicolons than commas
// outside quoted cells, else ','.
char SeparatorOf(std::string_view text);

// Splits `text` into rows of cells separated by `separator`. Returns them, or nothing with
// `problem` set when a quoted cell is never closed or has text after its closing quote.
std::optional<std::vector<CsvRow>> ReadCsvRows(std::string_view text, char separator,
                                               CsvProblem& problem);

}  // namespace zelk::station
