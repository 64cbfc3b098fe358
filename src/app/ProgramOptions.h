#pragma once

// The window's own command-line options, answered before anything of the toolkit starts, so that
// --version and --help work without a display. Every other argument is left to the toolkit
// (-platform, -display, …).

#include <optional>
#include <ostream>

namespace zelk::app {

// Answers --version or --help on `out` and returns the exit status; nullopt when neither was
// asked for and the window should start.
std::optional<int> AnswerInformationOptions(int argc, const char* const* argv, std::ostream& out);

}  // namespace zelk::app
