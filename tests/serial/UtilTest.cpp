// Util driven through real pseudo-terminals: the slave is COM7, the master the module.

#include "serial/Util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <linux/serial.h>

#include "serial/linux/SystemCalls.h"
#include "support/PseudoTerminal.h"

namespace zelk {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// The functions under test work on one open port shared by the whole process, found by number in
// the table that SetComPortDevices fills. SetUp maps this number to the slave of a
// pseudo-terminal, and the tests play the module at the master. The fault tests also replace
// entries of posix::Sys(), so they have to put the real calls back.
constexpr std::int8_t kPort = 7;

bool OpenDefault(std::int8_t port = kPort) {
    return OpenComPort(port, kBaud115200Index, kDataBits8Index, kStopBits1Index, kParityNoneIndex);
}

// Every byte value once: control characters, XON/XOFF, CR/LF and 0xFF must all pass unchanged.
Bytes AllByteValues() {
    Bytes bytes(256);
    std::iota(bytes.begin(), bytes.end(), 0);
    return bytes;
}

// Reads what has arrived, one byte per ReadComPort call as the protocol does.
Bytes ReadArrived(std::size_t count) {
    // Any result but 1 ends the loop, so missing bytes or a failure give a short vector that the
    // caller's comparison rejects.
    Bytes bytes;
    while (bytes.size() < count) {
        WaitComPortInput(2000);
        std::uint8_t byte = 0;
        if (ReadComPort(&byte, 1) != 1) {
            break;
        }
        bytes.push_back(byte);
    }
    return bytes;
}

// Counts the bytes queued for reading without taking them; the result stays -1 if the request
// fails.
int WaitingAt(int fd) {
    int waiting = -1;
    ::ioctl(fd, FIONREAD, &waiting);
    return waiting;
}

class SerialUtil : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's files.
        dir_ = fs::temp_directory_path() / ("zelk-serial-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        SetComPortDevices({{kPort, pty_.SlavePath()}});
    }
    void TearDown() override {
        // The open port and the device table outlive the fixture. Both are reset here, while pty_
        // still exists, so that the next test does not start with this one's port.
        CloseComPort();
        SetComPortDevices({});
        fs::remove_all(dir_);
    }

    testing::PseudoTerminal pty_;
    fs::path dir_;
};

