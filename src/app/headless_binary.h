// The desktop program hands headless runs and the history command to the Qt-free program
// beside it, so a server robot never maps Qt's libraries.
#pragma once

namespace novrel {

// Replaces this process with novrel-qq-headless, found next to this program or in
// ../libexec/novrel-qq, passing argv on unchanged. Returns only when none could be started;
// the caller then runs the command in this process.
void exec_headless_binary(char** argv);

}  // namespace novrel
