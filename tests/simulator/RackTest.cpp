// A rack of simulated modules in-process, reached through its COM links on real
// pseudo-terminals: one MAC a unit, control lines for one module or all, units that come and go
// as a station works on them, and the defects a unit can have.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Control.h"
#include "Defects.h"
#include "Rack.h"
#include "SimulatorTestSupport.h"
#include "protocol/Commands.h"
#include "protocol/Frame.h"

namespace zelk::sim {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An empty frame is five bytes: 02, the code, a data length of 00, a check byte and 03. The check
// byte here is the XOR of the three before it: 02 ^ E2 ^ 00 = E0. The commands and the two error
// replies below follow the same pattern.
const Bytes kMacCommand{0x02, 0xE2, 0x00, 0xE0, 0x03};
const Bytes kBicCommand{0x02, 0xC0, 0x00, 0xC2, 0x03};
const Bytes kLedCommand{0x02, 0xB0, 0x00, 0xB2, 0x03};
const Bytes kCheckErrorReply{0x02, 0x82, 0x00, 0x80, 0x03};
const Bytes kRefusedReply{0x02, 0x15, 0x00, 0x17, 0x03};

// The station's end of one fixture: the port behind a COM link, raw, one exchange at a time.
class FixtureLine {
  public:
    // Follows the link to the pseudo-terminal and holds the descriptor until destruction. A failed
    // open leaves fd_ negative, so tests ask Open() or simply see no reply.
    explicit FixtureLine(const fs::path& link) {
        fd_ = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        // Raw mode matters: in the default line mode the terminal would hold bytes back until a
        // line break, echo them and translate some of them, which would garble binary frames.
        if (fd_ >= 0 && ::tcgetattr(fd_, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~FixtureLine() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Open() const { return fd_ >= 0; }

    // Sends `command` and returns the reply frame, or what came before `timeout` passed.
    Bytes Exchange(const Bytes& command, std::chrono::milliseconds timeout = 500ms) {
        ::tcflush(fd_, TCIFLUSH);
        // The flush above drops input left from an earlier command, so a late reply cannot be
        // taken for this one's. A failed or short write gives the same empty result as a silent
        // module.
        if (::write(fd_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
            return {};
        }
        Bytes reply;
        const auto deadline = Clock::now() + timeout;
        // The length byte is the third, so reply[2] is read only once three bytes are in. A MAC
        // reply has length 6, so the loop goes on until 6 plus the frame overhead, 11 bytes, have
        // come.
        while (reply.size() < 3 || reply.size() < reply[2] + kFrameOverhead) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd entry{fd_, POLLIN, 0};
            // The time left is worked out anew on each turn, so a reply that trickles in cannot
            // stretch the timeout. Less than a millisecond left is cut to 0 and counts as over.
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
            std::uint8_t buffer[64];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            // A read may bring bytes past the end of the frame. They stay in the reply, so a test
            // that compares whole frames also notices surplus output.
            reply.insert(reply.end(), buffer, buffer + n);
        }
        return reply;
    }
    // The MAC the module reports, or nothing when it does not answer.
    std::optional<std::string> Mac(std::chrono::milliseconds timeout = 500ms) {
        const Bytes reply = Exchange(kMacCommand, timeout);
        // Three bytes of header, six of address and two at the end make 11. A refusal is five
        // bytes long and so gives nothing, just as silence does.
        if (reply.size() != 11) return std::nullopt;
        MacAddress mac{};
        std::copy(reply.begin() + 3, reply.begin() + 9, mac.begin());
        return FormatMac(mac);
    }

  private:
    int fd_ = -1;
};

// A rack on links in a folder of its own, recording every unit event.
class RackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelk-rack-test.XXXXXX";
        // mkdtemp writes the name it chose over the X's in pattern, which is why pattern is a
        // writable array and is read only after the call.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        links = pattern;
        settings.linkDir = links;
        // A short LED run keeps tests quick; the one that needs a busy module raises it before
        // StartRack.
        settings.module.ledMs = 20;
    }
    void TearDown() override {
        // The rack goes first because its callback uses mutex, changed and events. These are
        // declared after rack, so at the end of the fixture they would be destroyed before it.
        rack.reset();
        fs::remove_all(links);
    }

    // Builds the rack from settings as they stand at the call, so a test fills them in first. It
    // can be called again after rack.reset(), as the seed test does.
    void StartRack() {
        rack = std::make_unique<Rack>(settings);
        // Registered before Start, so that the events of the very first units are recorded too.
        rack->OnUnitEvent([this](const UnitEvent& event) {
            {
                // The lock ends before the notify, so a woken AwaitEvents can take the mutex at
                // once.
                std::lock_guard lock(mutex);
                events.push_back(event);
            }
            changed.notify_all();
        });
        std::string error;
        std::vector<std::string> notes;
        ASSERT_TRUE(rack->Start(error, notes)) << error;
    }
    fs::path Link(int com) const { return links / ("COM" + std::to_string(com)); }
    // Passes a control line straight to the rack, with no pipe between, and returns its reply
    // lines. The quit flag is dropped, since these tests end the rack by destroying it.
    std::vector<std::string> Say(const std::string& line) {
        bool quit = false;
        return rack->Control(line, quit);
    }
    // Waits until `count` unit events have come; fails after ten seconds.
    ::testing::AssertionResult AwaitEvents(std::size_t count) {
        // The count is the total recorded so far, not the number of new events: AwaitEvents(3)
        // after AwaitEvents(2) waits for one more, and returns at once if it has already come.
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, 10s, [&] { return events.size() >= count; })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << events.size() << " of " << count << " events";
    }
    std::vector<UnitEvent> Events() {
        // Hands out a copy made under the lock, so a test can index it while the rack goes on
        // adding events.
        std::lock_guard lock(mutex);
        return events;
    }

