#pragma once

// A records_writer process (RecordsWriter.cpp), as a second station on the same store: started
// with its arguments, its standard output read as it comes, killed at any moment.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zelk::testing {

class WriterProcess {
  public:
    // What Wait gives for a writer that was killed: 128 + SIGKILL, as a shell says.
    static constexpr int kKilled = 128 + 9;

    // Starts the writer (ZELK_RECORDS_WRITER) with `arguments`; throws when it cannot.
    explicit WriterProcess(const std::vector<std::string>& arguments);
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;
    // Kills a writer still running.
    ~WriterProcess();

    // The exit status, or kKilled.
    int Wait();
    void Kill();

    // Output that arrived within `wait`: what came, empty when nothing came in time; false once
    // the writer's output has ended.
    bool ReadOutput(std::chrono::milliseconds wait, std::string& chunk);

  private:
#ifdef _WIN32
    void* process_ = nullptr;
    void* output_ = nullptr;
#else
    int pid_ = -1;
    int output_ = -1;
#endif
};

}  // namespace zelk::testing