TEST_F(SerialUtil, OpenSucceedsOnlyForATerminalWithIndicesInTheTables) {
    const fs::path regularFile = dir_ / "file";
    { std::ofstream(regularFile) << "not a port"; }
    const fs::path missing = dir_ / "missing";
    // This replaces the table from SetUp, so kPort must be listed again. Number 11 gets no entry
    // and serves as the port nobody named.
    SetComPortDevices({{kPort, pty_.SlavePath()},
                       {8, regularFile.string()},
                       {9, "/dev/null"},
                       {10, missing.string()}});

    struct Case {
        const char* what;
        std::int8_t port;
        std::uint8_t baud, dataBits, stopBits, parity;
        bool opens;
    };
    // The four indices are baud, data bits, stop bits and parity, so 2400 7O2 is 0, 0, 1, 0. The
    // last four rows each use the first index past one table: 7, 2, 2 and 3.
    const Case cases[] = {
        {"115200 8N1", kPort, 6, 1, 0, 2, true},
        {"2400 7O2", kPort, 0, 0, 1, 0, true},
        {"no port chosen", 0, 6, 1, 0, 2, false},
        {"negative port", -1, 6, 1, 0, 2, false},
        {"port nobody named", 11, 6, 1, 0, 2, false},
        {"regular file", 8, 6, 1, 0, 2, false},
        {"/dev/null", 9, 6, 1, 0, 2, false},
        {"missing device", 10, 6, 1, 0, 2, false},
        {"baud index past the table", kPort, 7, 1, 0, 2, false},
        {"data-bits index past the table", kPort, 6, 2, 0, 2, false},
        {"stop-bits index past the table", kPort, 6, 1, 2, 2, false},
        {"parity index past the table", kPort, 6, 1, 0, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every open starts from an open port: a failed open must also have closed it.
        ASSERT_TRUE(OpenDefault());
        EXPECT_EQ(OpenComPort(c.port, c.baud, c.dataBits, c.stopBits, c.parity), c.opens);
        std::uint8_t byte = 0;
        // An open port with nothing waiting reads 0, a closed one -3. A refused open that left the
        // earlier port in place would therefore give 0 here.
        EXPECT_EQ(ReadComPort(&byte, 1), c.opens ? 0 : -3);
        EXPECT_TRUE(CloseComPort());
        EXPECT_EQ(ReadComPort(&byte, 1), -3);
    }
    EXPECT_FALSE(fs::exists(missing)) << "the open created a file";
    EXPECT_TRUE(CloseComPort()) << "closing with no port open";
}

TEST_F(SerialUtil, LineIsRawAtTheTableSettings) {
    struct Case {
        std::uint8_t baudIndex, stopBitsIndex;
        speed_t speed;
        bool twoStopBits;
    };
    const Case cases[] = {{0, 0, B2400, false},  {1, 1, B4800, true},   {2, 0, B9600, false},
                          {3, 0, B19200, false}, {4, 0, B38400, false}, {5, 0, B57600, false},
                          {6, 0, B115200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.baudIndex));
        ASSERT_TRUE(
            OpenComPort(kPort, c.baudIndex, kDataBits8Index, c.stopBitsIndex, kParityNoneIndex));
        termios tio{};
        // Line settings belong to the terminal and not to one descriptor, so the test's own slave
        // descriptor sees what the open has set.
        ASSERT_EQ(::tcgetattr(pty_.Slave(), &tio), 0);
        EXPECT_EQ(::cfgetispeed(&tio), c.speed);
        EXPECT_EQ(::cfgetospeed(&tio), c.speed);
        // CSIZE covers several bits, so the masked field is compared whole; testing for a set bit
        // would not tell CS8 from CS6 or CS7.
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ(tio.c_cflag & (PARENB | CRTSCTS), 0u);
        // CREAD enables the receiver, and CLOCAL makes the line ignore the modem status lines.
        EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK),
                  0u);
        // Output processing could turn LF into CR LF. Canonical mode would hold input back until a
        // line end, and echo would send the module's own bytes back to it.
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    }
}

TEST_F(SerialUtil, EveryByteValuePassesUnchangedBothWays) {
    ASSERT_TRUE(OpenDefault());
    // The temporary vector lives until the end of the full expression, so the pointer stays valid
    // during the write.
    ASSERT_EQ(WriteComPort(AllByteValues().data(), 256), 1);
    EXPECT_EQ(pty_.Receive(256), AllByteValues());

    pty_.Send(AllByteValues());
    EXPECT_EQ(ReadArrived(256), AllByteValues());
}

