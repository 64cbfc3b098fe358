// The simulated module in-process: its answers through the protocol core, its state, and the
// exact bytes of every fault read straight off the line.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "ModuleSimulator.h"
#include "SimulatorTestSupport.h"
#include "protocol/Commands.h"
#include "protocol/Frame.h"
#include "protocol/Result.h"

namespace zelk::sim {
namespace {

using Clock = std::chrono::steady_clock;

// GoogleTest appends this name to the test's own, so a case's name must be unique within its table
// and made of letters, digits or underscores.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& c) {
    return c.param.name;
}

// Long enough for any module event a test waits for on a loaded machine; a test that reaches it
// has failed, instead of hanging until ctest gives up on the whole program.
constexpr auto kEventDeadline = std::chrono::seconds(10);

// A started simulator, quick at the LED test, counting what it reports from its serving thread.
class SimulatorTest : public ::testing::Test {
  protected:
    // The callbacks are registered before Start, so the serving thread cannot report an event that
    // goes uncounted. A failed start is a fatal failure in SetUp, which makes GoogleTest skip the
    // test body.
    void SetUp() override {
        simulator.Update([](SimulatorSettings& s) { s.ledMs = 20; });
        simulator.OnExchange([this](const Bytes&, const Bytes&) { Count(exchanges); });
        simulator.OnCommand([this](const CommandFrame&) { Count(commands); });
        simulator.OnHangUp([this] { Count(hangUps); });
        std::string error;
        ASSERT_TRUE(simulator.Start(error)) << error;
    }

    // Tests call this after Start, so it changes the settings of a module that is already serving.
    // A test that changes them between two commands must first wait until the earlier one has been
    // dealt with.
    void Configure(const std::function<void(SimulatorSettings&)>& change) {
        simulator.Update(change);
    }

    // Waits until `counter` has reached `count`; fails once the deadline has passed.
    ::testing::AssertionResult Await(const int& counter, int count, const char* what) {
        // The counter is a reference to a member that the serving thread changes, so it is read
        // under the mutex, also for the failure message. The predicate is checked before the first
        // wait, so an event that came before the call counts too.
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, kEventDeadline, [&] { return counter >= count; })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << what << ": " << counter << " of " << count << " after "
               << std::chrono::seconds(kEventDeadline).count() << " s";
    }
    // The simulator has dealt with `count` commands in all.
    ::testing::AssertionResult AwaitExchanges(int count) {
        return Await(exchanges, count, "exchanges");
    }
    // `count` command frames in all have arrived whole at the module.
    ::testing::AssertionResult AwaitCommands(int count) {
        return Await(commands, count, "commands received");
    }
    ::testing::AssertionResult AwaitHangUps(int count) { return Await(hangUps, count, "hang-ups"); }

    // Declared before the simulator, so they outlive its serving thread.
    std::mutex mutex;
    // One condition serves all three counters; each waiter checks its own counter again after a
    // wake-up.
    std::condition_variable changed;
    // The counters run from the start of the test and are not reset, so a test waits for a total:
    // the second hang-up is awaited as 2, not as 1 again.
    int exchanges = 0;
    // Rises when a frame has arrived whole, while `exchanges` rises when it has been dealt with.
    // During a long LED test the first is therefore ahead of the second, which tells a test that
    // the module is busy.
    int commands = 0;
    int hangUps = 0;
    ModuleSimulator simulator;

  private:
    // Runs on the serving thread. Raising the counter under the mutex keeps a waiter from missing
    // the wake-up between its check and its sleep.
    void Count(int& counter) {
        std::lock_guard lock(mutex);
        ++counter;
        changed.notify_all();
    }
};

// ---- Every command, both sides, both kinds, through the protocol core ----

enum class Command { Version, Led, Bic, XByY, EthernetGet, EthernetSet, Default, Mac, End };

// One row of the table below: what is sent, to which kind of module and from which side, and what
// must come back. `data` is not looked at when `result` is ResultNak.
struct AnswerCase {
    const char* name;
    Command command;
    ModuleKind kind;
    bool pdpSide;
    int result;
    Bytes data;  // of a ResultOk reply
};

