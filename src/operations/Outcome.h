#pragma once

// The outcome rule: how a result code becomes a message-bar text and, on failure, a dialog text.

#include <string_view>

namespace zelk {

// The texts that differ from one command (or Test ALL stage) to the next.
struct OutcomeTexts {
    std::string_view success;
    std::string_view nakDialog;
    std::string_view timeoutDialog;
};

struct Outcome {
    bool succeeded;               // ResultOk: the bar shows the success text and no dialog follows
    std::string_view barText;     // for ShowStatus, which puts it in capitals
    std::string_view dialogText;  // the information dialog's text; empty on success
};

// The outcome of `result` for a command with `texts`. Codes are compared as unsigned 8-bit
// values; every code outside the known ones reads "Error..." / "Unkonwn Error...".
Outcome DescribeOutcome(int result, const OutcomeTexts& texts);

}  // namespace zelk
