/*
 * Runs work on threads this object owns. start() counts each call in running_ and first joins the
 * threads already marked ended. The destructor closes the shared open flag so that undelivered
 * results are dropped, waits out the running calls, then joins the rest.
 */
#include "ui/off_thread.h"

#include <QEventLoop>

namespace novrel::ui {

BackgroundCalls::~BackgroundCalls() {
  open_->store(false);
  std::unique_lock lock(mutex_);
  while (running_.load() > 0) {
    lock.unlock();
    // The mutex is unlocked while calls queued to the application are served. A worker blocked in
    // run_on_ui_thread can then return and take the mutex to count itself down.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    lock.lock();
    call_ended_.wait_for(lock, std::chrono::milliseconds(10), [&] { return running_.load() == 0; });
  }
  for (auto& call : calls_) call->thread.join();
}

void BackgroundCalls::start(std::function<void()> work) {
  join_ended();
  auto call = std::make_unique<Call>();
  Call* raw = call.get();
  ++running_;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    raw->thread = std::thread([this, raw, work = std::move(work)]() mutable {
      work();
      {
        std::lock_guard ended_lock(mutex_);
        --running_;
      }
      call_ended_.notify_all();
      raw->ended.store(true);  // last: join_ended() may join the thread from here on
    });
  }
}

void BackgroundCalls::join_ended() {
  std::lock_guard lock(mutex_);
  for (auto it = calls_.begin(); it != calls_.end();) {
    if ((*it)->ended.load()) {
      (*it)->thread.join();
      it = calls_.erase(it);
    } else {
      ++it;
    }
  }
}

void wait_off_ui_thread(const std::function<void()>& work) {
  QEventLoop loop;
  std::thread worker([&] {
    work();
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
}

}  // namespace novrel::ui
