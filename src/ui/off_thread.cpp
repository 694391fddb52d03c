#include "ui/off_thread.h"

#include <QEventLoop>

namespace novrel::ui {

BackgroundCalls::~BackgroundCalls() {
  while (running_.load() > 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  std::lock_guard lock(mutex_);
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
      raw->ended.store(true);
      --running_;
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
