/*
 * Execs the headless program beside the running one, found through /proc/self/exe.
 */
#include "app/headless_binary.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace novrel {

void exec_headless_binary(char** argv) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  const std::filesystem::path folder = self.parent_path();
  // execv returns only on failure, so a failed candidate falls through to the next.
  for (const auto& candidate :
       {folder / "novrel-qq-headless", folder / "../libexec/novrel-qq/novrel-qq-headless"}) {
    ::execv(candidate.c_str(), argv);
  }
}

}  // namespace novrel
