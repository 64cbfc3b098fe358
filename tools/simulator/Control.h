#pragma once

// The words that set the simulator up: the same on the command line and on the control channel.

#include <string>
#include <string_view>
#include <vector>

#include "ModuleSimulator.h"

namespace zelk::sim {

// Applies one setting line: "kind qrt|zelk", "fault FAULT", "led-ms MS", "paced on|off",
// "version HEX16", "model N", "bic N", "xy X Y", "mac MAC". Changes nothing and says why when not
// understood.
bool ApplySetting(SimulatorSettings& settings, std::string_view line, std::string& error);

// All settings in one line, in the words ApplySetting takes.
std::string DescribeSettings(const SimulatorSettings& settings);

// The network settings in dotted notation: "ip 192.168.0.100 mask ...".
std::string DescribeNetwork(const NetworkOctets& network);

// The words of a control line, split at blanks.
std::vector<std::string_view> Words(std::string_view line);

// What the control channel understands, one command a line.
extern const char* const kControlHelp;

}  // namespace zelk::sim
