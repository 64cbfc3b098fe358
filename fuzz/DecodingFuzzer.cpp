// Arbitrary replies to every command, through the sender, reception and the reply's decoder, as
// a command button runs them. The first byte picks the command; the rest is the module's answer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "operations/Operations.h"
#include "protocol/ModuleProtocol.h"
#include "support/MemoryConsole.h"
#include "support/MemoryPortIo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk;
    constexpr std::array kOperations = {
        Operation::VersionCheck, Operation::LedTest,  Operation::BicModeCheck,
        Operation::XByYCheck,    Operation::GetTcpIp, Operation::SetTcpIp,
        Operation::DefaultTcpIp, Operation::GetMac,   Operation::EndOfTest};
    if (size == 0) return 0;
    MemoryConsole console;
    console.qrt = (data[0] & 0x80) != 0;
    console.pdpSide = (data[0] & 0x40) != 0;
    MemoryPortIo port;
    port.replies.emplace_back(data + 1, data + size);
    ModuleProtocol protocol(console, port, [&port] { return port.Ticks(); });

    RunOperation(protocol, kOperations[(data[0] & 0x3F) % kOperations.size()]);
    return 0;
}