    fs::path links;
    RackSettings settings;
    std::unique_ptr<Rack> rack;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<UnitEvent> events;
};

TEST(MacWordsTest, BothFormsAreReadAndBadOnesRefused) {
    struct Case {
        const char* text;
        std::optional<std::string> mac;
    };
    // Hex digits are read in either case and written back in capitals with colons. The refused
    // ones are a byte short, split by dashes, not hex, a digit too long, and right in digit count
    // but split in the wrong place.
    for (const Case& c :
         {Case{"00:1A:2B:3C:4D:01", "00:1A:2B:3C:4D:01"}, Case{"001a2b3c4d01", "00:1A:2B:3C:4D:01"},
          Case{"00:1A:2B:3C:4D", std::nullopt}, Case{"00-1A-2B-3C-4D-01", std::nullopt},
          Case{"001A2B3C4D0G", std::nullopt}, Case{"001A2B3C4D012", std::nullopt},
          Case{"00:1A:2B:3C:4D:0:1", std::nullopt}}) {
        const std::optional<MacAddress> mac = ParseMac(c.text);
        EXPECT_EQ(mac ? std::optional(FormatMac(*mac)) : std::nullopt, c.mac) << c.text;
    }
    SimulatorSettings settings;
    std::string error;
    EXPECT_TRUE(ApplySetting(settings, "mac 0A0B0C0D0E0F", error)) << error;
    EXPECT_EQ(FormatMac(settings.values.mac), "0A:0B:0C:0D:0E:0F");
    // A refused setting must leave the earlier value alone, which the next line checks.
    EXPECT_FALSE(ApplySetting(settings, "mac 0A0B0C", error));
    EXPECT_EQ(FormatMac(settings.values.mac), "0A:0B:0C:0D:0E:0F");
}

TEST_F(RackTest, EachModuleHasItsOwnLineMacAndControlPrefix) {
    settings.modules = 3;
    settings.comBase = 58;
    settings.macBase = *ParseMac("00:1A:2B:00:00:FF");  // counting up carries into the next byte
    StartRack();
    ASSERT_EQ(rack->PortLines().size(), 3u);
    FixtureLine com58(Link(58)), com59(Link(59)), com60(Link(60));
    ASSERT_TRUE(com58.Open() && com59.Open() && com60.Open());
    EXPECT_EQ(com58.Mac(), "00:1A:2B:00:00:FF");
    EXPECT_EQ(com59.Mac(), "00:1A:2B:00:01:00");
    EXPECT_EQ(com60.Mac(), "00:1A:2B:00:01:01");

    EXPECT_EQ(Say("COM59 fault silent").size(), 1u);
    // Silence costs the whole 500 ms timeout, since Exchange has no other way to tell it from a
    // slow reply.
    EXPECT_EQ(com59.Mac(), std::nullopt);
    EXPECT_TRUE(com58.Mac() && com60.Mac());
    const std::vector<std::string> status = Say("status");
    ASSERT_EQ(status.size(), 3u);
    // rfind with position 0 is a prefix test. The defect stays none although a fault is set: the
    // status line shows what the unit came with apart from what a control line ordered.
    EXPECT_EQ(status[1].rfind("COM59 in, defect none;", 0), 0u) << status[1];
    EXPECT_NE(status[1].find("fault silent"), std::string::npos);
    EXPECT_NE(status[0].find("fault none"), std::string::npos);

    // Without a COM prefix the line goes to all three modules and each gives its own reply line.
    EXPECT_EQ(Say("fault refuse").size(), 3u);  // every module
    EXPECT_EQ(com60.Exchange(kMacCommand), kRefusedReply);
    EXPECT_EQ(Say("COM61 status").at(0), "error: no COM61 in this rack (COM58 to COM60)");
    EXPECT_EQ(Say("COM58 bic seven").at(0).rfind("error: ", 0), 0u);
    // The rack here was started without units, so there is nothing that could be swapped.
    EXPECT_EQ(Say("swap").at(0), "error: swap needs units that come and go (--units)");
}

TEST_F(RackTest, UnitsComeAndGoWithTheNextMacAndNoReplyWhileOut) {
    settings.units = true;
    settings.dwellS = 0.2;
    // The gap is long enough for two silent exchanges of 150 ms: even cut by 25 % it lasts 600 ms,
    // so both end before the next unit arrives.
    settings.gapS = 0.8;
    settings.dwellFixed = true;
    StartRack();
    FixtureLine line(Link(1));
    EXPECT_EQ(line.Mac(), "00:1A:2B:00:00:01");
    // The first event is the unit that is in from the start, so the second is its leaving.
    ASSERT_TRUE(AwaitEvents(2));  // out
    EXPECT_EQ(line.Mac(150ms), std::nullopt);
    EXPECT_EQ(line.Exchange(kBicCommand, 150ms), Bytes{});
    ASSERT_TRUE(AwaitEvents(3));  // the next unit in
    EXPECT_EQ(line.Mac(), "00:1A:2B:00:00:02");

    const std::vector<UnitEvent> seen = Events();
    EXPECT_TRUE(seen[0].in && !seen[1].in && seen[2].in);
    // Within 25 % of the dwell and of the gap.
    const auto dwelt = seen[1].at - seen[0].at;
    const auto empty = seen[2].at - seen[1].at;
    // A dwell of 200 ms less 25 % is 150 ms and a gap of 800 ms less 25 % is 600 ms; the lower
    // limits sit 10 ms under these. The upper limits, 400 and 1100 ms, leave more room over 250
    // and 1000 ms for a busy machine.
    EXPECT_GE(dwelt, 140ms);
    EXPECT_LE(dwelt, 400ms);
    EXPECT_GE(empty, 590ms);
    EXPECT_LE(empty, 1100ms);
}

TEST_F(RackTest, AUnitUnderTestStaysUntilItsCommandsAreQuietAndSwapTakesItOut) {
    settings.units = true;
    settings.dwellS = 0.2;
    // With so long a gap no second unit comes in during the test, so the fourth event can only be
    // COM1's unit leaving.
    settings.gapS = 30;
    settings.modules = 2;
    settings.module.ledMs = 600;
    StartRack();
    FixtureLine line(Link(1));
    const auto start = Clock::now();
    EXPECT_EQ(line.Exchange(kLedCommand, 2000ms).size(), 5u);  // busy 0.6 s, far past the dwell
    // A command that is never answered counts until the tool's time-out (1 s) has passed.
    Say("COM1 fault silent");
    // This waits 500 ms, so the loop below starts about 1.1 s after start.
    EXPECT_EQ(line.Exchange(kBicCommand), Bytes{});
    Say("COM1 fault none");
    // Twelve rounds of at least 100 ms end no sooner than 2.3 s in, still before the unit may
    // leave at about 3.1 s. Each round therefore has to see the first MAC.
    for (int i = 0; i < 12; ++i) {  // looks alone do not keep a unit in
        EXPECT_EQ(line.Mac(), "00:1A:2B:00:00:01");
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(AwaitEvents(4));  // both in, COM2 out at once (untested), then COM1
    const std::vector<UnitEvent> seen = Events();
    EXPECT_EQ(seen[2].com, 2);
    EXPECT_EQ(seen[3].com, 1);
    EXPECT_FALSE(seen[3].in);
    // The unanswered BIC check at 0.6 s, its time-out 1 s, then 1.5 s of quiet.
    EXPECT_GE(Clock::now() - start, 3000ms);

    // COM2 is empty for 30 s: swap finds nothing to take out there.
    EXPECT_EQ(Say("COM2 swap").at(0), "ok: no unit in to take out");
}

TEST_F(RackTest, SwapTakesTheUnitOutAtOnceAndUnplugTakesTheLine) {
    settings.units = true;
    // A minute's dwell rules out a unit leaving by itself, so the out event must come from swap.
    settings.dwellS = 60;
    settings.gapS = 0.3;
    settings.unplug = true;
    StartRack();
    EXPECT_TRUE(fs::is_symlink(Link(1)));
    EXPECT_EQ(Say("swap").at(0), "ok: taking out COM1");
    ASSERT_TRUE(AwaitEvents(2));
    // symlink_status looks at the link itself. A plain exists would follow it and also report
    // false for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Link(1))));
    // The next unit's arrival puts the link back, so the line is opened only after that event.
    ASSERT_TRUE(AwaitEvents(3));
    FixtureLine line(Link(1));
    EXPECT_EQ(line.Mac(), "00:1A:2B:00:00:02");
}

// What each defect makes a module answer, read through the line.
TEST(DefectTest, EachDefectShowsInTheModulesReplies) {
    const Bytes set = [] {
        // The set's data is the mode byte, twenty octets counting from 10 to 29, and the reserved
        // byte: 22 in all. These values differ from the factory ones, so a later get shows whether
        // they were stored.
        Bytes data{kEthernetSetMode};
        for (int i = 0; i < 20; ++i) data.push_back(static_cast<std::uint8_t>(10 + i));
        data.push_back(0);  // reserved
        return BuildFrame(kEthernetSettingCode, data);
    }();
    const Bytes get = BuildFrame(kEthernetSettingCode, Bytes{kEthernetGetMode});
    // The reply to a get is expected to carry the octets alone, without the mode byte that the set
    // has in front.
    const Bytes factoryGet = [] {
        const NetworkOctets factory = FactoryNetwork();
        return BuildFrame(kEthernetSettingCode, Bytes(factory.begin(), factory.end()));
    }();
    struct Case {
        Defect defect;
        Bytes command;
        Bytes reply;  // empty: none
    };
    const Bytes version = kVersionReply;
    // Each row changes one thing. The version data is eight version bytes and then the model code:
    // WrongVersion alters the eighth byte and keeps model 2, while WrongModel has model 0. The
    // None row shows the healthy BIC answer, 1, against WrongBic's 0.
    const std::vector<Case> cases{
        {Defect::None, kBicCommand, BuildFrame(kBicModeCheckCode, Bytes{1})},
        {Defect::WrongVersion, kVersionCommand,
         BuildFrame(kVersionCheckCode, Bytes{0x01, 0x00, 0x0A, 0x0B, 0x00, 0x00, 0x00, 0x09, 2})},
        {Defect::WrongModel, kVersionCommand,
         BuildFrame(kVersionCheckCode, Bytes{0x01, 0x00, 0x0A, 0x0B, 0x00, 0x00, 0x00, 0x01, 0})},
        {Defect::WrongBic, kBicCommand, BuildFrame(kBicModeCheckCode, Bytes{0})},
        {Defect::WrongXy, BuildFrame(kXByYCheckCode, Bytes{}),
         BuildFrame(kXByYCheckCode, Bytes{5, 2})},
        {Defect::LedSilent, kLedCommand, {}},
        {Defect::RefusesSet, set, kRefusedReply},
        {Defect::Flaky, kBicCommand, kCheckErrorReply},
    };
    for (const Case& c : cases) {
        SimulatorSettings settings;
        // A healthy LED reply would come after about 20 ms, well inside the 300 ms allowed below,
        // so an empty reply means silence and not slowness.
        settings.ledMs = 20;
        ApplyDefect(c.defect, settings);
        // A new module for each row, since a defect such as Flaky changes its behaviour with the
        // commands already served.
        ModuleSimulator module(settings);
        std::string error;
        ASSERT_TRUE(module.Start(error)) << error;
        FixtureLine line(module.SlavePath());
        EXPECT_EQ(line.Exchange(c.command, 300ms), c.reply) << DefectName(c.defect);
    }

    // A flaky unit: looks pass untouched, one command gets the check-byte report, its retry
    // and every command after it are healthy.
    {
        SimulatorSettings settings;
        ApplyDefect(Defect::Flaky, settings);
        ModuleSimulator module(settings);
        std::string error;
        ASSERT_TRUE(module.Start(error));
        FixtureLine line(module.SlavePath());
        // The version check is a look, so it must not use up the unit's single bad answer.
        EXPECT_EQ(line.Exchange(kVersionCommand), version);
        EXPECT_EQ(line.Exchange(kBicCommand), kCheckErrorReply);
        EXPECT_EQ(line.Exchange(kBicCommand), BuildFrame(kBicModeCheckCode, Bytes{1}));
        EXPECT_EQ(line.Exchange(set), BuildFrame(kEthernetSettingCode, Bytes{}));
    }
    // Acknowledged or refused, the set leaves the factory values in place.
    for (const Defect defect : {Defect::ForgetsSettings, Defect::RefusesSet}) {
        SimulatorSettings settings;
        ApplyDefect(defect, settings);
        ModuleSimulator module(settings);
        std::string error;
        ASSERT_TRUE(module.Start(error));
        FixtureLine line(module.SlavePath());
        // An acknowledgement without data and a refusal are both five bytes long, so one check
        // fits both defects. The get that follows is the real test.
        EXPECT_EQ(line.Exchange(set).size(), 5u);
        EXPECT_EQ(line.Exchange(get), factoryGet) << DefectName(defect);
    }
}

TEST(DefectMixTest, NamesWeightsAndTheirErrors) {
    std::string error;
    const std::optional<DefectMix> mix = ParseDefectMix("none=90,blank-mac=5,flaky=5", error);
    ASSERT_TRUE(mix) << error;
    EXPECT_EQ(DescribeDefectMix(*mix), "none=90,blank-mac=5,flaky=5");
    EXPECT_TRUE(mix->Active());
    // A mix of nothing but none parses, yet counts as inactive because no defect can come from it.
    EXPECT_FALSE(ParseDefectMix("none=1", error)->Active());
    EXPECT_FALSE(ParseDefectMix("wrong-colour=1", error));
    EXPECT_NE(error.find("unknown defect 'wrong-colour'"), std::string::npos) << error;
    EXPECT_FALSE(ParseDefectMix("flaky=x", error));
    // A weight of 0 is no use on its own: with nothing to draw from, the mix is refused.
    EXPECT_FALSE(ParseDefectMix("none=0", error));
    // The word all gives weight 1 to none and to the defects after it. Only the first 23
    // characters are compared, so the rest of the list is left open.
    EXPECT_EQ(DescribeDefectMix(*ParseDefectMix("all", error)).substr(0, 23),
              "none=1,wrong-version=1,");
}

TEST_F(RackTest, BlankMacNeverTwiceInARowOnOneFixture) {
    settings.units = true;
    settings.dwellS = 0.1;
    settings.gapS = 0.1;
    settings.dwellFixed = true;
    settings.defects = *[] {
        std::string error;
        return ParseDefectMix("blank-mac=1", error);
    }();
    StartRack();
    ASSERT_TRUE(AwaitEvents(8));
    const std::vector<UnitEvent> seen = Events();
    // Even indexes are arrivals, so i = 0, 2 and 4 are the first three units. The mix asks for
    // blank-mac alone, yet the second unit must be healthy. Its MAC ends in 02, so the blank unit
    // before it used up number 1.
    for (std::size_t i = 0; i + 2 < 8; i += 2) {
        EXPECT_EQ(seen[i].defect, i % 4 == 0 ? Defect::BlankMac : Defect::None) << i;
        EXPECT_EQ(FormatMac(seen[i].mac), i % 4 == 0
                                              ? "00:00:00:00:00:00"
                                              : "00:1A:2B:00:00:0" + std::to_string(i / 2 + 1));
    }
}

TEST_F(RackTest, ACloneCopiesAUnitWhoseMacWasReadInAnotherFixture) {
    settings.modules = 3;
    settings.units = true;
    // Units stay for a minute, so the changes in this test are the ones swap makes.
    settings.dwellS = 60;
    settings.gapS = 0.1;
    settings.defects = *[] {
        std::string error;
        return ParseDefectMix("same-mac=1", error);
    }();
    StartRack();
    ASSERT_TRUE(AwaitEvents(3));
    // No MAC has been read yet, so there is nothing to copy and the first units come in healthy
    // despite the mix.
    for (const UnitEvent& first : Events()) EXPECT_EQ(first.defect, Defect::None);  // no original
    FixtureLine com1(Link(1));
    EXPECT_EQ(com1.Mac(), "00:1A:2B:00:00:01");
    std::this_thread::sleep_for(1100ms);
    Say("COM2 swap");
    ASSERT_TRUE(AwaitEvents(5));
    // Events 0 to 2 are the three arrivals, 3 is COM2's unit leaving and 4 its successor, which
    // shows COM1's MAC while the original is still in.
    EXPECT_EQ(Events()[4].defect, Defect::SameMac);
    FixtureLine com2(Link(2));
    EXPECT_EQ(com2.Mac(), "00:1A:2B:00:00:01");
    // COM3's unit was never read: no clone of it; COM1's original is copied again.
    Say("COM2 swap");
    ASSERT_TRUE(AwaitEvents(7));
    // The MAC read so far is the one COM2 has just shown, which may not follow itself there, so
    // this unit is healthy. Its number is 5: three first units, then the clone, then this one.
    EXPECT_EQ(Events()[6].defect, Defect::None);  // never the MAC the fixture showed last
    EXPECT_EQ(FormatMac(Events()[6].mac), "00:1A:2B:00:00:05");
}

TEST_F(RackTest, TheSameSeedGivesTheSameUnits) {
    settings.modules = 2;
    settings.units = true;
    settings.dwellS = 0.1;
    settings.gapS = 0.1;
    settings.dwellFixed = true;
    settings.seed = 42;
    std::string error;
    settings.defects = *ParseDefectMix("all", error);
    // Reads settings through this at each call, so the seed changed below takes effect on the next
    // run.
    auto run = [this] {
        {
            std::lock_guard lock(mutex);
            // Without this the events of the run before would satisfy AwaitEvents at once.
            events.clear();
        }
        StartRack();
        EXPECT_TRUE(AwaitEvents(12));
        // The rack is gone before the events are read, so the list no longer grows.
        rack.reset();
        std::vector<std::string> units;
        for (const UnitEvent& e : Events()) {
            // The time is left out, as it differs from run to run. The order of events across both
            // fixtures is part of the comparison.
            units.push_back(std::to_string(e.com) + (e.in ? " in " : " out ") + FormatMac(e.mac) +
                            " " + std::string(DefectName(e.defect)));
        }
        // More than twelve events may have come before the rack stopped; cutting the list gives
        // both runs the same length.
        units.resize(12);
        return units;
    };
    const std::vector<std::string> first = run();
    EXPECT_EQ(run(), first);
    settings.seed = 43;
    EXPECT_NE(run(), first);
}

}  // namespace
}  // namespace zelk::sim
