#pragma once

// The fixture's port, passed over where a step must not touch the line: a stage of Test ALL
// before the one being retried or after one that failed, and anything once the station stops.
// A closed gate answers every read and write as a port error, and waits for nothing.

#include <functional>

#include "protocol/PortIo.h"

namespace zelk::station {

class PortGate final : public PortIo {
  public:
    PortGate(PortIo& port, const std::function<bool()>& stopping)
        : port_(port), stopping_(stopping) {}
    void SetOpen(bool open) { open_ = open; }

    int Read(std::uint8_t* buffer, std::size_t count) override;
    int ReadWaiting(std::uint8_t* buffer, std::size_t count) override;
    int Write(const std::uint8_t* buffer, std::size_t count) override;
    void WaitForInput(std::uint32_t milliseconds) override;

  private:
    bool Live() const { return open_ && !stopping_(); }

    PortIo& port_;
    const std::function<bool()>& stopping_;
    bool open_ = true;
};

}  // namespace zelk::station
