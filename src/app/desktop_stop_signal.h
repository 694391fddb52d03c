// SIGINT and SIGTERM for the desktop program. The handler only writes the signal's number to a
// pipe (write is async-signal-safe); a QSocketNotifier reads it on the UI thread and hands it
// to `on_signal`, which runs there like any other event. No signal mask is changed, so the
// programs the desktop starts (the browser) get the signals as usual.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace novrel {

class DesktopStopSignal final : public QObject {
 public:
  // Installs the handlers; needs the Qt application. One at a time in a process.
  explicit DesktopStopSignal(std::function<void(int signal_number)> on_signal);
  // Restores the handlers that were there before.
  ~DesktopStopSignal() override;
  DesktopStopSignal(const DesktopStopSignal&) = delete;
  DesktopStopSignal& operator=(const DesktopStopSignal&) = delete;

 private:
  void take_signals();

  std::function<void(int)> on_signal_;
  int pipe_[2] = {-1, -1};
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace novrel
