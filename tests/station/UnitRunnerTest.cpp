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
// change the settings a get-ip reports before they are sent, and `setIp` may script how each
// set-ip is met: 'a' answered, 's' silent, 'r' refused (answered once the script runs out).
class MemoryModule final : public PortIo {
  public:
    std::function<void(std::vector<std::uint8_t>&)> alterReadBack = [](auto&) {};
    std::string setIp;
    sim::ModuleValues values;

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
        if (code == kEthernetSettingCode && data.size() > 1 && !setIp.empty()) {
            const char how = setIp.front();
            setIp.erase(0, 1);
            if (how == 's') return 1;
            if (how == 'r') {
                const auto refusal = BuildFrame(sim::kRefusedCode, {});
                input_.insert(input_.end(), refusal.begin(), refusal.end());
                return 1;
            }
        }
        sim::Reply reply = sim::Answer(sim::ModuleKind::Qrt, values, network_, code, data);
        if (code == kEthernetSettingCode && data.size() == 1 && data[0] == kEthernetGetMode)
            alterReadBack(reply.data);
        const auto answer = BuildFrame(reply.code, reply.data);
        input_.insert(input_.end(), answer.begin(), answer.end());
        return 1;
    }
    // A silent wait ends after its time-out on a clock of the module's own, at once.
    void WaitForInput(std::uint32_t milliseconds) override {
        if (input_.empty()) now += milliseconds;
    }
    std::uint32_t now = 0;

  private:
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

// The address of a MAC after set-ip met `script` under a pool claim: which tries were answered,
// silent or refused, on a store that the MAC's earlier unit may have left it in.
struct SetIpCase {
    const char* name;
    const char* script;
    bool sentBefore;  // an earlier unit's set-ip frame went out, and its station was killed
    bool keeps;       // the address stays with the MAC
    const char* reason;
};

void PrintTo(const SetIpCase& c, std::ostream* out) {
    *out << c.name;
}

class UnitSetIp : public testing::TestWithParam<SetIpCase> {};

TEST_P(UnitSetIp, TheAddressGoesBackOnlyWhenThisClaimFoundItFreeAndEveryTryWasRefused) {
    const SetIpCase& c = GetParam();
    const records::AddressPool pool{{10, 0, 0, 10}, {10, 0, 0, 11}, {255, 255, 255, 0},
                                    {10, 0, 0, 1},  {10, 0, 0, 1},  {0, 0, 0, 0}};
    Plan plan;
    plan.name = "pool";
    plan.retries = 1;
    for (const StepCommand command : {StepCommand::Mac, StepCommand::SetIp})
        plan.steps.push_back(PlanStep{command, false, -1});
    plan.addresses = pool;
    records::MemoryStore store;
    const std::string mac = "00:1A:2B:3C:4D:5E";
    if (c.sentBefore) {
        const auto claim = store.ClaimPoolAddress(pool, mac);
        ASSERT_TRUE(claim.settings);
        ASSERT_EQ(store.MarkAddressSent(mac, claim.settings->ip), "");
    }
    MemoryModule module;
    module.setIp = c.script;
    UnitHooks hooks;
    hooks.ticks = [&module] { return module.now; };
    records::UnitRecord unit;
    RunUnit(plan, module, store, hooks, unit);

    EXPECT_EQ(unit.verdict, records::Verdict::Fail);
    EXPECT_EQ(unit.reason, c.reason);
    const auto holders = store.Holders();
    if (c.keeps) {
        ASSERT_EQ(holders.size(), 1u);
        EXPECT_EQ(holders.begin()->second, mac);
    } else {
        EXPECT_TRUE(holders.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Station, UnitSetIp,
    testing::Values(
        SetIpCase{"Refused", "r", false, false, "refused"},
        SetIpCase{"ATimeOutThenARefusal", "sr", false, true,
                  "refused after 2 tries; the module may hold the address: it stays with this MAC"},
        SetIpCase{"RefusedAfterAKilledStationSentIt", "r", true, true, "refused"}),
    [](const testing::TestParamInfo<SetIpCase>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zelk::station
