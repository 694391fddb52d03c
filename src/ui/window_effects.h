// The small window effects every window shares. They run on the UI thread with Qt timers.
#pragma once

class QWidget;

namespace novrel::ui {

// Waits `milliseconds` while the event loop keeps running.
void wait_pumping(int milliseconds);
// Opacity 4, 8, ... 220 in steps of 10 ms, then stays at 220 of 255.
void fade_in_window(QWidget* window);
// Opacity 192 down to 0 in steps of 10 ms.
void fade_out_window(QWidget* window);
// Drops the window in from 80 pixels above with a small bounce, fading it in meanwhile.
void drop_in_window(QWidget* window);
// Slides the window 144 pixels down, fading it out meanwhile.
void slide_out_window(QWidget* window);
// The first activation of a window that starts invisible: it drops and fades in (from the event
// loop, once the activation event is handled), or, with the effects off, takes its resting
// opacity of 220 at once.
void reveal_window(QWidget* window, bool effects_enabled);
// Ends the process at once (exit code 0), without any teardown.
[[noreturn]] void terminate_self();

// Opacity from the 0..255 scale the windows are described in.
void set_alpha(QWidget* window, int alpha);

}  // namespace novrel::ui
