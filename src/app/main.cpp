#include <cstdio>
#include <iostream>
#include <string>

#include "app/headless_robot.h"
#include "app/headless_runner.h"
#include "core/common/program_version.h"
#include "core/runtime/app_options.h"

#ifdef NOVREL_HAVE_UI
#include "app/desktop_main.h"
#endif

int main(int argc, char** argv) {
  std::string error;
  const auto options = novrel::parse_app_options(argc, argv, error);
  if (!options) {
    std::cerr << "novrel-qq: " << error << "\n\n" << novrel::app_usage();
    return 2;
  }
  if (options->show_help) {
    std::cout << novrel::app_usage();
    return 0;
  }
  if (options->show_version) {
    std::cout << "NovrelQQ机器人 " << novrel::kProgramVersion << std::endl;
    return 0;
  }
  if (options->headless) return novrel::run_headless_robot(*options);
#ifdef NOVREL_HAVE_UI
  return novrel::run_desktop(argc, argv, *options);
#else
  std::cerr << "novrel-qq: the desktop program is not built; run with --headless (see --help)."
            << std::endl;
  return 1;
#endif
}