TEST_F(SerialUtil, SecondOpenerIsRefused) {
    const fs::path otherPath = dir_ / "COM7";
    // A second path to the same device: exclusion must hold for the device itself, whichever name
    // it is opened by.
    fs::create_symlink(pty_.SlavePath(), otherPath);

    ASSERT_TRUE(OpenDefault());
    // Root passes TIOCEXCL, so the lock is what stops a second opener here.
    const int other = ::open(otherPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Both outcomes are right. An ordinary user is stopped at the open with EBUSY; a privileged
    // one gets a descriptor but must then fail to take the lock.
    if (other < 0) {
        EXPECT_EQ(errno, EBUSY);
    } else {
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(errno, EWOULDBLOCK);
        ::close(other);
    }

    // Closing gives the device free again, then another program's lock keeps this tool out.
    ASSERT_TRUE(CloseComPort());
    // This descriptor plays the other program. It takes only the lock and does not set TIOCEXCL,
    // so it is the lock that has to turn the next open away.
    const int holder = ::open(otherPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0) << "the device stayed exclusive after the close";
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(OpenDefault());
    std::uint8_t byte = 0;
    EXPECT_EQ(ReadComPort(&byte, 1), -3);

    ::close(holder);
    EXPECT_TRUE(OpenDefault());
}

TEST_F(SerialUtil, ReadGivesOneWhenBytesWaitAndZeroWhenNone) {
    ASSERT_TRUE(OpenDefault());
    std::uint8_t byte = 0;
    EXPECT_EQ(ReadComPort(&byte, 1), 0);

    // Both bytes are sent together, yet each read takes only the one it asked for. The second
    // stays queued, and the third read finds nothing.
    pty_.Send({0x02, 0x03});
    WaitComPortInput(2000);
    ASSERT_EQ(ReadComPort(&byte, 1), 1);
    EXPECT_EQ(byte, 0x02);
    ASSERT_EQ(ReadComPort(&byte, 1), 1);
    EXPECT_EQ(byte, 0x03);
    EXPECT_EQ(ReadComPort(&byte, 1), 0);
}

TEST_F(SerialUtil, EverythingFailsWithNoPortOpen) {
    std::uint8_t byte = 0x55;
    EXPECT_EQ(ReadComPort(&byte, 1), -3);
    EXPECT_EQ(WriteComPort(&byte, 1), -3);
    // Returns at once; were it to wait, the test would run into its time-out.
    WaitComPortInput(600000);
}

TEST_F(SerialUtil, WritePurgesStaleInputFirst) {
    ASSERT_TRUE(OpenDefault());
    pty_.Send({0x02, 0x81, 0x00, 0x83, 0x03});
    WaitComPortInput(2000);
    // Makes sure the stale frame has reached the slave's queue. Without this, the final 0 could
    // merely mean that the frame had not arrived yet.
    ASSERT_GT(WaitingAt(pty_.Slave()), 0);

    const Bytes frame{0x02, 0x01, 0x00, 0x03, 0x03};
    ASSERT_EQ(WriteComPort(frame.data(), frame.size()), 1);
    EXPECT_EQ(pty_.Receive(frame.size()), frame);
    std::uint8_t byte = 0;
    EXPECT_EQ(ReadComPort(&byte, 1), 0) << "stale input survived the write";
}

TEST_F(SerialUtil, HungUpPeerGivesMinusThree) {
    ASSERT_TRUE(OpenDefault());
    pty_.HangUp();
    // Returns at once on the hang-up; were it to wait, the test would run into its time-out.
    WaitComPortInput(600000);
    std::uint8_t byte = 0x55;
    EXPECT_EQ(ReadComPort(&byte, 1), -3);
    EXPECT_EQ(WriteComPort(&byte, 1), -3);
    EXPECT_TRUE(CloseComPort());
}

TEST_F(SerialUtil, LongWriteIsContinuedUntilEveryByteIsOut) {
    ASSERT_TRUE(OpenDefault());
    // 256 KiB is far more than a pseudo-terminal queues, so a single write call cannot take the
    // whole block.
    Bytes block(256 * 1024);
    for (std::size_t i = 0; i < block.size(); ++i) {
        // i * 7 alone repeats every 256 bytes; adding i / 256 shifts each 256-byte run by one.
        // Byte 0 is 0, while byte 256 is 1792 + 1, cut to 1. The pattern repeats only after 65536
        // bytes, so a shorter run lost or sent twice shows up.
        block[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    Bytes received;
    // The master must be emptied while the write runs, or the queues fill and the write gives up
    // as in the next test. `received` is read only after the join, so the threads never use it at
    // the same time.
    std::thread module([&] { received = pty_.Receive(block.size()); });
    const int result = WriteComPort(block.data(), block.size());
    module.join();
    EXPECT_EQ(result, 1);
    // Compared inside EXPECT_TRUE so that a mismatch reports a length and does not print two large
    // vectors.
    EXPECT_TRUE(received == block) << "received " << received.size() << " bytes";
}

TEST_F(SerialUtil, StuckLineEndsTheWriteWithMinusThree) {
    ASSERT_TRUE(OpenDefault());
    // Nobody reads at the master: the queues fill and the write must give up, not hang.
    const Bytes block(1024 * 1024, 0xA5);
    EXPECT_EQ(WriteComPort(block.data(), block.size()), -3);
}

// Faults a pseudo-terminal cannot produce, injected through the system-call seam.
class SerialUtilFaults : public SerialUtil {
  protected:
    // The call table is global. The real calls return before the base class closes the port, so
    // neither that close nor the next test meets an injected fault.
    void TearDown() override {
        posix::Sys() = posix::RealSystemCalls();
        SerialUtil::TearDown();
    }
};

int readErrno = 0;
int readFailuresLeft = 0;
// Fails the next `readFailuresLeft` calls with `readErrno`, then passes on to the real read. A
// failed call does not touch the device, so the waiting byte stays queued.
ssize_t FailingRead(int fd, void* buffer, std::size_t count) {
    if (readFailuresLeft > 0) {
        --readFailuresLeft;
        errno = readErrno;
        return -1;
    }
    return posix::RealSystemCalls().read(fd, buffer, count);
}

TEST_F(SerialUtilFaults, ReadRetriesAnInterruptionAndFailsOnAnError) {
    struct Case {
        int error;
        int failures;
        int expected;
    };
    // Each row is error, number of failures, expected result. Three EINTRs are retried within one
    // ReadComPort call until the byte arrives, giving 1; EAGAIN counts as nothing waiting, giving
    // 0; EIO is a failure, giving -3.
    const Case cases[] = {{EINTR, 3, 1}, {EAGAIN, 1, 0}, {EIO, 1, -3}};
    ASSERT_TRUE(OpenDefault());
    posix::Sys().read = FailingRead;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        readErrno = c.error;
        readFailuresLeft = c.failures;
        pty_.Send({0x06});
        WaitComPortInput(2000);
        std::uint8_t byte = 0;
        EXPECT_EQ(ReadComPort(&byte, 1), c.expected);
        // Shows that the injected failures were really met; in the EINTR row, that one call went
        // through all three.
        EXPECT_EQ(readFailuresLeft, 0);
        // The byte a failed read left behind goes with the next purge.
        WriteComPort(nullptr, 0);
    }
}

ssize_t ReadNothing(int, void*, std::size_t) {
    return 0;
}

TEST_F(SerialUtilFaults, ReadOfNoByteWhenOneWaitedMeansTheDeviceHasGone) {
    ASSERT_TRUE(OpenDefault());
    // A byte is waiting, yet read() returns 0, its answer at end of file. The result must be -3,
    // not the 0 of a quiet line.
    posix::Sys().read = ReadNothing;
    pty_.Send({0x06});
    WaitComPortInput(2000);
    std::uint8_t byte = 0;
    EXPECT_EQ(ReadComPort(&byte, 1), -3);
}

int writeCalls = 0;
int writeRefusal = EINTR;
// One byte per call, with a refusal before every other byte.
ssize_t TricklingWrite(int fd, const void* buffer, std::size_t count) {
    // Odd calls are refused and even calls pass one byte on, so a writer that tries again after
    // each refusal needs twelve calls for a six-byte frame. Tests must set writeCalls to 0 first,
    // or the order may start the other way round.
    if (++writeCalls % 2 == 1) {
        errno = writeRefusal;
        return -1;
    }
    // A count of zero stays zero; raising it to 1 would read past the caller's buffer.
    return posix::RealSystemCalls().write(fd, buffer, count > 0 ? 1 : 0);
}

ssize_t BrokenWrite(int, const void*, std::size_t) {
    errno = EIO;
    return -1;
}

TEST_F(SerialUtilFaults, WriteContinuesShortAndInterruptedWritesAndFailsOnAnError) {
    writeCalls = 0;
    writeRefusal = EINTR;
    ASSERT_TRUE(OpenDefault());
    posix::Sys().write = TricklingWrite;
    const Bytes frame{0x02, 0x20, 0x01, 0x55, 0x76, 0x03};
    EXPECT_EQ(WriteComPort(frame.data(), frame.size()), 1);
    EXPECT_EQ(pty_.Receive(frame.size()), frame);

    posix::Sys().write = BrokenWrite;
    EXPECT_EQ(WriteComPort(frame.data(), frame.size()), -3);
}

// A driver whose queue is full: every write must wait in poll(), which is interrupted once,
// then lets one byte through, then reports the line broken.
int pollCalls = 0;

// Call 1 is interrupted, call 2 reports room for output, and every later call reports an error on
// the line. The count is global, so a test has to reset it before use.
int InterruptedThenBrokenPoll(pollfd* entries, nfds_t, int) {
    switch (++pollCalls) {
        case 1:
            errno = EINTR;
            return -1;
        case 2:
            entries[0].revents = POLLOUT;
            return 1;
        default:
            entries[0].revents = POLLERR;
            return 1;
    }
}

TEST_F(SerialUtilFaults, WriteWaitsThroughAnInterruptedPollAndStopsAtABrokenLine) {
    writeCalls = 0;
    // EAGAIN, unlike the EINTR of the test above, means a full queue, so the writer has to wait in
    // poll() before it tries again.
    writeRefusal = EAGAIN;
    pollCalls = 0;
    ASSERT_TRUE(OpenDefault());
    posix::Sys().write = TricklingWrite;
    posix::Sys().poll = InterruptedThenBrokenPoll;
    const Bytes frame{0x02, 0xA0, 0x00, 0xA2, 0x03};
    EXPECT_EQ(WriteComPort(frame.data(), frame.size()), -3);
    // The first write is refused, poll 1 is interrupted, poll 2 reports room, and the next write
    // sends 0x02. The write after that is refused, and poll 3 ends it with -3.
    EXPECT_EQ(pollCalls, 3);
    EXPECT_EQ(pty_.Receive(1), Bytes{0x02}) << "the byte the driver took went out";
}

serial_icounter_struct lineCounts{};
int countErrno = 0;
// Plays the driver's error counters: hands out a copy of lineCounts, or fails with countErrno when
// that is not 0.
int CountedErrors(int, serial_icounter_struct* counts) {
    if (countErrno != 0) {
        errno = countErrno;
        return -1;
    }
    *counts = lineCounts;
    return 0;
}

TEST_F(SerialUtilFaults, LineErrorGivesMinusThreeOnceAndKeepsTheWaitingBytes) {
    lineCounts = {};
    lineCounts.overrun = 4;  // from before the open: not this session's error
    countErrno = 0;
    // Installed before the open because the open itself reads the counters as its starting point.
    // The 4 overruns are then old news, and the first read gives 0.
    posix::Sys().lineErrorCounts = CountedErrors;
    ASSERT_TRUE(OpenDefault());

    std::uint8_t byte = 0;
    EXPECT_EQ(ReadComPort(&byte, 1), 0);
    using Counter = int serial_icounter_struct::*;
    // Counters are never reset between rounds; overrun goes from 4 to 5. What makes a read fail is
    // a change since the last look, not a value other than 0.
    for (Counter counter : {&serial_icounter_struct::frame, &serial_icounter_struct::parity,
                            &serial_icounter_struct::overrun, &serial_icounter_struct::brk,
                            &serial_icounter_struct::buf_overrun}) {
        pty_.Send({0x42});
        WaitComPortInput(2000);
        ++(lineCounts.*counter);
        // The read that notices the change gives -3 and leaves the byte queued; the next one
        // delivers 0x42. A caller must not take this -3 to mean that the input is gone.
        EXPECT_EQ(ReadComPort(&byte, 1), -3);
        ASSERT_EQ(ReadComPort(&byte, 1), 1);
        EXPECT_EQ(byte, 0x42);
        EXPECT_EQ(ReadComPort(&byte, 1), 0);
    }

    countErrno = EIO;
    EXPECT_EQ(ReadComPort(&byte, 1), -3) << "a device that refuses the counters has gone";
}

// Which system call of the open a test makes fail, and how.
enum class Call { None, Open, Tcgetattr, Flock, Ioctl, Tcsetattr, Tcflush, LineErrorCounts };
// These three choose the fault. failingRequest narrows an ioctl to one request code and stays 0
// for the other calls.
Call failingCall = Call::None;
unsigned long failingRequest = 0;
int failingErrno = 0;

bool Fails(Call call, unsigned long request = 0) {
    // Call and request must both match, so a fault on TIOCEXCL lets the open's other ioctl
    // requests through. With Call::None, no wrapped call is failed.
    if (call != failingCall || request != failingRequest) {
        return false;
    }
    errno = failingErrno;
    return true;
}

posix::SystemCalls FaultyOpenCalls() {
    // Starting from the real table keeps each entry that is not replaced below working.
    posix::SystemCalls calls = posix::RealSystemCalls();
    // The wrappers look at the fault settings when called, not when installed, so a test can
    // choose or lift a fault after putting the table in place.
    calls.open = [](const char* path, int flags) {
        return Fails(Call::Open) ? -1 : posix::RealSystemCalls().open(path, flags);
    };
    calls.tcgetattr = [](int fd, termios* settings) {
        return Fails(Call::Tcgetattr) ? -1 : posix::RealSystemCalls().tcgetattr(fd, settings);
    };
    calls.flock = [](int fd, int operation) {
        return Fails(Call::Flock) ? -1 : posix::RealSystemCalls().flock(fd, operation);
    };
    calls.ioctl = [](int fd, unsigned long request, void* argument) {
        return Fails(Call::Ioctl, request) ? -1
                                           : posix::RealSystemCalls().ioctl(fd, request, argument);
    };
    calls.tcsetattr = [](int fd, int when, const termios* settings) {
        return Fails(Call::Tcsetattr) ? -1 : posix::RealSystemCalls().tcsetattr(fd, when, settings);
    };
    calls.tcflush = [](int fd, int queues) {
        return Fails(Call::Tcflush) ? -1 : posix::RealSystemCalls().tcflush(fd, queues);
    };
    calls.lineErrorCounts = [](int fd, serial_icounter_struct* counts) {
        return Fails(Call::LineErrorCounts) ? -1
                                            : posix::RealSystemCalls().lineErrorCounts(fd, counts);
    };
    return calls;
}

// Each step of the open failing in turn: false, no port, the device neither exclusive nor
// locked afterwards, and a reason that names the step.
TEST_F(SerialUtilFaults, EachFailingStepOfTheOpenLeavesNothingBehindAndSaysWhy) {
    struct Case {
        Call call;
        unsigned long request;
        int error;
        const char* reason;
    };
    const Case cases[] = {
        {Call::Open, 0, EACCES,
         "permission denied; add your account to the dialout group and log in again"},
        {Call::Open, 0, ENOENT, "the device is not there; check that the adapter is plugged in"},
        {Call::Open, 0, EBUSY, "in use by another program"},
        {Call::Open, 0, EIO, "input/output error"},
        {Call::Tcgetattr, 0, ENOTTY, "not a serial port"},
        {Call::Tcgetattr, 0, EIO, "reading the line settings failed: input/output error"},
        {Call::Flock, 0, EWOULDBLOCK, "held by another program"},
        {Call::Flock, 0, ENOLCK, "locking the port failed"},
        {Call::Ioctl, TIOCEXCL, EIO, "taking the port for exclusive use failed"},
        {Call::Tcsetattr, 0, EIO, "setting the line failed: input/output error"},
        {Call::Ioctl, TIOCMBIC, EIO, "turning DTR and RTS off failed"},
        {Call::Tcflush, 0, EIO, "emptying the queues failed"},
        {Call::LineErrorCounts, 0, EIO, "reading the line-error counters failed"},
    };
    const std::string prefix = "cannot open COM07 (" + pty_.SlavePath() + "): ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // An earlier port is open when the faulty open begins, so the read further down also shows
        // that the failed open dropped it. This open has to succeed, which is why the faults are
        // installed only afterwards.
        ASSERT_TRUE(OpenDefault());
        posix::Sys() = FaultyOpenCalls();
        failingCall = c.call;
        failingRequest = c.request;
        failingErrno = c.error;

        EXPECT_FALSE(OpenDefault());
        // The fault is lifted before the checks, so they see the state the open left and not
        // another injected error.
        failingCall = Call::None;
        posix::Sys() = posix::RealSystemCalls();

        // rfind from position 0 can match only at the start, which makes this a prefix test: text
        // after the expected reason is allowed.
        EXPECT_EQ(OpenFailureText().rfind(prefix + c.reason, 0), 0U) << OpenFailureText();
        std::uint8_t byte = 0;
        EXPECT_EQ(ReadComPort(&byte, 1), -3) << "no port is open";
        // The exclusive mark belongs to the terminal, so any descriptor of it can ask. Starting at
        // -1 keeps an unwritten result from passing for 0.
        int exclusive = -1;
        ASSERT_EQ(::ioctl(pty_.Slave(), TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0) << "left exclusive";
        // flock() locks belong to one open of the file, so a fresh open is refused for as long as
        // another still holds the lock.
        const int other = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(other, 0);
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "left locked";
        ::close(other);
    }
    ASSERT_TRUE(OpenDefault());
    EXPECT_EQ(OpenFailureText(), "") << "a successful open forgets the last failure";
}

TEST_F(SerialUtil, FailureBeforeTheDeviceSaysWhatIsMissing) {
    EXPECT_FALSE(OpenModulePort(0));
    EXPECT_EQ(OpenFailureText(), "cannot open a port: no port is chosen; pick one in the port box");
    EXPECT_FALSE(OpenModulePort(5));
    EXPECT_EQ(OpenFailureText().rfind("cannot open COM05: this machine has no such port", 0), 0U)
        << OpenFailureText();
    // 300 does not fit the int8_t that holds port numbers in these tests, where it would wrap to
    // 44; the message must still name the number asked for.
    EXPECT_FALSE(OpenModulePort(300));
    EXPECT_EQ(OpenFailureText(), "cannot open COM300: no such port");
    EXPECT_TRUE(OpenModulePort(kPort));
    EXPECT_EQ(OpenFailureText(), "");
}

// What the fake driver reports about its port, and what the open asked of it.
int driverFlags = 0;
int lowLatencyRefusal = 0;
// Stays -1 until a set request is accepted, which tells "nothing set" from "flags set to 0".
int flagsSet = -1;

// Answers the two serial-settings requests itself and hands on the rest, because the open also
// needs its other ioctl requests to work on the pseudo-terminal.
int LowLatencyDriver(int fd, unsigned long request, void* argument) {
    if (request == TIOCGSERIAL) {
        serial_struct info{};
        info.flags = driverFlags;
        *static_cast<serial_struct*>(argument) = info;
        return 0;
    }
    if (request == TIOCSSERIAL) {
        // A refusal returns before flagsSet is written, so it leaves the -1 in place.
        if (lowLatencyRefusal != 0) {
            errno = lowLatencyRefusal;
            return -1;
        }
        flagsSet = static_cast<serial_struct*>(argument)->flags;
        return 0;
    }
    return posix::RealSystemCalls().ioctl(fd, request, argument);
}

TEST_F(SerialUtilFaults, OpenAsksForLowLatencyAndGoesOnWhereItIsRefused) {
    posix::Sys().ioctl = LowLatencyDriver;
    struct Case {
        const char* what;
        int flags;
        int refusal;
        int expectedSet;
    };
    // In the first row the new flag is added to those the driver reported. In the second it is
    // already there, so no set request may follow; in the third the request is refused. Both leave
    // -1, and the open must succeed in all three rows.
    const Case cases[] = {
        {"granted, other flags kept", ASYNC_SKIP_TEST, 0, ASYNC_SKIP_TEST | ASYNC_LOW_LATENCY},
        {"already low", ASYNC_LOW_LATENCY, 0, -1},
        {"refused", 0, EPERM, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driverFlags = c.flags;
        lowLatencyRefusal = c.refusal;
        flagsSet = -1;
        EXPECT_TRUE(OpenDefault());
        EXPECT_EQ(flagsSet, c.expectedSet);
    }
}

}  // namespace
}  // namespace zelk
