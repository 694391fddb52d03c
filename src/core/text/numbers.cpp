/*
 * Converts digit texts between bases 2..36 and reads leading decimal integers from GBK text.
 * convert_base first turns full-width forms into ASCII and letters into upper case, then checks
 * each digit against the source alphabet. It then either returns a GBK error message or hands the
 * digits to rewrite_in_base. The message's UTF-8 literals are converted to GBK once and kept in
 * statics.
 */
#include "core/text/numbers.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "core/text/case.h"
#include "core/text/charset.h"
#include "core/text/gbk.h"

namespace novrel {
namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Writes the base as a Chinese numeral in GBK: 16 gives 十六 (a tens digit of 1 is left out), 20
// gives 二十 and 10 gives 十.
std::string chinese_numeral(int value) {
  static const char* const kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  std::string result;
  const int tens = value / 10;
  const int ones = value % 10;
  if (tens > 1) result += kDigits[tens];
  if (tens > 0) result += "十";
  if (ones > 0 || tens == 0) result += kDigits[ones];
  return utf8_to_gbk(result);
}

// Rewrites valid digit values of base `source` in base `target`: the value is kept in the
// target base, least significant digit first, and every source digit multiplies it by
// `source` and adds itself, so any length converts exactly.
std::string rewrite_in_base(std::string_view digits, int source, int target) {
  std::vector<int> value;  // base `target`, least significant first, no leading zeros
  for (char c : digits) {
    int carry = static_cast<int>(kAlphabet.find(c));
    // Example, FF from base 16 to 10: the first F gives [5,1]. The second F makes 5*16+15=95 (keep
    // 5, carry 9), then 1*16+9=25 (keep 5, carry 2), and 2 is pushed: [5,5,2], printed as 255.
    for (int& digit : value) {
      const int product = digit * source + carry;
      digit = product % target;
      carry = product / target;
    }
    while (carry > 0) {
      value.push_back(carry % target);
      carry /= target;
    }
  }
  // A zero carry pushes nothing, so all-zero digits also leave value empty: "000" gives "0".
  if (value.empty()) return "0";
  std::string result;
  result.reserve(value.size());
  for (auto digit = value.rbegin(); digit != value.rend(); ++digit) {
    result += kAlphabet[static_cast<std::size_t>(*digit)];
  }
  return result;
}

}  // namespace

std::string convert_base(std::string_view digits, int source, int target) {
  if (source < 2 || source > 36 || target < 2 || target > 36) {
    static const std::string kBadBase = utf8_to_gbk("参数错误-进制只能在2-36之间");
    return kBadBase;
  }
  const std::string converted = upper_ascii_letters(to_half_width(digits));
  const std::string_view valid = kAlphabet.substr(0, static_cast<std::size_t>(source));
  for (char c : converted) {
    if (valid.find(c) == std::string_view::npos) {
      static const std::string kPrefix = utf8_to_gbk("参数错误-");
      static const std::string kMiddle = utf8_to_gbk("不是一个有效的");
      static const std::string kSuffix = utf8_to_gbk("进制数！");
      return kPrefix + converted + kMiddle + chinese_numeral(source) + kSuffix;
    }
  }
  if (source == target) return converted;
  return rewrite_in_base(converted, source, target);
}

long long leading_integer(std::string_view gbk_text) {
  const std::string text = to_half_width(gbk_text);
  std::size_t pos = 0;
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) {
    ++pos;
  }
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  long long value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    const int digit = text[pos] - '0';
    if (negative) {
      // Negatives are built by subtracting, so LLONG_MIN itself parses exactly. When the next step
      // would pass a limit, that limit is returned.
      if (value < (LLONG_MIN + digit) / 10) return LLONG_MIN;
      value = value * 10 - digit;
    } else {
      if (value > (LLONG_MAX - digit) / 10) return LLONG_MAX;
      value = value * 10 + digit;
    }
  }
  return value;
}

}  // namespace novrel
