#pragma once

// What the simulator tests share: the healthy replies they expect, and the tool's side of the
// line driven by the project's own protocol core over the simulator's pseudo-terminal.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ModuleBehaviour.h"
#include "protocol/ModuleConsole.h"
#include "protocol/ModuleProtocol.h"
#include "protocol/PortIo.h"
#include "serial/Util.h"
#include "support/MemoryConsole.h"

namespace zelk::sim {

using Bytes = std::vector<std::uint8_t>;

// The version check on the PC side and the simulator's default answer to it.
inline const Bytes kVersionCommand{0x02, 0xA0, 0x00, 0xA2, 0x03};
inline const Bytes kVersionReply{0x02, 0xA0, 0x09, 0x01, 0x00, 0x0A, 0x0B,
                                 0x00, 0x00, 0x00, 0x01, 0x02, 0xA8, 0x03};

// The tool's end: COM `com` opened on `device` as the window opens it, and the protocol core on it.
struct ToolSide {
    explicit ToolSide(const std::string& device, int com = 1) {
        SetComPortDevices({{com, device}});
        opened = OpenModulePort(com);
    }
    ~ToolSide() { CloseComPort(); }

    // The data bytes of the reply now in RxBuffer, as its length byte counts them.
    Bytes ReplyData() const {
        const auto& rx = protocol.RxBuffer();
        return Bytes(rx.begin() + 3, rx.begin() + 3 + rx[2]);
    }

    MemoryConsole console;
    ComPortIo port;
    ModuleProtocol protocol{console, port};
    bool opened = false;
};

}  // namespace zelk::sim
