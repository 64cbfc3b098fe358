#pragma once

// One exchange with the module: complete and log a command frame, write it, and receive the
// reply into RxBuffer within the command's time-out. Also the senders of every command.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/ModuleConsole.h"
#include "protocol/PortIo.h"
#include "protocol/Result.h"

namespace zelk {

// A millisecond counter that wraps at 2^32, like the system tick count.
using TickCounter = std::function<std::uint32_t()>;

// Milliseconds of the monotonic clock, modulo 2^32.
std::uint32_t SystemTickCount();

inline constexpr std::size_t kRxBufferSize = 128;

// The data of the Ethernet set command: mode 0x01, the low 8 bits of DigitsToInt of each of the
// twenty octet fields (IP0 … sDNS3, read now), and the reserved 0x00.
std::array<std::uint8_t, kEthernetSetDataLength> EthernetSetData(const ModuleConsole& console);

class ModuleProtocol {
  public:
    ModuleProtocol(ModuleConsole& console, PortIo& port, TickCounter ticks = SystemTickCount);

    // Sets the check byte at offset length - 2, logs the Tx line, writes the frame and
    // receives the reply. Returns the result of ReceiveReply, or ResultPortError at once when
    // the write failed.
    int SendFrame(std::string_view label, std::uint8_t* frame, std::size_t length,
                  std::uint32_t timeout);

    // Receives one reply frame into RxBuffer within `timeout` ms of entry and logs its Rx line.
    // Given the code of the command sent, a frame that answers another command of the catalogue
    // is logged and set aside (DroppedFrames), and the wait goes on within the same time-out.
    // Returns ResultOk, ResultNak, ResultChecksumError, ResultTimeout, ResultPortError or
    // ResultOverlongReply.
    int ReceiveReply(std::uint32_t timeout, std::optional<std::uint8_t> commandCode = {});

    // The frames the latest exchange logged but did not take as its reply, in the order they
    // came: late replies to other commands. They never reach RxBuffer.
    const std::vector<std::vector<std::uint8_t>>& DroppedFrames() const { return dropped_; }

    // The senders; each returns the result of SendFrame and leaves the reply in RxBuffer.
    int SendVersionCheck();
    int SendLedTest();
    int SendBicModeCheck();
    int SendXByYCheck();
    int SendEthernetSetting(int form);  // 0: get; any other value: set from the octet fields
    int SendEthernetDefault();
    int SendMacAddressGet();
    int SendEndOfTest();

    // The latest reply frame from offset 0; bytes beyond it are what earlier replies left.
    const std::array<std::uint8_t, kRxBufferSize>& RxBuffer() const { return rxBuffer_; }

    ModuleConsole& Console() { return console_; }

  private:
    ModuleConsole& console_;
    PortIo& port_;
    TickCounter ticks_;
    std::array<std::uint8_t, kRxBufferSize> rxBuffer_{};
    std::vector<std::vector<std::uint8_t>> dropped_;
};

}  // namespace zelk
