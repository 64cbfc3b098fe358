#pragma once

// The set-up the window was last started with, kept per user (never the password).

#include "SetupView.h"

namespace zelk::operator_ {

// The last set-up saved, empty fields where none was.
LineSetup SavedSetup();
// Keeps `setup` for the next start; the password is left out.
void SaveSetup(const LineSetup& setup);

}  // namespace zelk::operator_
