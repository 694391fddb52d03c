/*
 * Each CoreObserver callback converts its GBK strings to QString on the calling thread, then posts
 * a lambda to this object's thread that emits the matching Qt signal. Strings and enum values are
 * captured by value, so the queued call no longer depends on the caller's references once the
 * callback has returned. Callbacks without data simply post the bare emit.
 */
#include "ui/core_events.h"

#include "ui/text.h"

namespace novrel::ui {

void CoreEvents::contacts_reset(ContactList list) {
  post([this, list] { emit contactsReset(list); });
}

void CoreEvents::contact_row_changed(ContactList list, int row) {
  post([this, list, row] { emit contactRowChanged(list, row); });
}

void CoreEvents::message_logged(const MessageBoxEntry& entry) {
  QString category = from_gbk(entry.category);
  QString time = from_gbk(entry.time);
  QString text = from_gbk(entry.text);
  post([=, this] { emit messageLogged(category, time, text); });
}

void CoreEvents::message_log_cleared() {
  post([this] { emit messageLogCleared(); });
}

void CoreEvents::unseen_count_changed(int count, const std::string& caption) {
  QString shown = from_gbk(caption);
  post([=, this] { emit unseenCountChanged(count, shown); });
}

void CoreEvents::kicked_offline() {
  post([this] { emit kickedOffline(); });
}

void CoreEvents::connection_changed(const ConnectionStatus& status) {
  QString reason = from_gbk(status.reason);
  // The state is copied into the capture because `status` is only a reference for the length of
  // this call.
  post([this, state = status.state, reason] { emit connectionChanged(state, reason); });
}

void CoreEvents::word_pair_learned(const std::string& question, const std::string& answer) {
  QString q = from_gbk(question);
  QString a = from_gbk(answer);
  post([=, this] { emit wordPairLearned(q, a); });
}

void CoreEvents::picture_list_changed() {
  post([this] { emit pictureListChanged(); });
}

void CoreEvents::plugin_refused(const std::string& message) {
  QString shown = from_gbk(message);
  post([=, this] { emit pluginRefused(shown); });
}

void CoreEvents::history_problem(const std::string& message) {
  QString shown = from_gbk(message);
  post([=, this] { emit historyProblem(shown); });
}

}  // namespace novrel::ui
