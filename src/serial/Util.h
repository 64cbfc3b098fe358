#pragma once

// The one serial port the program talks through, held in a single SerialPort (SerialPort.h) for
// the whole program. COM port n is the device that port discovery found for it
// (SetComPortDevices); on Windows, where the system names its ports itself, a port discovery did
// not list is "COMn".

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace zelk {

// Line-setting indices the program always passes: 115200 baud, 8 data bits, one stop bit, no
// parity.
inline constexpr std::uint8_t kBaud115200Index = 6;
inline constexpr std::uint8_t kDataBits8Index = 1;
inline constexpr std::uint8_t kStopBits1Index = 0;
inline constexpr std::uint8_t kParityNoneIndex = 2;

// Names the device path that stands behind each COM port number; replaces the previous table.
void SetComPortDevices(std::map<int, std::string> devices);

// The device path behind COM `port`, or the empty text when there is none.
std::string ComPortDevice(int port);

// Closes any open port, then opens COM `port` exclusively and sets its line.
// Returns true when the port is open and configured; false otherwise (no port is then open,
// and OpenFailureText says why).
bool OpenComPort(std::int8_t port, std::uint8_t baudIndex, std::uint8_t dataBitsIndex,
                 std::uint8_t stopBitsIndex, std::uint8_t parityIndex);

// Opens COM `port` with the tool's fixed line settings (115200 baud, 8 data bits, no parity,
// one stop bit), as OpenComPort does.
bool OpenModulePort(int port);

// Why the latest open failed, for a person: "cannot open COM03 (/dev/ttyUSB0): permission
// denied; add your account to the dialout group and log in again". Empty after a successful
// open. A program prints it on standard error after its own name.
std::string OpenFailureText();

// Names OpenFailureText gives ports in place of "COM03 (/dev/ttyUSB0)", by port number: for a
// program that opens a device by the path a person typed, which was never a COM name to them.
// Replaces the previous table; a port without a name here keeps its COM name.
void SetOpenFailureNames(std::map<int, std::string> names);

// Purges and closes the open port.
// Returns true when no port is open afterwards; false when the system refused to close it.
bool CloseComPort();

// Reads `count` bytes that have already arrived; never waits.
// Returns 1 when bytes were waiting and were read, 0 when none was waiting,
// -3 on a line error, a failed read, a vanished device or no open port.
int ReadComPort(std::uint8_t* buffer, std::size_t count);

// Reads at most `count` bytes that have already arrived; never waits.
// Returns how many were read (0 when none was waiting), or -3 as ReadComPort does.
int ReadComPortWaiting(std::uint8_t* buffer, std::size_t count);

// Discards both queues of the open port, then writes all `count` bytes.
// Returns 1 when written; -3 when the write failed or no port is open.
int WriteComPort(const std::uint8_t* buffer, std::size_t count);

// Waits until input is waiting on the open port, the device has gone, or `milliseconds` have
// passed, whichever comes first; returns at once when no port is open.
void WaitComPortInput(std::uint32_t milliseconds);

}  // namespace zelk
