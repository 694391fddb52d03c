/*
 * Builds the content list of an outgoing text message and its font element. encode_content escapes
 * the whole text through escaped first. It then walks the text one character at a time, cutting it
 * into text pieces around the face placeholders that face_at finds, and ItemWriter joins the
 * pieces and faces with commas. font_style_for maps the robot's settings to the font values.
 */
#include "core/outgoing/content_encoder.h"

#include <vector>

#include "core/settings/settings_form.h"
#include "core/text/search.h"
#include "core/text/charset.h"
#include "core/common/random.h"
#include "core/text/gbk.h"

namespace novrel {
namespace {

constexpr int kLastFace = 134;
constexpr std::string_view kEmptyTextPiece = "\\\"\\\"";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The face number of a "[bqN]" placeholder starting at `pos` (a character boundary) and its
// length, or 0 when none starts there. N is written without leading zeros, 1 to 134.
int face_at(std::string_view text, std::size_t pos, std::size_t& length) {
  // The size test also makes sure the bytes read after pos exist; "[bq0" is refused, so no leading
  // zero passes.
  if (text.size() - pos < 5 || text[pos] != '[' || ascii_lower(text[pos + 1]) != 'b' ||
      ascii_lower(text[pos + 2]) != 'q' || text[pos + 3] == '0') {
    return 0;
  }
  int number = 0;
  std::size_t at = pos + 3;
  // At most three digits are read (at stays below pos + 6), so "[bq1234]" is no face.
  while (at < text.size() && at - pos < 6 && is_digit(text[at])) {
    number = number * 10 + (text[at] - '0');
    ++at;
  }
  // "[bq12]" at pos 0: digits at 3 and 4 give 12, ']' is at 5, and length is 6; "[bq135]" is over
  // kLastFace and stays text.
  if (at == pos + 3 || at >= text.size() || text[at] != ']' || number > kLastFace) return 0;
  length = at + 1 - pos;
  return number;
}

// The escaping steps, in order, each over the whole text and walking whole GBK characters.
std::string escaped(std::string_view text, std::string_view robot_name) {
  std::string out = replace_all(text, "[vxname]", robot_name);
  // Backslashes are doubled here and again after the line breaks are written, so one backslash
  // becomes four, and "[enter]" ends as \\n, a newline once both string levels are decoded.
  out = replace_all(out, "\\", "\\\\");
  out = replace_all(out, "[enter]", "\\n");
  out = replace_all(out, "\r\n", "\\n");
  out = replace_all(out, "\\", "\\\\");
  // A quote becomes \\\": \" for the inner string, then that backslash and quote escaped again for
  // the outer one.
  return replace_all(out, "\"", "\\\\\\\"");
}

class ItemWriter {
 public:
  void text_piece(std::string_view piece) {
    // Empty pieces, such as the one between two adjacent faces, add nothing.
    if (piece.empty()) return;
    separate();
    out_.append("\\\"").append(piece).append("\\\"");
    last_was_face_ = false;
  }
  void face(int number) {
    separate();
    out_.append("[\\\"face\\\",").append(std::to_string(number)).append("]");
    last_was_face_ = true;
  }
  std::string finish() {
    if (last_was_face_) {
      // "hi[bq1]" gives \"hi\",[\"face\",1],\"\": an empty text piece follows a trailing face.
      separate();
      out_.append(kEmptyTextPiece);
    }
    return std::move(out_);
  }

 private:
  void separate() {
    if (!out_.empty()) out_.push_back(',');
  }
  std::string out_;
  bool last_was_face_ = false;
};

}  // namespace

std::string encode_content(std::string_view text, std::string_view robot_name) {
  const std::string body = escaped(text, robot_name);
  ItemWriter items;
  std::size_t piece_start = 0;
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t length = 0;
    if (const int face = face_at(body, pos, length)) {
      items.text_piece(std::string_view(body).substr(piece_start, pos - piece_start));
      items.face(face);
      pos += length;
      piece_start = pos;
    } else {
      // Stepping by whole GBK characters keeps pos on a character boundary, so a trail byte equal
      // to '[' never starts a face.
      pos += gbk_char_length(body, pos);
    }
  }
  items.text_piece(std::string_view(body).substr(piece_start));
  return items.finish();
}

FontStyle font_style_for(const RobotSettings& settings, int send_kind) {
  // Converted to GBK once, at the first call.
  static const std::string song_ti = utf8_to_gbk("宋体");
  static const std::string ya_hei = utf8_to_gbk("微软雅黑");
  FontStyle font;
  font.name = send_kind == kSendSession ? ya_hei : song_ti;
  font.size = settings.font_size;
  font.bold = settings.bold ? "1" : "0";
  font.italic = settings.italic ? "1" : "0";
  font.underline = settings.underline ? "1" : "0";
  if (settings.random_colour) {
    font.colour = random_hex6();
  } else {
    // An invalid stored colour falls back to black.
    font.colour = is_colour_text(settings.colour) ? settings.colour : "000000";
  }
  return font;
}

}  // namespace novrel
