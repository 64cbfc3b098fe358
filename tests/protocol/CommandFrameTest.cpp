// The frames every sender writes, both sides of the daisy chain, with their Tx lines and time-outs.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/ModuleProtocol.h"
#include "support/MemoryConsole.h"
#include "support/MemoryPortIo.h"

namespace zelk {
namespace {

// Reads hex pairs separated by blanks, so "02 A0" becomes {0x02, 0xA0}. Each value is read into an
// unsigned because extracting into a std::uint8_t would take a single character instead of a
// number. Reading stops at the end of the text or at the first token that is not hex.
std::vector<std::uint8_t> FromHex(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::uint8_t> bytes;
    unsigned value = 0;
    while (in >> std::hex >> value) bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

using Sender = int (*)(ModuleProtocol&);

// The four combinations of the console's two switches, QRT box and PDP side; the test turns them
// back into flags.
enum class Side { PcZelk, PdpZelk, PcQrt, PdpQrt };

// One sender call with everything expected of it. The frame is kept as the hex text of the Tx
// line, so the same string checks both the bytes written and the line logged; the time-out is in
// ticks of the simulated clock.
struct FrameCase {
    const char* name;
    Sender send;
    Side side;
    std::vector<std::string> octets;  // empty: every field as at start, "0"
    const char* label;
    const char* frame;
    std::uint32_t timeout;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure instead
// of a dump of the struct's bytes.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<std::string> kWorkedExampleOctets = {
    "192", "168", "0",   "100", "255", "255", "255", "0", "192", "168",
    "0",   "1",   "192", "168", "0",   "1",   "0",   "0", "0",   "0"};

// This and the functions below give the member functions one plain signature, so the table can
// hold them as pointers with any argument already fixed.
int Version(ModuleProtocol& p) {
    return p.SendVersionCheck();
}
int Led(ModuleProtocol& p) {
    return p.SendLedTest();
}
int Bic(ModuleProtocol& p) {
    return p.SendBicModeCheck();
}
int XByY(ModuleProtocol& p) {
    return p.SendXByYCheck();
}
int EthGet(ModuleProtocol& p) {
    return p.SendEthernetSetting(0);
}
int EthSet(ModuleProtocol& p) {
    return p.SendEthernetSetting(1);
}
// Any form other than 0 means Set, so -7 must produce the same frame as 1.
int EthSetOtherForm(ModuleProtocol& p) {
    return p.SendEthernetSetting(-7);
}
int EthDefault(ModuleProtocol& p) {
    return p.SendEthernetDefault();
}
int Mac(ModuleProtocol& p) {
    return p.SendMacAddressGet();
}
int End(ModuleProtocol& p) {
    return p.SendEndOfTest();
}

// Length 0x16 = 22 data bytes: the mode 01, twenty octets and a closing 00. The byte before the
// final 03 is the XOR of everything ahead of it: 02^E0^16^01 = F5. On the PDP side the code is 0E,
// which gives 1B.
const char* const kZeroSetPc =
    "02 E0 16 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F5 03";
const char* const kZeroSetPdp =
    "02 0E 16 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 1B 03";

// The PDP-side code is the PC-side code with its two hex digits swapped: A0 becomes 0A and E3
// becomes 3E. The checksum follows, 02^A0^00 = A2 against 02^0A^00 = 08. In the worked example the
// two C0 A8 00 01 groups cancel out, leaving F5^C0^A8^64^FF = 06.
const FrameCase kFrameCases[] = {
    {"VersionPc", Version, Side::PcQrt, {}, "Version Check Command >> ", "02 A0 00 A2 03", 1000},
    {"VersionPdp", Version, Side::PdpQrt, {}, "Version Check Command >> ", "02 0A 00 08 03", 1000},
    {"LedPc", Led, Side::PcQrt, {}, "LED test Command >> ", "02 B0 00 B2 03", 10000},
    {"LedPdp", Led, Side::PdpQrt, {}, "LED test Command >> ", "02 0B 00 09 03", 10000},
    {"BicPc", Bic, Side::PcQrt, {}, "BIC mode Check Command >> ", "02 C0 00 C2 03", 1000},
    {"BicPdp", Bic, Side::PdpQrt, {}, "BIC mode Check Command >> ", "02 0C 00 0E 03", 1000},
    {"XByYPc", XByY, Side::PcQrt, {}, "X by Y Check Command >> ", "02 D0 00 D2 03", 1000},
    {"XByYPdp", XByY, Side::PdpQrt, {}, "X by Y Check Command >> ", "02 0D 00 0F 03", 1000},
    {"EthGetPc", EthGet, Side::PcQrt, {}, "Ethernet Setting(Get) >> ", "02 E0 01 00 E3 03", 2000},
    {"EthGetPdp", EthGet, Side::PdpQrt, {}, "Ethernet Setting(Get) >> ", "02 0E 01 00 0D 03", 2000},
    {"EthSetPc", EthSet, Side::PcQrt, {}, "Ethernet Setting(Set) >> ", kZeroSetPc, 2000},
    {"EthSetPdp", EthSet, Side::PdpQrt, {}, "Ethernet Setting(Set) >> ", kZeroSetPdp, 2000},
    {"DefaultPc",
     EthDefault,
     Side::PcQrt,
     {},
     "Ethernet Default Setting >> ",
     "02 E3 00 E1 03",
     1000},
    {"DefaultPdp",
     EthDefault,
     Side::PdpQrt,
     {},
     "Ethernet Default Setting >> ",
     "02 3E 00 3C 03",
     1000},
    {"MacPc", Mac, Side::PcQrt, {}, "MAC Address(Get) >> ", "02 E2 00 E0 03", 1000},
    {"MacPdp", Mac, Side::PdpQrt, {}, "MAC Address(Get) >> ", "02 2E 00 2C 03", 1000},
    {"EndPc", End, Side::PcQrt, {}, "End of TEST Command >> ", "02 F0 00 F2 03", 1000},
    {"EndPdp", End, Side::PdpQrt, {}, "End of TEST Command >> ", "02 0F 00 0D 03", 1000},
    // The PDP-side code needs both the QRT box and Port1; a ZELK module is always on the PC side.
    {"VersionZelkPc",
     Version,
     Side::PcZelk,
     {},
     "Version Check Command >> ",
     "02 A0 00 A2 03",
     1000},
    {"VersionZelkPort1",
     Version,
     Side::PdpZelk,
     {},
     "Version Check Command >> ",
     "02 A0 00 A2 03",
     1000},
    {"EthSetZelkPort1", EthSet, Side::PdpZelk, {}, "Ethernet Setting(Set) >> ", kZeroSetPc, 2000},
    {"EthSetAnyNonZeroForm",
     EthSetOtherForm,
     Side::PcZelk,
     {},
     "Ethernet Setting(Set) >> ",
     kZeroSetPc,
     2000},
    {"EthSetWorkedExample", EthSet, Side::PcZelk, kWorkedExampleOctets, "Ethernet Setting(Set) >> ",
     "02 E0 16 01 C0 A8 00 64 FF FF FF 00 C0 A8 00 01 C0 A8 00 01 00 00 00 00 00 06 03", 2000},
};

class CommandFrameTest : public testing::TestWithParam<FrameCase> {};

// With a silent module, each sender writes its frame once, logs it, and waits exactly its
// time-out on the simulated clock.
TEST_P(CommandFrameTest, WritesLogsAndWaitsItsTimeout) {
    const FrameCase& c = GetParam();
    MemoryConsole console;
    // The two flags are set independently, which lets the table cover a ZELK module with the PDP
    // side selected.
    console.qrt = c.side == Side::PcQrt || c.side == Side::PdpQrt;
    console.pdpSide = c.side == Side::PdpZelk || c.side == Side::PdpQrt;
    // Cases without octets leave the fields at their starting "0". The bounds-checked at() throws
    // if a case lists more octets than there are fields.
    for (std::size_t i = 0; i < c.octets.size(); ++i) console.octets.at(i) = c.octets[i];
    MemoryPortIo port;
    ModuleProtocol protocol(console, port, [&port] { return port.Ticks(); });

    EXPECT_EQ(c.send(protocol), ResultTimeout);

    ASSERT_EQ(port.written.size(), 1u);
    EXPECT_EQ(port.written[0], FromHex(c.frame));
    // The logged line has a blank after every byte, the last one included, hence the added " ".
    EXPECT_EQ(console.tx.lines, std::vector<std::string>{std::string(c.label) + c.frame + " "});
    EXPECT_TRUE(console.rx.lines.empty());
    // Exact equality: giving up a tick early or late, or sending again and waiting a second time,
    // would fail.
    EXPECT_EQ(port.now, c.timeout);
}

// The name becomes part of the test's name, so it has to be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Catalogue, CommandFrameTest, testing::ValuesIn(kFrameCases),
                         [](const auto& test) { return std::string(test.param.name); });

// One octet field's text and the byte it becomes: the low 8 bits of DigitsToInt.
TEST(EthernetSetData, EachFieldContributesTheLowByteOfItsNumber) {
    // 999 is 0x3E7 and keeps E7; " 5" converts to -155, whose low byte is 256 - 155 = 101 = 0x65.
    const struct {
        const char* text;
        std::uint8_t byte;
    } cases[] = {{"0", 0x00}, {"255", 0xFF},  {"256", 0x00}, {"999", 0xE7},
                 {"", 0x00},  {"1234", 0x00}, {" 5", 0x65}};
    for (const auto& c : cases) {
        MemoryConsole console;
        console.octets[13] = c.text;  // Gate1; any field will do
        const auto data = EthernetSetData(console);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(data[0], kEthernetSetMode);
        // Byte 0 is the mode, so field n lands at index n + 1.
        EXPECT_EQ(data[1 + 13], c.byte);
        EXPECT_EQ(data[kEthernetSetDataLength - 1], 0x00);
    }
}

TEST(AppendLogLine, KeepsTheLine1024AndEmptiesOnThe1025th) {
    MemoryMemo memo;
    for (int i = 1; i <= 1023; ++i) AppendLogLine(memo, std::to_string(i));
    AppendLogLine(memo, "1024");
    ASSERT_EQ(memo.LineCount(), 1024u);
    EXPECT_EQ(memo.lines.front(), "1");
    EXPECT_EQ(memo.lines.back(), "1024");

    // The line that finds the memo full empties it and is not kept itself, so "1025" is lost and
    // "1026" becomes the first line again.
    AppendLogLine(memo, "1025");
    EXPECT_EQ(memo.LineCount(), 0u);
    AppendLogLine(memo, "1026");
    EXPECT_EQ(memo.lines, std::vector<std::string>{"1026"});
}

}  // namespace
}  // namespace zelk
