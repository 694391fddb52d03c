// Every window of the desktop program, signed in to a qqsim with its demo world (started here
// on an ephemeral loopback port) and filled with what that world holds. The screenshot program
// takes its pictures from here and the window tests walk the same windows, so both see what
// the operator sees.
#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

namespace novrel::gallery {

struct GalleryOptions {
  // The folder holding qqsim and plugin-examples/ (the build's bin folder).
  std::filesystem::path bin_dir;
  // The demo's starter files (scripts/demo-data); none when empty.
  std::filesystem::path demo_data;
};

// Called with each window, shown and painted, and the name of its picture ("main-window",
// "settings-basic", ...). The window stays shown until the call returns.
using WindowVisitor = std::function<void(QWidget& window, const std::string& name)>;

// Starts qqsim, signs the desktop program in through its login window and shows every window
// in turn to `visit`. Returns the number of faults (a window missing, a wait that ran out),
// each told on standard error; a sign-in that does not finish counts as one fault and ends the
// walk. Runs on the UI thread of an existing QApplication.
int walk_every_window(const GalleryOptions& options, const WindowVisitor& visit);

}  // namespace novrel::gallery