// Lets a table row name its command as a value. Reading and setting the Ethernet values share one
// protocol method, told apart by its argument: 0 reads, 1 sets.
int Send(ModuleProtocol& protocol, Command command) {
    switch (command) {
        case Command::Version:
            return protocol.SendVersionCheck();
        case Command::Led:
            return protocol.SendLedTest();
        case Command::Bic:
            return protocol.SendBicModeCheck();
        case Command::XByY:
            return protocol.SendXByYCheck();
        case Command::EthernetGet:
            return protocol.SendEthernetSetting(0);
        case Command::EthernetSet:
            return protocol.SendEthernetSetting(1);
        case Command::Default:
            return protocol.SendEthernetDefault();
        case Command::Mac:
            return protocol.SendMacAddressGet();
        case Command::End:
            return protocol.SendEndOfTest();
    }
    // Each enumerator returns from the switch, so only a value outside the enum would get here.
    return 0;
}

// Eight version bytes followed by the model byte, here 0x02, as the test with changed values
// shows.
const Bytes kVersionData{0x01, 0x00, 0x0A, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x02};
// The 20 network octets that a module holds at the start and again after the default command. The
// refused set is checked against them too, as the proof that nothing was stored.
const Bytes kFactoryData{192, 168, 0,   100, 255, 255, 255, 0, 192, 168,
                         0,   1,   192, 168, 0,   1,   0,   0, 0,   0};
const Bytes kMacData{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

constexpr auto Q = ModuleKind::Qrt;
constexpr auto Z = ModuleKind::Zelk;
constexpr int Ok = ResultOk;
constexpr int Nak = ResultNak;

// Nine commands for two kinds on two sides make 36 rows. On its PC side a ZELK refuses just the
// LED test, the BIC check and the X-by-Y check; the other six answer as a QRT does.
const AnswerCase kAnswers[] = {
    {"QrtPcVersion", Command::Version, Q, false, Ok, kVersionData},
    {"QrtPcLed", Command::Led, Q, false, Ok, {}},
    {"QrtPcBic", Command::Bic, Q, false, Ok, {0x01}},
    {"QrtPcXByY", Command::XByY, Q, false, Ok, {0x04, 0x02}},
    {"QrtPcGet", Command::EthernetGet, Q, false, Ok, kFactoryData},
    {"QrtPcSet", Command::EthernetSet, Q, false, Ok, {}},
    {"QrtPcDefault", Command::Default, Q, false, Ok, {}},
    {"QrtPcMac", Command::Mac, Q, false, Ok, kMacData},
    {"QrtPcEnd", Command::End, Q, false, Ok, {}},
    {"QrtPdpVersion", Command::Version, Q, true, Ok, kVersionData},
    {"QrtPdpLed", Command::Led, Q, true, Ok, {}},
    {"QrtPdpBic", Command::Bic, Q, true, Ok, {0x01}},
    {"QrtPdpXByY", Command::XByY, Q, true, Ok, {0x04, 0x02}},
    {"QrtPdpGet", Command::EthernetGet, Q, true, Ok, kFactoryData},
    {"QrtPdpSet", Command::EthernetSet, Q, true, Ok, {}},
    {"QrtPdpDefault", Command::Default, Q, true, Ok, {}},
    {"QrtPdpMac", Command::Mac, Q, true, Ok, kMacData},
    {"QrtPdpEnd", Command::End, Q, true, Ok, {}},
    {"ZelkPcVersion", Command::Version, Z, false, Ok, kVersionData},
    {"ZelkPcLed", Command::Led, Z, false, Nak, {}},
    {"ZelkPcBic", Command::Bic, Z, false, Nak, {}},
    {"ZelkPcXByY", Command::XByY, Z, false, Nak, {}},
    {"ZelkPcGet", Command::EthernetGet, Z, false, Ok, kFactoryData},
    {"ZelkPcSet", Command::EthernetSet, Z, false, Ok, {}},
    {"ZelkPcDefault", Command::Default, Z, false, Ok, {}},
    {"ZelkPcMac", Command::Mac, Z, false, Ok, kMacData},
    {"ZelkPcEnd", Command::End, Z, false, Ok, {}},
    // A ZELK has no daisy-chain output: every PDP-side code is unknown to it.
    {"ZelkPdpVersion", Command::Version, Z, true, Nak, {}},
    {"ZelkPdpLed", Command::Led, Z, true, Nak, {}},
    {"ZelkPdpBic", Command::Bic, Z, true, Nak, {}},
    {"ZelkPdpXByY", Command::XByY, Z, true, Nak, {}},
    {"ZelkPdpGet", Command::EthernetGet, Z, true, Nak, {}},
    {"ZelkPdpSet", Command::EthernetSet, Z, true, Nak, {}},
    {"ZelkPdpDefault", Command::Default, Z, true, Nak, {}},
    {"ZelkPdpMac", Command::Mac, Z, true, Nak, {}},
    {"ZelkPdpEnd", Command::End, Z, true, Nak, {}},
};

// Cases print as their names, not as raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

// Deriving from the fixture gives each row a newly started simulator, so the set and default rows
// cannot affect the get rows.
class AnswerTest : public SimulatorTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, RepliesWithTheCommandsCodeAndItsLayout) {
    const AnswerCase& c = GetParam();
    Configure([&](SimulatorSettings& s) { s.kind = c.kind; });
    ToolSide tool(simulator.SlavePath());
    ASSERT_TRUE(tool.opened);
    tool.console.qrt = true;  // the side radio buttons count only with the QRT box ticked
    tool.console.pdpSide = c.pdpSide;

