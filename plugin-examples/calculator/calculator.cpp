// "计算": evaluates + - * / and brackets over decimal numbers. Its argument runs from the
// keyword to the end marker "=", so "计算1+2*3=" answers "1+2*3=7".
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "gbk_text.h"
#include "novrel_plugin.h"

namespace {

// Full-width digits and signs as their ASCII forms, everything else as it is.
std::string to_ascii(std::string_view utf8) {
  // Each wide form is the UTF-8 spelling of one full-width or CJK sign. The table is tried in
  // order at each position and the first match wins, so both × and ＊ become '*' and both full
  // stops become '.'.
  static const struct {
    const char* wide;
    char ascii;
  } kForms[] = {{"＋", '+'}, {"－", '-'}, {"×", '*'},  {"＊", '*'}, {"÷", '/'}, {"／", '/'},
                {"（", '('}, {"）", ')'}, {"．", '.'}, {"。", '.'}, {"　", ' '}};
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    bool replaced = false;
    // Full-width digits ０..９ are U+FF10..U+FF19: EF BC 90..99.
    if (utf8.substr(i, 2) == "\xEF\xBC" && i + 2 < utf8.size()) {
      const auto last = static_cast<unsigned char>(utf8[i + 2]);
      if (last >= 0x90 && last <= 0x99) {
        out.push_back(static_cast<char>('0' + (last - 0x90)));
        i += 3;
        continue;
      }
    }
    for (const auto& form : kForms) {
      const std::string_view wide(form.wide);
      if (utf8.substr(i, wide.size()) == wide) {
        out.push_back(form.ascii);
        i += wide.size();
        replaced = true;
        break;
      }
    }
    // An unmatched byte is copied alone, so other multi-byte characters pass through unchanged and
    // later make the parser refuse the text.
    if (!replaced) out.push_back(utf8[i++]);
  }
  return out;
}

// Recursive descent over the converted text: sum handles + and -, product handles * and /, factor
// handles signs and brackets, and number reads literals. This nesting gives * and / precedence, so
// 1+2*3 is 7. pos_ is the only cursor and it only moves forward.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The value of the whole text, or nothing when it is not a well-formed expression.
  std::optional<double> evaluate() {
    const std::optional<double> value = sum();
    skip_spaces();
    // The whole text must be consumed. "1+2)" parses 1+2 and stops at ')', so it is refused rather
    // than answered as 3.
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }
  bool divided_by_zero() const { return divided_by_zero_; }

 private:
  void skip_spaces() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  bool take(char c) {
    skip_spaces();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::optional<double> sum() {
    std::optional<double> value = product();
    // Looping instead of recursing keeps the operators left-associative: 8-2-1 is (8-2)-1 = 5.
    while (value) {
      if (take('+')) {
        const auto right = product();
        value = right ? std::optional(*value + *right) : std::nullopt;
      } else if (take('-')) {
        const auto right = product();
        value = right ? std::optional(*value - *right) : std::nullopt;
      } else {
        break;
      }
    }
    return value;
  }
  std::optional<double> product() {
    std::optional<double> value = factor();
    while (value) {
      if (take('*')) {
        const auto right = factor();
        value = right ? std::optional(*value * *right) : std::nullopt;
      } else if (take('/')) {
        const auto right = factor();
        // A zero divisor ends the parse and sets the flag. plugmain uses that flag to pick the
        // division message over the generic one.
        if (right && *right == 0) {
          divided_by_zero_ = true;
          return std::nullopt;
        }
        value = right ? std::optional(*value / *right) : std::nullopt;
      } else {
        break;
      }
    }
    return value;
  }
  std::optional<double> factor() {
    // Caps the nesting of signs and brackets at 64, so the recursion depth stays bounded on long
    // runs like "((((" or "----".
    if (++depth_ > 64) return std::nullopt;
    std::optional<double> value;
    // Unary signs recurse into factor, so "--3" is 3 and "-(2+1)" is -3.
    if (take('-')) {
      const auto inner = factor();
      if (inner) value = -*inner;
    } else if (take('+')) {
      value = factor();
    } else if (take('(')) {
      value = sum();
      if (!take(')')) value = std::nullopt;
    } else {
      value = number();
    }
    --depth_;
    return value;
  }
  std::optional<double> number() {
    skip_spaces();
    const std::size_t start = pos_;
    while (pos_ < text_.size() &&
           ((text_[pos_] >= '0' && text_[pos_] <= '9') || text_[pos_] == '.')) {
      ++pos_;
    }
    if (start == pos_) return std::nullopt;
    // from_chars reads the same whatever locale the host process has set.
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::fixed);
    // A run such as "1.2.3" is collected whole, but from_chars stops at the second dot, so the end
    // != last test refuses it. A lone "." fails with an error.
    if (error != std::errc() || end != last) return std::nullopt;
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool divided_by_zero_ = false;
};

std::string format_number(double value) {
  char text[64];
  // Whole numbers below 1e15 print without a fraction, so 7.0 prints as "7". The zero test turns
  // -0.0 (from 0*-1) into "0". Other values use ten significant digits, so 1/3 prints as
  // 0.3333333333.
  if (std::fabs(value) < 1e15 && value == std::floor(value)) {
    std::snprintf(text, sizeof text, "%.0f", value == 0 ? 0.0 : value);
  } else {
    std::snprintf(text, sizeof text, "%.10g", value);
  }
  return text;
}

}  // namespace

// The seven fields set the keyword 计算 and the end marker "=", so the argument is the text between
// the keyword and the next "=".
NOVREL_PLUGIN_EXPORT const char* info(void) {
  static const std::string text =
      sample_plugin::gbk("计算器,1.0,Novrel,计算加减乘除和括号,计算,算式,=");
  return text.c_str();
}

NOVREL_PLUGIN_EXPORT const char* plugmain(const char* argument) {
  static std::string answer;
  if (argument == nullptr || argument[0] == '\0') return nullptr;
  // The argument arrives as GBK. It is turned into UTF-8 so that to_ascii can match the full-width
  // forms.
  const std::string expression = to_ascii(sample_plugin::utf8(argument));
  Parser parser(expression);
  const std::optional<double> value = parser.evaluate();
  // Overflow to infinity fails the finite test without setting the division flag, so it gets the
  // generic message.
  if (!value || !std::isfinite(*value)) {
    answer = sample_plugin::gbk(parser.divided_by_zero() ? "除数不能为零"
                                                         : "算式看不懂，请用数字和 + - * / ( )");
    return answer.c_str();
  }
  // The reply repeats the original GBK argument with "=" and the value, so "1+2*3" answers
  // "1+2*3=7". The answer is static because the returned buffer must stay valid after the call.
  answer = std::string(argument) + "=" + format_number(*value);
  return answer.c_str();
}
