#pragma once

// Ctrl-C in the terminal that started the window, or a SIGTERM from the desktop's session end or
// a script, stops the line as "Stop" answered yes does: the units under way end as aborted and
// are recorded, the ports are released, and the window closes.

#include <functional>

class QObject;

namespace zelk::operator_ {

// Runs `stop` on the window's thread when SIGINT, SIGTERM or SIGHUP arrives (POSIX; nothing on
// Windows, where a window program has no console to interrupt it).
void StopOnSignals(QObject* owner, std::function<void()> stop);

}  // namespace zelk::operator_
