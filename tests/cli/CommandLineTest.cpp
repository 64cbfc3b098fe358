// The command line's QRT rule is the operations table's: a command whose button the window serves
// only for a QRT module needs --qrt, whatever the table says of that button now.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "operations/Operations.h"

namespace zelk::cli {
namespace {

// Parses `words` after --port COM03 and --yes (and --qrt when asked); the usage error, if any.
std::string UsageError(const std::vector<std::string>& words, bool qrt) {
    std::vector<const char*> argv{"zelk-qrt-cli", "--port", "COM03", "--yes"};
    if (qrt) argv.push_back("--qrt");
    for (const std::string& word : words) argv.push_back(word.c_str());
    std::ostringstream out, err;
    int status = -1;
    const auto invocation =
        ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err, status);
    EXPECT_EQ(invocation.has_value(), status == kExitOk);
    return err.str();
}

// The command words of an operation, set-ip with its five addresses.
std::vector<std::string> WordsOf(Operation operation) {
    std::vector<std::string> words{std::string(WordOf(operation))};
    if (operation == Operation::SetTcpIp)
        words.insert(words.end(), {"10.0.0.2", "255.0.0.0", "10.0.0.1", "8.8.8.8", "0.0.0.0"});
    return words;
}

TEST(CommandLine, QrtOnlyCommandsFollowTheOperationsTable) {
    struct Row {
        std::vector<std::string> words;
        bool qrtOnly;
    };
    std::vector<Row> rows;
    for (const OperationInfo& info : SingleCommandOperations())
        rows.push_back({WordsOf(info.operation), info.qrtOnly});
    bool chainQrtOnly = false;
    for (const OperationInfo& stage : TestAllStages()) chainQrtOnly |= stage.qrtOnly;
    rows.push_back({{"all"}, chainQrtOnly});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.words.front());
        const std::string withoutQrt = UsageError(row.words, false);
        EXPECT_EQ(withoutQrt.find("is for a QRT module only: add --qrt") != std::string::npos,
                  row.qrtOnly)
            << withoutQrt;
        EXPECT_EQ(UsageError(row.words, true), "");
    }
}

}  // namespace
}  // namespace zelk::cli
