// How the core talks to the operator: the desktop windows and the headless runner both
// implement it, so sign-in and the contact operations drive the same code. All texts GBK.
#pragma once

#include <functional>
#include <string>

namespace novrel {

class OperatorPrompt {
 public:
  virtual ~OperatorPrompt() = default;
  // A modal message with an OK button.
  virtual void show_message(const std::string& text) = 0;
  // A modal message with an OK button under its own title; an operator without titles is
  // just shown the text.
  virtual void show_titled_message(const std::string& /*title*/, const std::string& text) {
    show_message(text);
  }
  // A question with OK and Cancel; true only for OK.
  virtual bool confirm(const std::string& text) = 0;
  // A question with Yes and No (是/否); true only for Yes. An operator who cannot be asked
  // that way answers it as an OK/Cancel question.
  virtual bool ask_yes_no(const std::string& text) { return confirm(text); }
  // Shows the verify-code picture and asks for the code. `refetch` returns a fresh picture
  // (a click on the picture). Returns false when the operator closed the window.
  virtual bool ask_verify_code(const std::string& picture,
                               const std::function<std::string()>& refetch,
                               std::string& code) = 0;
  // Shows or hides the busy popup ("读取中，请稍候...").
  virtual void set_busy(bool busy) = 0;
};

}  // namespace novrel
