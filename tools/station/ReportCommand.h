#pragma once

// `zelk-qrt-station report`: one self-contained HTML page of a store's yield, throughput,
// failures, firmware versions and address pools.

#include <iosfwd>

namespace zelk::station {

// Runs `report` with its arguments (argv[0] is the subcommand's name). Returns the exit status:
// 0 written, 2 usage error, 4 the store cannot be reached or read, 5 the page cannot be written.
int RunReportCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace zelk::station
