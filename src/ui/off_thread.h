// Server calls started from a window run on threads of their own; their results come back to
// the UI thread as queued calls, so no widget is touched elsewhere and the windows keep
// painting while a request waits (up to its 90-second limit).
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace novrel::ui {

// Owns the threads of the calls it starts and joins them when destroyed.
class BackgroundCalls {
 public:
  BackgroundCalls() = default;
  BackgroundCalls(const BackgroundCalls&) = delete;
  BackgroundCalls& operator=(const BackgroundCalls&) = delete;
  // Waits for the calls still running. Meanwhile it serves only the calls that other threads
  // make on the UI thread (a question to the operator), never the events of the windows: the
  // owner of this object is usually being destroyed. Results not yet delivered are dropped.
  ~BackgroundCalls();

  // Runs `work` on a new thread; `done` (given work's result, if any) runs afterwards on the
  // UI thread, unless `context` is gone by then or this object is being destroyed.
  template <class Work, class Done>
  void run(QObject* context, Work work, Done done) {
    QPointer<QObject> guard(context);
    std::shared_ptr<std::atomic<bool>> open = open_;
    start([guard, open, work = std::move(work), done = std::move(done)]() mutable {
      if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
        work();
        post([guard, open, done = std::move(done)]() mutable {
          if (guard && open->load()) done();
        });
      } else {
        auto result = work();
        post([guard, open, done = std::move(done), result = std::move(result)]() mutable {
          if (guard && open->load()) done(std::move(result));
        });
      }
    });
  }
  // Runs `work` on a new thread with nothing to report back.
  template <class Work>
  void run(Work work) {
    start(std::move(work));
  }

  // Calls started and not yet ended (their results may still be on the way).
  int running() const { return running_.load(); }

 private:
  struct Call {
    std::thread thread;
    std::atomic<bool> ended{false};
  };
  static void post(std::function<void()> call) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
  }
  void start(std::function<void()> work);
  void join_ended();

  std::mutex mutex_;
  std::condition_variable call_ended_;
  std::list<std::unique_ptr<Call>> calls_;
  std::atomic<int> running_{0};
  std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
};

// Runs `work` on its own thread and returns when it has ended; meanwhile the UI thread keeps
// dispatching events in a local loop (for sequences such as the robot's start-up).
void wait_off_ui_thread(const std::function<void()>& work);

}  // namespace novrel::ui
