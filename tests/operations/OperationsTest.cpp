/*
 * Runs the single-command buttons and the Test All chain against a host that records what the
 * operator would see, and checks the order of it. RunCommandButton and RunTestAll call the host to
 * confirm, open and close the operation, show status and dialogs, and report results;
 * RecordingHost turns the visible calls into strings in one list. Module answers come from frames
 * queued on an in-memory port, which must be queued in the order the commands go out. An empty
 * queue stands for a silent module.
 */
#include "operations/Operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "support/MemoryConsole.h"
#include "support/MemoryPortIo.h"

namespace zelk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Events = std::vector<std::string>;

// Records what the window would show, in order.
class RecordingHost final : public OperationHost {
  public:
    bool ConfirmOperation() override {
        events.push_back("confirm");
        return confirm;
    }
    void BeginOperation() override { events.push_back("begin"); }
    void EndOperation() override { events.push_back("end"); }
    void ShowStatus(std::string_view text) override {
        events.push_back("bar " + std::string(text));
    }
    void ShowOutcomeDialog(std::string_view text) override {
        events.push_back("dialog " + std::string(text));
    }
    void OperationReported(const OperationInfo& operation, int result) override {
        // Results are recorded in decimal, so a refusal (0x15) reads "21" and a checksum report
        // (0x82) reads "130".
        reported.push_back(std::string(operation.texts.success) + " " + std::to_string(result));
        // Saves the length of the event list rather than adding an event, so the timing of a
        // report can be checked without disturbing the expected sequence of visible events.
        reportedAfter.push_back(events.size());
    }

    // Yes by default, so tests that are not about the question get past it.
    bool confirm = true;
    Events events;
    Events reported;                         // each command's success text and result code
    std::vector<std::size_t> reportedAfter;  // how many events had been shown by then
};

class OperationsTest : public ::testing::Test {
  protected:
    void Reply(std::uint8_t code, const Bytes& data) {
        port.replies.push_back(BuildFrame(code, data));
    }

    MemoryConsole console;
    MemoryPortIo port;
    // Must follow console and port, which it is constructed from. Its clock is the port's tick
    // count, so a silent module costs no real waiting.
    ModuleProtocol protocol{console, port, [this] { return port.Ticks(); }};
    RecordingHost host;
};

TEST(OutcomeTest, EachResultCodeHasItsTexts) {
    const OutcomeTexts texts{"done", "nak", "timeout"};
    struct Row {
        int result;
        bool succeeded;
        std::string_view bar, dialog;
        ResultKind kind;  // what a script is told; the operator sees the last three alike
    };
    // Only the success text and the refusal and time-out dialogs come from the command's own
    // texts; the other strings are the same for every command. Success has an empty dialog text.
    // In the last row 0x101 keeps only its low byte, 0x01, which is ResultOk.
    const Row rows[]{
        {ResultOk, true, "done", "", ResultKind::Ok},
        {ResultNak, false, "Invalid Comand...", "nak", ResultKind::Refused},
        {ResultTimeout, false, "Timed Out...", "timeout", ResultKind::Timeout},
        {ResultChecksumError, false, "Check-Sum Error...", "Retry again...",
         ResultKind::ChecksumError},
        {ResultPortError, false, "Error...", "Unkonwn Error...", ResultKind::PortError},
        {ResultOverlongReply, false, "Error...", "Unkonwn Error...", ResultKind::Malformed},
        {ResultShortReply, false, "Error...", "Unkonwn Error...", ResultKind::Malformed},
        {0x101, true, "done", "", ResultKind::Ok},  // compared as an unsigned 8-bit value
    };
    for (const Row& row : rows) {
        const Outcome outcome = DescribeOutcome(row.result, texts);
        EXPECT_EQ(outcome.succeeded, row.succeeded) << row.result;
        EXPECT_EQ(outcome.barText, row.bar) << row.result;
        EXPECT_EQ(outcome.dialogText, row.dialog) << row.result;
        EXPECT_EQ(KindOfResult(row.result), row.kind) << row.result;
    }
}

// Goes through the whole command table, so a command added with a confirmation fails here until it
// is listed.
TEST_F(OperationsTest, OnlyDefaultAndEndOfTestAskFirst) {
    for (const OperationInfo& command : SingleCommandOperations()) {
        EXPECT_EQ(command.asksConfirmation, command.operation == Operation::DefaultTcpIp ||
                                                command.operation == Operation::EndOfTest)
            << command.button;
    }
}

TEST_F(OperationsTest, ConfirmationAnsweredNoSendsNothing) {
    host.confirm = false;
    RunCommandButton(host, protocol, Operation::EndOfTest);
    RunCommandButton(host, protocol, Operation::DefaultTcpIp);
    // A "no" ends the operation before it begins: there is no begin or end event, and no frame
    // reaches the port.
    EXPECT_EQ(host.events, (Events{"confirm", "confirm"}));
    EXPECT_TRUE(port.written.empty());
}

TEST_F(OperationsTest, RefusedEndOfTestShowsBarThenDialogInsideTheBracket) {
    Reply(0x15, {});
    RunCommandButton(host, protocol, Operation::EndOfTest);
    EXPECT_EQ(host.events,
              (Events{"confirm", "begin", "bar Invalid Comand...",
                      "dialog Check the 'From PC' or 'To PDP',if this module is QRT...", "end"}));
}

