// `novrel-qq history`: prints rows of the history database to standard output.
#pragma once

#include <iosfwd>

#include "core/runtime/app_options.h"

namespace novrel {

// The rows `options` asks for, written to `out`; errors to `err`. The exit status.
int run_history_command(const HistoryOptions& options, std::ostream& out, std::ostream& err);

}  // namespace novrel
