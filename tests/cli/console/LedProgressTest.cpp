// What the LED test's progress line leaves on the terminal.

#include "LedProgress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>

namespace zelk::cli {
namespace {

// The terminal: a file the progress line writes to, read back afterwards.
class LedProgressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = std::filesystem::temp_directory_path() /
                ("zelk-led-progress-" + std::to_string(std::random_device{}()) + ".txt");
        terminal = std::fopen(path_.string().c_str(), "wb");
        ASSERT_NE(terminal, nullptr);
    }
    void TearDown() override {
        if (terminal != nullptr) std::fclose(terminal);
        std::filesystem::remove(path_);
    }
    std::string Written() {
        std::fclose(std::exchange(terminal, nullptr));
        std::ifstream file(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    std::FILE* terminal = nullptr;

  private:
    std::filesystem::path path_;
};

// Drawn with "\r" and blanked out with spaces, with no escape sequence: a Windows console
// without VT processing would print one as text.
TEST_F(LedProgressTest, TheLineIsDrawnAndBlankedOutWithoutEscapeSequences) {
    LedProgress progress(terminal, true);
    progress.Start(10000);
    progress.Stop();
    const std::string written = Written();

    EXPECT_EQ(written.find('\x1b'), std::string::npos);
    ASSERT_EQ(written.rfind("\rLED test: waiting for the module [....................]", 0), 0u)
        << written;
    const std::string drawn = written.substr(1, written.find('\r', 1) - 1);
    EXPECT_EQ(written, "\r" + drawn + "\r" + std::string(drawn.size(), ' ') + "\r");
}

TEST_F(LedProgressTest, ADisabledLineWritesNothing) {
    LedProgress progress(terminal, false);
    progress.Start(10000);
    progress.Tick();
    progress.Stop();
    EXPECT_EQ(Written(), "");
}

}  // namespace
}  // namespace zelk::cli
