// Several programs, one per port, append to one --log file at once.

#include "ExchangeLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace zelk::cli {
namespace {

// Each writer opens the file on its own, as a program of its own would, and all write at once:
// every line lands whole, and none is lost or overwritten.
TEST(ExchangeLogTest, WritersSharingTheFileLoseNoLine) {
    constexpr int kWriters = 4;
    constexpr int kLines = 2000;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("zelk-exchange-log-" + std::to_string(std::random_device{}()) + ".log");

    std::latch start(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            ExchangeLog log;
            const std::string why = log.Open(path.string(), "COM0" + std::to_string(w + 1));
            start.arrive_and_wait();
            EXPECT_EQ(why, "");
            for (int i = 0; i < kLines; ++i) {
                log.Append("Tx", std::to_string(i) + " 02 01 00 03 03 ");
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }

    // "<time> COM0n Tx <i> 02 01 00 03 03 ", each writer's lines whole and in its own order.
    std::map<std::string, int> inOrder;
    int lines = 0;
    std::ifstream file(path, std::ios::binary);
    for (std::string line; std::getline(file, line); ++lines) {
        const std::size_t portAt = line.find(" COM0");
        if (portAt == std::string::npos) {
            continue;
        }
        const std::string port = line.substr(portAt + 1, 5);
        if (line.substr(portAt + 1) ==
            port + " Tx " + std::to_string(inOrder[port]) + " 02 01 00 03 03 ") {
            ++inOrder[port];
        }
    }
    file.close();
    std::filesystem::remove(path);
    EXPECT_EQ(lines, kWriters * kLines);
    for (int w = 1; w <= kWriters; ++w) {
        const std::string port = "COM0" + std::to_string(w);
        EXPECT_EQ(inOrder[port], kLines) << port << "'s lines whole and in order";
    }
}

}  // namespace
}  // namespace zelk::cli
