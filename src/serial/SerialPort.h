#pragma once

// One serial port held open by its owner: a program that serves many ports at once keeps one of
// these per port. Opened with the same sequence, exclusive hold and line settings as the tool's
// one port (Util.h), which is itself one of these. Each backend (linux/, win32/) implements it
// and keeps its own state of an open port behind it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zelk {

class SerialPort {
  public:
    SerialPort();
    ~SerialPort();
    SerialPort(SerialPort&& other) noexcept;
    SerialPort& operator=(SerialPort&& other) noexcept;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Closes this port if open, then opens `device` exclusively and sets its line from the
    // indices of Util.h. Returns true when open and configured; false otherwise (the port is
    // then closed, and FailureReason says why).
    bool Open(const std::string& device, std::uint8_t baudIndex, std::uint8_t dataBitsIndex,
              std::uint8_t stopBitsIndex, std::uint8_t parityIndex);

    // Opens `device` with the tool's fixed line settings: 115200 baud, 8N1.
    bool OpenModuleLine(const std::string& device);

    // Why the latest open failed, for the middle of a sentence ("permission denied; add your
    // account to the dialout group and log in again"); empty after a successful open.
    const std::string& FailureReason() const { return failureReason_; }

    bool IsOpen() const { return line_ != nullptr; }

    // Purges and closes. Returns true when no port is open afterwards; false when the system
    // refused to close it.
    bool Close();

    // Reads at most `count` bytes that have already arrived; never waits.
    // Returns how many were read (0 when none was waiting), -3 on a line error, a failed read, a
    // vanished device or no open port.
    int ReadWaiting(std::uint8_t* buffer, std::size_t count);

    // Discards both queues, then writes all `count` bytes. Returns 1 when written; -3 when the
    // write failed or no port is open.
    int Write(const std::uint8_t* buffer, std::size_t count);

    // Waits until input is waiting, the device has gone, or `milliseconds` have passed; returns
    // at once when no port is open.
    void WaitForInput(std::uint32_t milliseconds);

    // As above, and also returns when `wakeDescriptor` turns readable (a stop request written
    // to a pipe), so that one wait covers a whole time-out and still ends at once on a stop.
    // A negative descriptor is no descriptor: the plain wait above.
    // On Windows nothing waits on a COM port and a descriptor together: there a wait given a
    // descriptor ends after at most kWakeSliceMs without looking at it, so that a caller that
    // waits again for the rest of its time-out (as reception does) looks at its stop request
    // at least that often. A caller that can, passes -1 there and waits in slices of its own.
    void WaitForInput(std::uint32_t milliseconds, int wakeDescriptor);

    // The longest wait with a wake descriptor on Windows.
    static constexpr std::uint32_t kWakeSliceMs = 50;

  private:
    // What the backend keeps of the open port: its handle and what it has learnt of the line
    // since the open. Each backend defines its own; none while no port is open.
    struct Line;

    std::unique_ptr<Line> line_;
    std::string failureReason_;
};

}  // namespace zelk
