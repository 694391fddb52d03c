// Core events turned into Qt signals on the UI thread. The core notifies from the poll thread,
// the send workers or the UI thread; every notification is re-posted as a queued call, so no
// widget is ever touched from another thread.
#pragma once

#include <QObject>
#include <QString>

#include "core/common/observer.h"

namespace novrel::ui {

class CoreEvents final : public QObject, public CoreObserver {
  Q_OBJECT
 public:
  explicit CoreEvents(QObject* parent = nullptr) : QObject(parent) {}

  void contacts_reset(ContactList list) override;
  void contact_row_changed(ContactList list, int row) override;
  void message_logged(const MessageBoxEntry& entry) override;
  void message_log_cleared() override;
  void unseen_count_changed(int count, const std::string& caption) override;
  void kicked_offline() override;
  void connection_changed(const ConnectionStatus& status) override;
  void word_pair_learned(const std::string& question, const std::string& answer) override;
  void picture_list_changed() override;
  void plugin_refused(const std::string& message) override;
  void history_problem(const std::string& message) override;

 signals:
  void contactsReset(novrel::ContactList list);
  void contactRowChanged(novrel::ContactList list, int row);
  void messageLogged(const QString& category, const QString& time, const QString& text);
  void messageLogCleared();
  void unseenCountChanged(int count, const QString& caption);
  void kickedOffline();
  void connectionChanged(novrel::ConnectionState state, const QString& reason);
  void wordPairLearned(const QString& question, const QString& answer);
  void pictureListChanged();
  void pluginRefused(const QString& message);
  void historyProblem(const QString& message);

 private:
  template <class F>
  void post(F&& f) {
    QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
  }
};

}  // namespace novrel::ui
