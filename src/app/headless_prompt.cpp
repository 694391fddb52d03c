/*
 * Serves as the operator prompt of a headless run: GBK messages go out as UTF-8, confirmations are
 * declined, and a picture code is read as one input line after the picture is written to a file.
 */
#include "app/headless_prompt.h"

#include "core/common/stored_file.h"
#include "core/text/search.h"
#include "core/text/charset.h"

namespace novrel {

bool read_input_line(std::istream& input, std::string& line) {
  if (!std::getline(input, line)) return false;
  // Strips the CR of a CR LF end, so "abc\r" becomes "abc"; an empty line stays empty.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void HeadlessPrompt::show_message(const std::string& text) {
  messages_ << gbk_to_utf8(text) << std::endl;
}

bool HeadlessPrompt::confirm(const std::string& text) {
  messages_ << gbk_to_utf8(text) << " (no one to answer: cancelled)" << std::endl;
  return false;
}

bool HeadlessPrompt::ask_verify_code(const std::string& picture,
                                     const std::function<std::string()>& refetch,
                                     std::string& code) {
  std::string current = picture;
  for (;;) {
    // Written on every pass, so a refetched picture replaces the previous one in the same file.
    if (!replace_file_atomically(picture_file_, current)) {
      // Without the picture nobody can read the code: as if the window were closed.
      messages_ << "The picture could not be written to " << picture_file_.string() << "."
                << std::endl;
      return false;
    }
    if (!input_is_terminal_) {
      messages_ << "The login server asks for the code in the picture " << picture_file_.string()
                << ", but standard input is not a terminal: nobody can type it. A picture code is"
                   " needed; sign in once from a terminal."
                << std::endl;
      return false;
    }
    messages_ << "The login server asks for the code in the picture " << picture_file_.string()
              << ". Type it and press Enter (an empty line fetches a new picture):" << std::endl;
    std::string line;
    if (!read_input_line(input_, line)) return false;
    line = trim_spaces(line);
    // A line that is empty after trimming loops with the refetched picture instead of answering.
    if (line.empty()) {
      current = refetch();
      continue;
    }
    // The typed UTF-8 code is converted to GBK for the caller.
    code = utf8_to_gbk(line);
    return true;
  }
}

}  // namespace novrel
