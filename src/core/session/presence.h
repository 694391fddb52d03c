// The signed-in account's presence: status, signature, face and nick, and the sign-out.
// Window looks stay with the windows; this is the logic and the wire. All texts GBK.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/common/operator_prompt.h"
#include "core/session/services.h"

namespace novrel {

// What closing the main window may need from its owner besides the questions.
struct CloseHooks {
  std::function<void()> save_word_database;  // OK at the question about unsaved pairs
  std::function<void()> slide_out;           // the farewell effect (no unsaved pairs)
  std::function<void(const std::string& url)> open_browser;  // only with a maker address
};

// The main window's close request on any network: the questions, then shutting_down,
// `sign_out` (the network's own leave), the unsaved pairs, the farewell. False keeps
// everything running; on true the caller ends the process.
bool close_robot(OperatorPrompt& prompt, Services& services, const std::function<void()>& sign_out,
                 bool unsaved_learning, const CloseHooks& hooks);

class Presence {
 public:
  explicit Presence(Services& services) : services_(services) {}

  // The operator picked the status of `index`. While offline this is a new channel login
  // with that status (false when it did not count: the robot stays offline with its old
  // values); otherwise a status change, index 6 marking the channel offline first.
  bool status_selected(int index);
  // The selector item that tells the session's real status now: offline (6) while the
  // channel is offline, otherwise the status of the last login or change. Any thread.
  int shown_status_index() const;

  std::string get_signature();
  void set_signature(const std::string& text);
  // Leaving the signature box: a changed text is stored and the stored one read back (the
  // new text for the box); an unchanged text sends nothing.
  std::optional<std::string> signature_lost_focus(const std::string& current_text,
                                                  const std::string& text_at_focus);

  std::string get_face();  // picture bytes, empty on failure
  std::string get_own_nick();

  // The main window's close request. False keeps everything running. On true the caller
  // ends the process: shutting_down is set, the account signed out, unsaved pairs offered.
  bool close_main_window(OperatorPrompt& prompt, bool unsaved_learning, const CloseHooks& hooks);

  // "/channel/logout2", given at most kSignOutTimeoutSeconds; the shutdown does not cut it.
  static constexpr int kSignOutTimeoutSeconds = 3;
  void sign_out();

  // The r= body of the signature store: quotes and backslashes escaped for the JSON string.
  static std::string signature_body(const std::string& text, const std::string& vfwebqq);

 private:
  std::string get(ServerKind kind, const std::string& path_and_query);

  Services& services_;
};

}  // namespace novrel