TEST_F(OperationsTest, TestAllSucceedingShowsEveryStageAndNoDialog) {
    // Test All sends version, BIC, X by Y and then LED, so the replies are queued in that order.
    Reply(0xA0, {1, 0, 0x0A, 0x0B, 0, 0, 0, 1, 2});
    Reply(0xC0, {1});
    Reply(0xD0, {4, 2});
    Reply(0xB0, {});
    RunTestAll(host, protocol);
    EXPECT_EQ(host.events, (Events{"begin", "bar Check the Version...", "bar Check the BIC mode...",
                                   "bar Check the X by Y...", "bar End of LED-TEST...", "end"}));
    // Four lines from three stages: the version check writes two, BIC and X by Y one each, and the
    // LED test none.
    EXPECT_EQ(console.result.lines.size(), 4u);
    EXPECT_EQ(console.tx.lines.size(), 4u);
}

TEST_F(OperationsTest, TestAllWithASilentModuleShowsEachStagesOwnTimeoutText) {
    // No reply is queued, so all four stages time out. A time-out does not stop the chain, and
    // each stage shows its bar text and then its dialog before the next one runs.
    RunTestAll(host, protocol);
    EXPECT_EQ(host.events,
              (Events{"begin", "bar Timed Out...",
                      "dialog Check the 'Cable connection' or 'TEST-Mode'...", "bar Timed Out...",
                      "dialog Check the 'Cable connection' or 'TEST-Mode of Remocon-Mode'...",
                      "bar Timed Out...",
                      "dialog Check the 'Cable connection' or 'TEST-Mode of Remocon-Mode'...",
                      "bar Timed Out...",
                      "dialog Check the 'Cable connection' or 'Remocon Mode'...", "end"}));
    EXPECT_TRUE(console.result.lines.empty());
}

TEST_F(OperationsTest, TestAllGoesOnAfterRefusalAndChecksumReport) {
    Reply(0x15, {});
    Reply(0xC0, {0});
    Reply(0x82, {});
    Reply(0xB0, {});
    RunTestAll(host, protocol);
    EXPECT_EQ(host.events,
              (Events{"begin", "bar Invalid Comand...",
                      "dialog Check the 'From PC' or 'To PDP',if this module is QRT...",
                      "bar Check the BIC mode...", "bar Check-Sum Error...",
                      "dialog Retry again...", "bar End of LED-TEST...", "end"}));
    // The refused version check and the X by Y stage with its checksum report add no line, so only
    // the BIC result remains.
    EXPECT_EQ(console.result.lines, std::vector<std::string>{"* BIC MODC: DISABLE"});
    // Each stage's result is told once it has been shown, dialog included.
    EXPECT_EQ(host.reported, (Events{"Check the Version... 21", "Check the BIC mode... 1",
                                     "Check the X by Y... 130", "End of LED-TEST... 1"}));
    // Counted from the events above: begin, bar and dialog make 3 for the version stage, BIC's bar
    // makes 4, X by Y's bar and dialog 6, and the LED bar 7. The closing "end" comes after the
    // last report.
    EXPECT_EQ(host.reportedAfter, (std::vector<std::size_t>{3, 4, 6, 7}));
}

TEST_F(OperationsTest, ASingleCommandTellsItsResultBeforeTheBracketCloses) {
    RunCommandButton(host, protocol, Operation::GetMac);
    // Nothing is queued, so the command times out and is reported with code 4.
    EXPECT_EQ(host.reported, (Events{"Get the TCP/IP Information Values(MAC)... 4"}));
    EXPECT_EQ(host.reportedAfter, (std::vector<std::size_t>{3}));  // begin, bar, dialog; not end
}

TEST_F(OperationsTest, TestAllWithTheVersionRefusedShowsOneDialogAndTheOtherLines) {
    Reply(0x15, {});
    Reply(0xC0, {1});
    Reply(0xD0, {0x0C, 0x10});
    Reply(0xB0, {});
    RunTestAll(host, protocol);
    // Counts dialogs rather than comparing the whole sequence: the refused first stage must add
    // one, and the three that succeed none.
    EXPECT_EQ(std::count_if(host.events.begin(), host.events.end(),
                            [](const std::string& e) { return e.starts_with("dialog "); }),
              1);
    EXPECT_EQ(console.result.lines,
              (std::vector<std::string>{"* BIC MODE: ENABLE", "* X by Y: C by 10"}));
}

TEST_F(OperationsTest, BicRefusedInTheChainSpeaksOfTheSideOnly) {
    Reply(0xA0, {1, 0, 0x0A, 0x0B, 0, 0, 0, 1, 2});
    Reply(0x15, {});
    Reply(0xD0, {4, 2});
    Reply(0xB0, {});
    RunTestAll(host, protocol);
    // Entry 0 is "begin" and entry 1 the version stage's bar text, so BIC's bar and dialog are
    // entries 2 and 3.
    EXPECT_EQ(host.events[2], "bar Invalid Comand...");
    // Unlike the version stage's refusal text, this one does not mention a QRT module.
    EXPECT_EQ(host.events[3], "dialog Check the 'From PC' or 'To PDP'...");
}

}  // namespace
}  // namespace zelk