    // A mismatch ends the test here, because the checks below read the receive buffer according to
    // the expected result.
    ASSERT_EQ(Send(tool.protocol, c.command), c.result);
    const auto& rx = tool.protocol.RxBuffer();
    // The refusal is the same five bytes whatever was asked. Its check byte is the XOR of those
    // before it: 02 ^ 15 ^ 00 = 17. Only the start of the buffer is compared, so its total size
    // does not matter.
    if (c.result == ResultNak) {
        EXPECT_EQ(Bytes(rx.begin(), rx.begin() + 5), (Bytes{0x02, 0x15, 0x00, 0x17, 0x03}));
        return;
    }
    // The expected code is taken from what the tool logged as sent, so the table need not list
    // codes for both sides. In ">> 02 A0 ..." the offset 6 skips the marker and the start byte and
    // leaves "A0". HexBytes puts a space after the byte, hence the added one.
    const std::string& tx = tool.console.tx.lines.at(0);
    const std::string sentCode = tx.substr(tx.find(">> ") + 6, 2);
    EXPECT_EQ(HexBytes(std::span(rx).subspan(1, 1)), sentCode + " ");
    EXPECT_EQ(tool.ReplyData(), c.data);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, AnswerTest, ::testing::ValuesIn(kAnswers),
                         CaseName<AnswerCase>);

// ---- State ----

TEST_F(SimulatorTest, SetThenGetReturnsTheSetValuesOnBothSidesAndDefaultRestoresFactory) {
    ToolSide tool(simulator.SlavePath());
    ASSERT_TRUE(tool.opened);
    // The console holds its octets as text, so the same 20 values are given twice: as typed here
    // and as the bytes expected in the reply.
    const std::string texts[20] = {"10", "0", "0", "7", "255", "0", "0", "0", "10", "0",
                                   "0",  "1", "8", "8", "8",   "8", "8", "8", "4",  "4"};
    const Bytes values{10, 0, 0, 7, 255, 0, 0, 0, 10, 0, 0, 1, 8, 8, 8, 8, 8, 8, 4, 4};
    for (std::size_t i = 0; i < 20; ++i) tool.console.octets[i] = texts[i];
    tool.console.qrt = true;

    // The set goes out before pdpSide is turned on and the get after it, so equal values show that
    // both sides share one stored network.
    ASSERT_EQ(tool.protocol.SendEthernetSetting(1), ResultOk);
    tool.console.pdpSide = true;
    ASSERT_EQ(tool.protocol.SendEthernetSetting(0), ResultOk);
    EXPECT_EQ(tool.ReplyData(), values);
    ASSERT_EQ(tool.protocol.SendVersionCheck(), ResultOk);  // other commands leave it alone
    ASSERT_EQ(tool.protocol.SendEthernetSetting(0), ResultOk);
    EXPECT_EQ(tool.ReplyData(), values);

    // Sent while the values still differ from the factory ones; otherwise the get after it would
    // prove nothing.
    ASSERT_EQ(tool.protocol.SendEthernetDefault(), ResultOk);
    ASSERT_EQ(tool.protocol.SendEthernetSetting(0), ResultOk);
    EXPECT_EQ(tool.ReplyData(), kFactoryData);
}

