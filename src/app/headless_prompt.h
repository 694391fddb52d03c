// The operator of a headless run: messages on standard error (UTF-8), the picture code
// typed on standard input after the picture was written to a file.
#pragma once

#include <filesystem>
#include <istream>
#include <ostream>

#include "core/common/operator_prompt.h"

namespace novrel {

class HeadlessPrompt : public OperatorPrompt {
 public:
  // Without `input_is_terminal` nobody can type a code: the picture is still written, the
  // message says a code is needed, and the question is answered as if the window were closed.
  HeadlessPrompt(std::istream& input, std::ostream& messages, std::filesystem::path picture_file,
                 bool input_is_terminal = true)
      : input_(input),
        messages_(messages),
        picture_file_(std::move(picture_file)),
        input_is_terminal_(input_is_terminal) {}

  void show_message(const std::string& text) override;
  // Nobody can answer: the question is shown and taken as Cancel.
  bool confirm(const std::string& text) override;
  // Writes the picture (replaced whole, like every stored file), asks on standard error,
  // reads one line; an empty line fetches a new picture; the end of the input, or a picture
  // that could not be written, is the window closed.
  bool ask_verify_code(const std::string& picture, const std::function<std::string()>& refetch,
                       std::string& code) override;
  void set_busy(bool) override {}

 private:
  std::istream& input_;
  std::ostream& messages_;
  std::filesystem::path picture_file_;
  bool input_is_terminal_;
};

// One line of `input` without its line end (LF or CR LF); false at the end of the input.
bool read_input_line(std::istream& input, std::string& line);

}  // namespace novrel
