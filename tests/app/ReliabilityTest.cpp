// The window over a long run and through an adapter that vanishes: real buttons, offscreen,
// against the simulated module on a real pseudo-terminal.
//
// The window soak presses ZELK_WINDOW_SOAK_COMMANDS commands (default 300) under the simulator's
// fault mix and checks that no memo ever holds more than 1024 lines and that the resident set of
// the last thousand commands (or last half, when fewer) peaks within 1 % of the first thousand.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ModuleSimulator.h"
#include "TestSupport.h"
#include "WindowControls.h"
#include "app/MainForm.h"
#include "protocol/LogMemo.h"
#include "serial/Util.h"

namespace zelk::app::test {
namespace {

// The descriptors this process holds open.
long OpenDescriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The resident set of this process, in KiB.
long ResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

class WindowReliability : public ::testing::Test {
  protected:
    WindowReliability() {
        TestApplication();
        sim.OnCommand([this](const sim::CommandFrame&) {
            const std::lock_guard lock(commandMutex);
            ++commandsArrived;
            commandArrived.notify_all();
        });
    }
    ~WindowReliability() override {
        form.reset();
        CloseComPort();
        sim.Stop();
    }

    void Start(const sim::SimulatorSettings& settings) {
        sim.Update([&](sim::SimulatorSettings& s) { s = settings; });
        std::string error;
        ASSERT_TRUE(sim.Start(error)) << error;
        links.Link("COM1", sim.SlavePath());
        form = std::make_unique<TMainForm>(links.Lister(), &dialog);
        Control<QComboBox>("Comport_select")->setCurrentIndex(0);
        Control<QCheckBox>("chQRT")->click();
        Control<QRadioButton>("rbComOpen")->click();
        ASSERT_TRUE(Control<QRadioButton>("rbComOpen")->isChecked());
    }

    template <typename Widget = QWidget>
    Widget* Control(const char* name) const {
        return FindControl<Widget>(*form, QString::fromLatin1(name));
    }

    // Presses `button` and returns the dialog texts it brought up.
    QStringList Press(const char* button) {
        dialog.shown.clear();
        Control<QPushButton>(button)->click();
        QStringList texts;
        for (const ShownDialog& shown : dialog.shown) texts << shown.text;
        return texts;
    }

    // Waits until the module has received `count` command frames; false when they have not
    // arrived within `deadline`.
    bool AwaitCommands(int count, std::chrono::milliseconds deadline) {
        std::unique_lock lock(commandMutex);
        return commandArrived.wait_for(lock, deadline, [&] { return commandsArrived >= count; });
    }

    int LongestMemo() const {
        int lines = 0;
        for (const char* memo : {"oRead", "mRead", "tRead"})
            lines = std::max(lines, Control<QPlainTextEdit>(memo)->blockCount());
        return lines;
    }

