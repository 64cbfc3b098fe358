// The unit runner against a module in memory whose replies a test can change: a get-ip that
// reads back other settings than set-ip wrote fails the unit, naming the address that differs.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ModuleBehaviour.h"
#include "protocol/Commands.h"
#include "protocol/Frame.h"
#include "records/MemoryStore.h"
#include "station/UnitRunner.h"

namespace zelk::station {
namespace {

// Answers every frame at once as a healthy QRT module does, except that `alterReadBack` may
// change the settings a get-ip reports before they are sent.
class MemoryModule final : public PortIo {
  public:
    std::function<void(std::vector<std::uint8_t>&)> alterReadBack = [](auto&) {};

    int Read(std::uint8_t* buffer, std::size_t count) override {
        if (input_.empty()) return 0;
        for (std::size_t i = 0; i < count && !input_.empty(); ++i) {
            buffer[i] = input_.front();
            input_.pop_front();
        }
        return 1;
    }
    int Write(const std::uint8_t* buffer, std::size_t count) override {
        input_.clear();
        const std::span<const std::uint8_t> frame(buffer, count);
        const std::uint8_t code = frame[1];
        const auto data = frame.subspan(3, frame[2]);
        sim::Reply reply = sim::Answer(sim::ModuleKind::Qrt, values_, network_, code, data);
        if (code == kEthernetSettingCode && data.size() == 1 && data[0] == kEthernetGetMode)
            alterReadBack(reply.data);
        const auto answer = BuildFrame(reply.code, reply.data);
        input_.insert(input_.end(), answer.begin(), answer.end());
        return 1;
    }
    void WaitForInput(std::uint32_t) override {}

  private:
    sim::ModuleValues values_;
    sim::NetworkOctets network_ = sim::FactoryNetwork();
    std::deque<std::uint8_t> input_;
};

constexpr records::NetworkSettings kSettings{
    {192, 168, 10, 21}, {255, 255, 255, 0}, {192, 168, 10, 1}, {8, 8, 8, 8}, {0, 0, 0, 0}};

Plan ListPlan() {
    Plan plan;
    plan.name = "read-back";
    for (const StepCommand command : {StepCommand::Mac, StepCommand::SetIp, StepCommand::GetIp})
        plan.steps.push_back(PlanStep{command, false, -1});
    plan.addresses = UnitList{"units.csv", {{"00:1A:2B:3C:4D:5E", kSettings}}};
    return plan;
}

struct ReadBack {
    const char* name;
    int row;             // the address row (ip, mask, gateway, dns1, dns2) changed; -1: none
    const char* reason;  // the unit's reason; null when it passes
};

void PrintTo(const ReadBack& c, std::ostream* out) {
    *out << c.name;
}

class UnitReadBack : public testing::TestWithParam<ReadBack> {};

TEST_P(UnitReadBack, FailsAtGetIpWhenAnAddressDiffersFromTheOneWritten) {
    const ReadBack& c = GetParam();
    MemoryModule module;
    // The last octet of the row, one off.
    module.alterReadBack = [&c](std::vector<std::uint8_t>& octets) {
        if (c.row >= 0) octets.at(4 * static_cast<std::size_t>(c.row) + 3) ^= 1;
    };
    records::MemoryStore store;
    records::UnitRecord unit;
    RunUnit(ListPlan(), module, store, UnitHooks{}, unit);

    ASSERT_EQ(unit.steps.size(), 3u);
    const records::StepRecord& getIp = unit.steps.back();
    EXPECT_EQ(getIp.command, "get-ip");
    EXPECT_EQ(getIp.result, "ok");
    EXPECT_EQ(getIp.expected.size(), 5u);
    // set-ip was accepted: the unit holds its settings whatever the read-back says.
    EXPECT_EQ(unit.address, kSettings);
    if (c.reason == nullptr) {
        EXPECT_EQ(unit.verdict, records::Verdict::Pass);
        EXPECT_FALSE(unit.reason);
        return;
    }
    EXPECT_EQ(unit.verdict, records::Verdict::Fail);
    EXPECT_EQ(unit.reason, c.reason);
    EXPECT_EQ(getIp.reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Station, UnitReadBack,
    testing::Values(
        ReadBack{"AsWritten", -1, nullptr},
        ReadBack{"Ip", 0, R"(read back ip "192.168.10.20", written "192.168.10.21")"},
        ReadBack{"Mask", 1, R"(read back mask "255.255.255.1", written "255.255.255.0")"},
        ReadBack{"Gateway", 2, R"(read back gateway "192.168.10.0", written "192.168.10.1")"},
        ReadBack{"Dns1", 3, R"(read back dns1 "8.8.8.9", written "8.8.8.8")"},
        ReadBack{"Dns2", 4, R"(read back dns2 "0.0.0.1", written "0.0.0.0")"}),
    [](const testing::TestParamInfo<ReadBack>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zelk::station
