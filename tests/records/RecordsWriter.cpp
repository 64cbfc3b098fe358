// A station's writes without its ports, for the tests that need other processes:
//   records_writer units DB FIRST COUNT THREADS POOL_FIRST POOL_LAST
//       units FIRST..FIRST+COUNT-1 on THREADS threads: each claims a pool address for its MAC,
//       confirms it and commits a passing unit, or commits a failing one when the pool is full
//   records_writer loop DB
//       commits 7-step units until killed, printing each one's number once it is committed

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "records/OpenStore.h"
#include "records/RecordCodec.h"
#include "records/RecordSamples.h"

namespace {

using namespace zelk;

int Units(records::RecordStore& store, int first, int count, int threads,
          const records::AddressPool& pool) {
    std::atomic<int> next{first};
    std::mutex errorMutex;
    int errors = 0;
    const auto fixture = [&] {
        for (int n = next++; n < first + count; n = next++) {
            const std::string mac = testing::MacNumber(n);
            auto unit = testing::SampleUnit(mac, 1'700'000'000 + n);
            const auto claim = store.ClaimPoolAddress(pool, mac);
            std::string error = claim.status.text;
            if (claim.settings) {
                error += store.ConfirmAddress(mac, claim.settings->ip).text;
                unit.address = claim.settings;
            } else if (claim.exhausted) {
                unit.steps.resize(6);
                unit.steps.back().result = "not sent";
                unit.steps.back().reason = "pool exhausted";
                unit.verdict = records::Verdict::Fail;
                unit.reason = "pool exhausted";
                unit.address.reset();
            }
            if (error.empty()) error = store.CommitUnit(unit).text;
            if (!error.empty()) {
                std::lock_guard lock(errorMutex);
                std::cerr << mac << ": " << error << '\n';
                ++errors;
            }
        }
    };
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) running.emplace_back(fixture);
    for (auto& thread : running) thread.join();
    return errors == 0 ? 0 : 1;
}

int Loop(records::RecordStore& store) {
    for (int n = 0;; ++n) {
        const std::string error =
            store.CommitUnit(testing::SampleUnit(testing::MacNumber(n), n)).text;
        if (!error.empty()) {
            std::cerr << error << '\n';
            return 1;
        }
        std::cout << n << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) {
        std::cerr << "usage: records_writer units|loop DB ...\n";
        return 2;
    }
    auto opened = records::OpenRecordStore(args[1]);
    if (!opened.store) {
        std::cerr << opened.error << '\n';
        return 4;
    }
    if (args[0] == "loop") return Loop(*opened.store);
    if (args[0] == "units" && args.size() == 7) {
        const auto firstIp = records::ParseDottedQuad(args[5]);
        const auto lastIp = records::ParseDottedQuad(args[6]);
        if (firstIp && lastIp) {
            const records::AddressPool pool{*firstIp,      *lastIp,       {255, 255, 0, 0},
                                            {10, 0, 0, 1}, {10, 0, 0, 2}, {0, 0, 0, 0}};
            return Units(*opened.store, std::stoi(args[2]), std::stoi(args[3]), std::stoi(args[4]),
                         pool);
        }
    }
    std::cerr << "records_writer: bad arguments\n";
    return 2;
}
