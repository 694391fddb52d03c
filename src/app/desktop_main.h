// The desktop program: the Qt application, the program-wide records and the windows.
#pragma once

#include "core/runtime/app_options.h"

namespace novrel {

// Runs the desktop program until it ends; the process's exit code.
int run_desktop(int argc, char** argv, const AppOptions& options);

}  // namespace novrel