TEST_F(SimulatorTest, ARefusedSetChangesNothing) {
    Configure([](SimulatorSettings& s) { s.faults.answer = FaultAnswer::Refuse; });
    ToolSide tool(simulator.SlavePath());
    ASSERT_TRUE(tool.opened);
    tool.console.octets.fill("1");
    ASSERT_EQ(tool.protocol.SendEthernetSetting(1), ResultNak);
    // The state is read from the simulator itself, because the refuse fault is still set and would
    // turn down a get as well.
    const NetworkOctets network = simulator.Network();
    EXPECT_EQ(Bytes(network.begin(), network.end()), kFactoryData);
}

TEST_F(SimulatorTest, ChangedValuesAreReported) {
    // The version bytes all differ, so a swapped or dropped one would show. Model and BIC are set
    // to zero to check that a zero is still sent as a data byte.
    Configure([](SimulatorSettings& s) {
        s.values.version = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
        s.values.model = 0;
        s.values.bic = 0;
        s.values.x = 0x0C;
        s.values.y = 0x10;
    });
    ToolSide tool(simulator.SlavePath());
    ASSERT_TRUE(tool.opened);
    tool.console.qrt = true;
    ASSERT_EQ(tool.protocol.SendVersionCheck(), ResultOk);
    EXPECT_EQ(tool.ReplyData(), (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x00}));
    ASSERT_EQ(tool.protocol.SendBicModeCheck(), ResultOk);
    EXPECT_EQ(tool.ReplyData(), Bytes{0x00});
    ASSERT_EQ(tool.protocol.SendXByYCheck(), ResultOk);
    EXPECT_EQ(tool.ReplyData(), (Bytes{0x0C, 0x10}));
}

// ---- The exact bytes on the line ----

// The slave opened raw, as a bare serial line without the protocol core.
class RawLineTest : public SimulatorTest {
  protected:
    // The base SetUp must come first, since the slave path is taken from a started simulator.
    // O_NOCTTY keeps the line from becoming the test's controlling terminal. No terminal mode is
    // set here, so the tests count on a line that passes bytes such as 0x03 and 0x0A unchanged.
    void SetUp() override {
        SimulatorTest::SetUp();
        fd = ::open(simulator.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    // Also runs after a failed SetUp, when `fd` may still be -1.
    void TearDown() override {
        if (fd >= 0) ::close(fd);
    }

    // A short write counts as a failure. The ASSERT leaves only this helper, so the test body goes
    // on to its own checks.
    void Write(const Bytes& bytes) {
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads exactly `count` bytes. The generous guard only keeps a broken simulator from hanging
    // the test; it never decides a passing case.
    Bytes Read(std::size_t count) {
        // On a timeout, error or closed line this returns what it has, and the caller's comparison
        // fails on the length. The guard covers each wait for more bytes, not the whole read. A
        // chunk is capped at what is still missing, so later bytes stay on the line.
        Bytes bytes;
        while (bytes.size() < count) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) break;
            std::uint8_t chunk[64];
            const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, count - bytes.size()));
            if (n <= 0) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return bytes;
    }

    int fd = -1;
};

// The words in `faults` are applied one after another to the same settings, so a row can combine
// faults. `expected` is the faulted reply alone, without the healthy one the test adds.
struct FaultCase {
    const char* name;
    std::vector<const char*> faults;
    Bytes command;
    Bytes expected;
};

