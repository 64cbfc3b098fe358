/*
 * Maps a result code to bar and dialog texts: the success text and the NAK and timeout dialogs
 * come from the command, the rest are fixed here.
 */
#include "operations/Outcome.h"

#include <cstdint>

#include "protocol/Result.h"

namespace zelk {

Outcome DescribeOutcome(int result, const OutcomeTexts& texts) {
    // Keeps the low eight bits, so -1 is compared as 255.
    switch (static_cast<std::uint8_t>(result)) {
        case ResultOk:
            return {true, texts.success, {}};
        case ResultNak:
            return {false, "Invalid Comand...", texts.nakDialog};
        case ResultTimeout:
            return {false, "Timed Out...", texts.timeoutDialog};
        case ResultChecksumError:
            return {false, "Check-Sum Error...", "Retry again..."};
        default:
            return {false, "Error...", "Unkonwn Error..."};
    }
}

}  // namespace zelk
