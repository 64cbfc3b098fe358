// The console's input mode around the live table: QuickEdit off while it runs, and afterwards
// every bit as it was found. It needs a console on standard input: scripts/test-windows runs it
// on its own under script(1), which gives Wine's console a terminal.

#include <gtest/gtest.h>
#include <windows.h>

#include "Host.h"

namespace zelk::station {
namespace {

class ConsoleModeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        in_ = ::GetStdHandle(STD_INPUT_HANDLE);
        if (!::GetConsoleMode(in_, &found_)) GTEST_SKIP() << "standard input is no console";
    }
    void TearDown() override {
        if (found_ != 0) ::SetConsoleMode(in_, found_ | ENABLE_EXTENDED_FLAGS);
    }

    DWORD Mode() const {
        DWORD mode = 0;
        EXPECT_TRUE(::GetConsoleMode(in_, &mode));
        return mode;
    }

    HANDLE in_ = INVALID_HANDLE_VALUE;
    DWORD found_ = 0;
};

TEST_F(ConsoleModeTest, QuickEditIsOffWhileTheTableRunsAndAsFoundAfter) {
    for (const bool quickEdit : {true, false}) {
        SCOPED_TRACE(quickEdit ? "QuickEdit on before" : "QuickEdit off before");
        const DWORD before = (found_ | ENABLE_EXTENDED_FLAGS) & ~ENABLE_QUICK_EDIT_MODE;
        ASSERT_TRUE(::SetConsoleMode(in_, before | (quickEdit ? ENABLE_QUICK_EDIT_MODE : 0)));
        const DWORD set = Mode();
        {
            const QuickEditOff off;
            const DWORD during = Mode();
            EXPECT_EQ(during & ENABLE_QUICK_EDIT_MODE, 0u);
            // Only QuickEdit changes: line input, echo and the rest stay as the user had them.
            constexpr DWORD kOthers = ~DWORD{ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS};
            EXPECT_EQ(during & kOthers, set & kOthers);
        }
        EXPECT_EQ(Mode() & ~DWORD{ENABLE_EXTENDED_FLAGS}, set & ~DWORD{ENABLE_EXTENDED_FLAGS});
    }
}

}  // namespace
}  // namespace zelk::station