// Takes `a` by value and extends the copy, so the shared frame constants stay as they are.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The check byte is the XOR of all bytes before it. A bad check inverts it: A8 becomes 57, and 17
// becomes E8 in a refusal. A short reply stays a valid frame: the last data byte goes, the length
// drops from 9 to 8 and the check becomes AB. Cut counts from the first byte sent, garbage
// included, so "garbage FF" with "cut 3" leaves FF 02 A0. A damaged command is answered with 82, a
// well-formed one that is not accepted with 15.
const FaultCase kFaults[] = {
    {"Healthy", {"none"}, kVersionCommand, kVersionReply},
    {"NoiseBeforeTheCommandIsSkipped",
     {"none"},
     Concat({0xFF, 0x00}, kVersionCommand),
     kVersionReply},
    {"BadCheckByteInTheCommand",
     {"none"},
     {0x02, 0xA0, 0x00, 0xA3, 0x03},
     {0x02, 0x82, 0x00, 0x80, 0x03}},
    {"WrongEndByteInTheCommand",
     {"none"},
     {0x02, 0xA0, 0x00, 0xA2, 0x04},
     {0x02, 0x82, 0x00, 0x80, 0x03}},
    {"UnknownCode", {"none"}, {0x02, 0x99, 0x00, 0x9B, 0x03}, {0x02, 0x15, 0x00, 0x17, 0x03}},
    {"DataWhereNoneBelongs",
     {"none"},
     {0x02, 0xA0, 0x01, 0x00, 0xA3, 0x03},
     {0x02, 0x15, 0x00, 0x17, 0x03}},
    {"Silent", {"silent"}, kVersionCommand, {}},
    {"Refuse", {"refuse"}, kVersionCommand, {0x02, 0x15, 0x00, 0x17, 0x03}},
    {"CheckError", {"check-error"}, kVersionCommand, {0x02, 0x82, 0x00, 0x80, 0x03}},
    {"BadCheck",
     {"bad-check"},
     kVersionCommand,
     {0x02, 0xA0, 0x09, 0x01, 0x00, 0x0A, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x02, 0x57, 0x03}},
    {"Cut", {"cut 4"}, kVersionCommand, {0x02, 0xA0, 0x09, 0x01}},
    {"CutToNothing", {"cut=0"}, kVersionCommand, {}},
    {"Garbage", {"garbage FF 00"}, kVersionCommand, Concat({0xFF, 0x00}, kVersionReply)},
    {"Trailing", {"trailing 7703"}, kVersionCommand, Concat(kVersionReply, {0x77, 0x03})},
    {"Short",
     {"short"},
     kVersionCommand,
     {0x02, 0xA0, 0x08, 0x01, 0x00, 0x0A, 0x0B, 0x00, 0x00, 0x00, 0x01, 0xAB, 0x03}},
    {"ShortLeavesAnEmptyReplyAlone",
     {"short"},
     {0x02, 0xF0, 0x00, 0xF2, 0x03},
     {0x02, 0xF0, 0x00, 0xF2, 0x03}},
    {"GarbageThenCut", {"garbage FF", "cut 3"}, kVersionCommand, {0xFF, 0x02, 0xA0}},
    {"RefuseWithBadCheck",
     {"refuse", "bad-check"},
     kVersionCommand,
     {0x02, 0x15, 0x00, 0xE8, 0x03}},
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// Each row runs on its own simulator and its own raw line, so no bytes are left over from another
// case.
class FaultBytesTest : public RawLineTest, public ::testing::WithParamInterface<FaultCase> {};

// After the faulted reply the module is healed and asked again: the bytes on the line must be
// exactly the faulted reply followed by one healthy reply, nothing more and nothing less.
TEST_P(FaultBytesTest, SendsExactlyTheBytesItPromises) {
    const FaultCase& c = GetParam();
    Configure([&](SimulatorSettings& s) {
        // ASSERT_TRUE can be used here because the lambda returns nothing; on failure it leaves
        // the lambda, not the test.
        for (const char* words : c.faults) {
            std::string error;
            ASSERT_TRUE(ApplyFault(s.faults, words, error)) << error;
        }
    });
    Write(c.command);
    // The faults must stay in place until the first command is dealt with; healing earlier could
    // give it a healthy reply. Waiting for a count instead of bytes also works for the silent
    // case, which sends none.
    ASSERT_TRUE(AwaitExchanges(1));
    Configure([](SimulatorSettings& s) { s.faults = Faults{}; });
    Write(kVersionCommand);
    // The healthy reply marks the end of the faulted one. With "cut 4" the test reads 4 + 14 = 18
    // bytes: an extra byte would shift the healthy reply, and a missing one would leave the read
    // short.
    EXPECT_EQ(Read(c.expected.size() + kVersionReply.size()), Concat(c.expected, kVersionReply));
}

INSTANTIATE_TEST_SUITE_P(EveryFault, FaultBytesTest, ::testing::ValuesIn(kFaults),
                         CaseName<FaultCase>);

TEST_F(RawLineTest, HangUpClosesTheLine) {
    Configure([](SimulatorSettings& s) { s.faults.answer = FaultAnswer::HangUp; });
    Write(kVersionCommand);
    pollfd p{fd, POLLIN, 0};
    // poll reports POLLHUP although only POLLIN was asked for. The read after it may give end of
    // file or an error, so both are accepted.
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    EXPECT_NE(p.revents & POLLHUP, 0);
    std::uint8_t byte;
    EXPECT_LE(::read(fd, &byte, 1), 0);
}

TEST_F(RawLineTest, DelayedReplyComesNoEarlierThanTheDelay) {
    Configure([](SimulatorSettings& s) { s.faults.delayMs = 150; });
    // The clock starts before the write, so the measured time includes the whole delay. Only a
    // lower bound is checked, which a slow machine cannot break.
    const auto sent = Clock::now();
    Write(kVersionCommand);
    EXPECT_EQ(Read(kVersionReply.size()), kVersionReply);
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(150));
}

