#include "station/CsvRows.h"

#include <algorithm>

namespace zelk::station {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Reads a file's cells one by one, counting its lines.
class CsvCursor {
  public:
    CsvCursor(std::string_view text, char separator) : text_(text), separator_(separator) {}

    bool AtEnd() const { return at_ == text_.size(); }
    std::size_t Line() const { return line_; }

    // Reads the cell that starts here into `cell` and stops at what ends it. Returns false with
    // `problem` set when the cell is a broken quoted one.
    bool ReadCell(std::string& cell, CsvProblem& problem) {
        std::size_t start = at_;
        while (start < text_.size() && IsBlank(text_[start])) ++start;
        if (start < text_.size() && text_[start] == '"') {
            at_ = start + 1;
            return ReadQuoted(cell, problem);
        }
        while (!AtEnd() && text_[at_] != separator_ && !AtLineEnd()) cell += text_[at_++];
        return true;
    }

    // After a cell: true when a separator follows (and steps over it), false at the end of a row
    // (stepping over its line break).
    bool NextCellInRow() {
        if (AtEnd()) return false;
        if (text_[at_] == separator_) {
            ++at_;
            return true;
        }
        if (text_[at_] == '\r') ++at_;
        if (!AtEnd()) ++at_;  // the line feed
        ++line_;
        return false;
    }

  private:
    bool AtLineEnd() const {
        return text_[at_] == '\n' ||
               (text_[at_] == '\r' && (at_ + 1 == text_.size() || text_[at_ + 1] == '\n'));
    }

    bool ReadQuoted(std::string& cell, CsvProblem& problem) {
        const std::size_t opened = line_;
        for (;;) {
            if (AtEnd()) {
                problem = {opened, "a quoted cell is never closed"};
                return false;
            }
            const char c = text_[at_++];
            if (c == '"') {
                if (AtEnd() || text_[at_] != '"') break;
                ++at_;  // a doubled quote stands for one
            }
            if (c == '\n') ++line_;
            cell += c;
        }
        while (!AtEnd() && IsBlank(text_[at_])) ++at_;
        if (!AtEnd() && text_[at_] != separator_ && !AtLineEnd()) {
            problem = {line_, "text after the closing quote of a quoted cell"};
            return false;
        }
        return true;
    }

    std::string_view text_;
    char separator_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

}  // namespace

bool CsvRow::Blank() const {
    return std::all_of(cells.begin(), cells.end(), [](const std::string& cell) {
        return std::all_of(cell.begin(), cell.end(), IsBlank);
    });
}

std::string_view WithoutByteOrderMark(std::string_view text) {
    return text.substr(0, kByteOrderMark.size()) == kByteOrderMark
               ? text.substr(kByteOrderMark.size())
               : text;
}

char SeparatorOf(std::string_view text) {
    std::size_t commas = 0;
    std::size_t semicolons = 0;
    bool content = false;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            content = true;
        } else if (quoted) {
            continue;
        } else if (c == ',') {
            ++commas;
        } else if (c == ';') {
            ++semicolons;
        } else if (c == '\n') {
            if (content) break;
            commas = semicolons = 0;
        } else if (!IsBlank(c) && c != '\r') {
            content = true;
        }
    }
    return semicolons > commas ? ';' : ',';
}

std::optional<std::vector<CsvRow>> ReadCsvRows(std::string_view text, char separator,
                                               CsvProblem& problem) {
    std::vector<CsvRow> rows;
    CsvCursor cursor(text, separator);
    while (!cursor.AtEnd()) {
        CsvRow row{cursor.Line(), {}};
        bool more = true;
        while (more) {
            std::string cell;
            if (!cursor.ReadCell(cell, problem)) return std::nullopt;
            row.cells.push_back(std::move(cell));
            more = cursor.NextCellInRow();
            // A separator that ends the file leaves one empty cell after it.
            if (more && cursor.AtEnd()) row.cells.emplace_back();
            more = more && !cursor.AtEnd();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace zelk::station
