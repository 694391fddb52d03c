// For tests on a real display: once the main window shows the signed-in account with its
// friend list filled in, the screen's pixels under the window (its frame included, as the
// window manager drew it) are written to a PNG file. What the X server shows is grabbed, not
// what Qt would paint, so faults of the real display are caught.
#pragma once

#include <QString>

namespace novrel::ui {

class DesktopShell;

// Watches `shell` from the UI thread and writes the picture to `file` once, then prints
// "main window: FILE" on standard output. Nothing happens while no main window signs in.
void grab_main_window_when_ready(DesktopShell& shell, const QString& file);

}  // namespace novrel::ui