TEST_F(RawLineTest, LedTestAnswersNoEarlierThanItsTime) {
    // Replaces the 20 ms from SetUp with a time long enough to measure. The healthy LED reply has
    // the same five bytes as the command.
    Configure([](SimulatorSettings& s) { s.ledMs = 120; });
    const auto sent = Clock::now();
    Write({0x02, 0xB0, 0x00, 0xB2, 0x03});
    EXPECT_EQ(Read(5), (Bytes{0x02, 0xB0, 0x00, 0xB2, 0x03}));
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(120));
}

TEST_F(RawLineTest, PacedLineTakesTheTimeOfEveryByte) {
    Configure([](SimulatorSettings& s) { s.paced = true; });
    const auto sent = Clock::now();
    Write(kVersionCommand);
    EXPECT_EQ(Read(kVersionReply.size()), kVersionReply);
    // Both directions count: the time covers the bytes of the command as well as those of the
    // reply.
    EXPECT_GE(Clock::now() - sent, ByteTime(kVersionCommand.size() + kVersionReply.size()));
}

// Stopped once the module holds the LED command (not merely once the test has written it): Stop
// must cut the module's busy time short, not wait it out.
TEST_F(RawLineTest, StopReturnsWhileTheModuleIsBusy) {
    // Far longer than the limit below: Stop has a quarter of it, 10 s, so a Stop that waited out
    // the LED test would clearly fail.
    constexpr auto kBusy = std::chrono::seconds(40);
    Configure([&](SimulatorSettings& s) {
        s.ledMs = static_cast<std::uint32_t>(std::chrono::milliseconds(kBusy).count());
    });
    Write({0x02, 0xB0, 0x00, 0xB2, 0x03});
    ASSERT_TRUE(AwaitCommands(1));
    const auto stopping = Clock::now();
    simulator.Stop();
    EXPECT_LT(Clock::now() - stopping, kBusy / 4);
    // Stopping must also close the module's end, which the still open slave sees as a hang-up.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    EXPECT_NE(p.revents & POLLHUP, 0);
    // Read without the mutex, which relies on the serving thread having ended with Stop.
    EXPECT_EQ(exchanges, 0);  // the LED test was never answered
}

// ---- Unplugging, replugging and hanging up ----

// The module hangs up on a command, as a module that loses power does; replugged, it serves
// again on a new line, and once more after a second hang-up.
TEST_F(SimulatorTest, ReplugAfterAHangUpServesOnANewLine) {
    // The second round shows that a line made by Replug can hang up and be replaced just like the
    // first.
    for (int round = 1; round <= 2; ++round) {
        Configure([](SimulatorSettings& s) { s.faults.answer = FaultAnswer::HangUp; });
        {
            // The inner scope ends this tool before the module is replugged. The path is asked for
            // again afterwards, since the new line may have another one.
            ToolSide tool(simulator.SlavePath());
            ASSERT_TRUE(tool.opened);
            EXPECT_EQ(tool.protocol.SendVersionCheck(), ResultPortError);
        }
        // The tool can see the port error before the module has reported its hang-up, so Plugged
        // is checked only after that report.
        ASSERT_TRUE(AwaitHangUps(round));
        EXPECT_FALSE(simulator.Plugged());

        // Healed before replugging; with the fault still set, the next command would hang up the
        // new line as well.
        Configure([](SimulatorSettings& s) { s.faults = Faults{}; });
        std::string error;
        ASSERT_TRUE(simulator.Replug(error)) << error;
        EXPECT_TRUE(simulator.Plugged());
        // A second Replug must be refused with a reason and leave the line working, which the
        // version check below confirms.
        EXPECT_FALSE(simulator.Replug(error));
        EXPECT_EQ(error, "plugged in already");
        ToolSide tool(simulator.SlavePath());
        ASSERT_TRUE(tool.opened);
        EXPECT_EQ(tool.protocol.SendVersionCheck(), ResultOk);
        EXPECT_EQ(tool.ReplyData(), kVersionData);
    }
}

}  // namespace
}  // namespace zelk::sim
