// `records` and `report` as a program of their own, for the tests, the browser check and the
// benchmarks: records_cli records|report ARGS... runs the station's subcommand.

#include <iostream>
#include <string_view>

#include "RecordsCommand.h"
#include "ReportCommand.h"

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "records")
        return zelk::station::RunRecordsCommand(argc - 1, argv + 1, std::cout, std::cerr);
    if (command == "report")
        return zelk::station::RunReportCommand(argc - 1, argv + 1, std::cout, std::cerr);
    std::cerr << "usage: records_cli records|report [OPTIONS]\n";
    return 2;
}
