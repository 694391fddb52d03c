/*
 * Picks one of three paths from the command line: the "history" subcommand, the headless robot, or
 * the desktop program. A parse error prints the usage and exits with status 2, and a help or
 * version request exits with 0. In builds with the user interface, the history and headless paths
 * first call exec_headless_binary with the full argument list.
 */
#include <cstdio>
#include <iostream>
#include <string>

#include "app/headless_robot.h"
#include "app/headless_runner.h"
#include "app/history_command.h"
#include "core/common/program_version.h"
#include "core/runtime/app_options.h"

#ifdef NOVREL_HAVE_UI
#include "app/desktop_main.h"
#include "app/headless_binary.h"
#endif

int main(int argc, char** argv) {
  std::string error;
  // Only the first argument is checked, so "history" anywhere later on the line is parsed as an
  // ordinary option.
  const bool history_command = argc > 1 && std::string(argv[1]) == "history";
#ifdef NOVREL_HAVE_UI
  if (history_command) novrel::exec_headless_binary(argv);
#endif
  if (history_command) {
    // argc - 2 and argv + 2 skip the program name and the word "history".
    const auto history = novrel::parse_history_options(argc - 2, argv + 2, error);
    if (!history) {
      std::cerr << "novrel-qq history: " << error << "\n\n" << novrel::history_usage();
      return 2;
    }
    if (history->show_help) {
      std::cout << novrel::history_usage();
      return 0;
    }
    return novrel::run_history_command(*history, std::cout, std::cerr);
  }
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
#ifdef NOVREL_HAVE_UI
  if (options->headless) novrel::exec_headless_binary(argv);
#endif
  if (options->headless) return novrel::run_headless_robot(*options);
#ifdef NOVREL_HAVE_UI
  return novrel::run_desktop(argc, argv, *options);
#else
  std::cerr << "novrel-qq: the desktop program is not built; run with --headless (see --help)."
            << std::endl;
  return 1;
#endif
}