    std::mutex commandMutex;
    std::condition_variable commandArrived;
    int commandsArrived = 0;
    sim::ModuleSimulator sim;
    PortLinks links;
    RecordingDialog dialog;
    std::unique_ptr<TMainForm> form;
};

// A command while the adapter is gone fails as a port error; once it is back behind the same
// name, the next command works in the same window, without choosing the port again.
TEST_F(WindowReliability, CommandsWorkAgainOnceTheModuleIsPluggedBackIn) {
    Start({});
    EXPECT_TRUE(Press("checkVersion").isEmpty());
    EXPECT_EQ(MessageBarText(*form), "CHECK THE VERSION...");

    sim.Unplug();
    links.Unlink("COM1");
    EXPECT_EQ(Press("checkVersion"), QStringList{"Unkonwn Error..."});
    EXPECT_EQ(MessageBarText(*form), "ERROR...");
    EXPECT_TRUE(Control<QRadioButton>("rbComOpen")->isChecked());

    std::string error;
    ASSERT_TRUE(sim.Replug(error)) << error;
    links.Link("COM1", sim.SlavePath());
    EXPECT_TRUE(Press("checkVersion").isEmpty());
    EXPECT_EQ(MessageBarText(*form), "CHECK THE VERSION...");
    EXPECT_TRUE(Press("getMAC").isEmpty());
}

// Unplugged in the middle of the LED test's wait: the command ends as a port error at once.
TEST_F(WindowReliability, UnpluggingDuringACommandEndsItAsAPortError) {
    sim::SimulatorSettings settings;
    settings.ledMs = 5000;
    Start(settings);
    // Unplugged once the module is busy with the LED test, while the window waits for it.
    std::thread unplug([this] {
        if (AwaitCommands(1, std::chrono::seconds(4))) {
            sim.Unplug();
        } else {
            ADD_FAILURE() << "the LED test never reached the module";
        }
    });
    EXPECT_EQ(Press("checkLED"), QStringList{"Unkonwn Error..."});
    unplug.join();
    EXPECT_EQ(MessageBarText(*form), "ERROR...");
}

TEST_F(WindowReliability, SoakKeepsMemosCappedAndMemoryFlat) {
    const char* wanted = std::getenv("ZELK_WINDOW_SOAK_COMMANDS");
    const long commands = wanted ? std::max(2L, std::atol(wanted)) : 300;
    sim::SimulatorSettings settings;
    settings.ledMs = 5;
    std::string error;
    // Every fault that answers in time: the soak is about memory, not about waiting.
    settings.mix = *sim::ParseFaultMix(
        "none=8,refuse=1,check-error=1,bad-check=1,short=1,overlong=1,garbage=1,trailing=1", error);
    settings.seed = 2026;
    Start(settings);

    const char* const buttons[] = {"checkVersion", "checkLED", "checkBIC",  "checkXY", "getIP",
                                   "setIP",        "getMAC",   "defaultIP", "endTEST", "checkALL"};
    std::vector<long> resident;  // after each command
    const long descriptors = OpenDescriptors();
    int longest = 0;
    for (long sent = 0, i = 0; sent < commands; ++i) {
        const char* button = buttons[i % std::size(buttons)];
        if (i % 100 == 50) Control<QRadioButton>(i % 200 == 50 ? "Port1" : "Port0")->click();
        Press(button);
        // Back to the event loop between presses, as the program is: the widgets' posted events
        // (layout, repaint) are handled there, and would pile up if it never ran.
        QCoreApplication::processEvents();
        const long frames = std::string(button) == "checkALL" ? 4 : 1;
        sent += frames;
        longest = std::max(longest, LongestMemo());
        for (long f = 0; f < frames; ++f) resident.push_back(ResidentKib());
    }
    const std::size_t window = std::min<std::size_t>(1000, resident.size() / 2);
    const long first = *std::max_element(resident.begin(), resident.begin() + window);
    const long last = *std::max_element(resident.end() - window, resident.end());
    RecordProperty("commands", static_cast<int>(resident.size()));
    RecordProperty("first_peak_kib", static_cast<int>(first));
    RecordProperty("last_peak_kib", static_cast<int>(last));
    for (std::size_t at = 0; at < resident.size(); at += 500)
        std::cout << "after " << at + 1 << " commands: " << resident[at] << " KiB\n";
    std::cout << "window soak: " << resident.size() << " commands, longest memo " << longest
              << " lines, peak RSS first " << window << ": " << first << " KiB, last " << window
              << ": " << last << " KiB\n";
    EXPECT_LE(longest, static_cast<int>(kMemoLineLimit));
    // The port stays open after a command, as in the window; nothing else may be left open.
    EXPECT_LE(OpenDescriptors(), descriptors + 1);
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed memory in quarantine on purpose: no figure to compare.
    (void)first;
    (void)last;
#else
    EXPECT_LE(last * 100, first * 101);
#endif
}

}  // namespace
}  // namespace zelk::app::test
