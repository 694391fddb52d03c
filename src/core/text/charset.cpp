#include "core/text/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/text/case.h"

namespace novrel {
namespace {

std::string iconv_name(std::string_view name) {
  if (equals_ignoring_case(name, "GBK")) return "CP936";
  return std::string(name);
}

// Conversion descriptors are pooled and never closed: opening and closing them loads and
// unloads the converter modules, which is neither cheap nor free of races between threads.
class IconvPool {
 public:
  static IconvPool& instance() {
    static IconvPool* const pool = new IconvPool;  // lives as long as the process
    return *pool;
  }
  iconv_t acquire(const std::string& key, const std::string& to, const std::string& from) {
    std::lock_guard lock(mutex_);
    std::vector<iconv_t>& idle = idle_[key];
    if (!idle.empty()) {
      iconv_t handle = idle.back();
      idle.pop_back();
      return handle;
    }
    return iconv_open(to.c_str(), from.c_str());
  }
  void release(const std::string& key, iconv_t handle) {
    iconv(handle, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    std::lock_guard lock(mutex_);
    idle_[key].push_back(handle);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<iconv_t>> idle_;
};

class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from)
      : key_(to + '\n' + from), handle_(IconvPool::instance().acquire(key_, to, from)) {}
  ~Iconv() {
    if (valid()) IconvPool::instance().release(key_, handle_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as possible; returns the errno that stopped it (0 when all was read).
  // `in` advances past what was converted.
  int convert(std::string_view& in, std::string& out) {
    char* in_ptr = const_cast<char*>(in.data());
    std::size_t in_left = in.size();
    int error = 0;
    while (true) {
      const std::size_t old_size = out.size();
      const std::size_t room = in_left * 4 + 16;
      out.resize(old_size + room);
      char* out_ptr = out.data() + old_size;
      std::size_t out_left = room;
      const std::size_t done = iconv(handle_, &in_ptr, &in_left, &out_ptr, &out_left);
      out.resize(old_size + (room - out_left));
      if (done != static_cast<std::size_t>(-1)) {
        error = 0;
        break;
      }
      if (errno != E2BIG) {
        error = errno;
        break;
      }
    }
    // Flush any shift state at the end of the input.
    if (error == 0) {
      char buffer[16];
      char* out_ptr = buffer;
      std::size_t out_left = sizeof buffer;
      iconv(handle_, nullptr, nullptr, &out_ptr, &out_left);
      out.append(buffer, sizeof buffer - out_left);
    }
    in = std::string_view(in_ptr, in_left);
    return error;
  }

  // Whether all of `in` converts, the output thrown away piece by piece.
  bool reads_whole(std::string_view in) {
    char* in_ptr = const_cast<char*>(in.data());
    std::size_t in_left = in.size();
    char buffer[4096];
    while (in_left > 0) {
      char* out_ptr = buffer;
      std::size_t out_left = sizeof buffer;
      if (iconv(handle_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1) &&
          errno != E2BIG) {
        return false;
      }
    }
    return true;
  }

 private:
  std::string key_;
  iconv_t handle_;
};

// Conversions go through UTF-32LE, so that a malformed input byte (skipped) and a character
// the target cannot hold (replaced) are told apart.
constexpr const char* kPivot = "UTF-32LE";

std::string decode_skipping_malformed(std::string_view bytes, const std::string& from) {
  Iconv decoder(kPivot, from);
  if (!decoder.valid()) return {};
  std::string pivot;
  while (!bytes.empty()) {
    const int error = decoder.convert(bytes, pivot);
    if (error == 0) break;
    if (error == EILSEQ) {
      bytes.remove_prefix(1);
      continue;
    }
    break;  // EINVAL: a cut character at the end, dropped
  }
  return pivot;
}

// What becomes of a character the target charset cannot hold.
enum class Unmappable { kQuestionMark, kDrop, kFail };

// Encodes UTF-32LE text into `to`; a character the target cannot hold becomes the target's
// "?", is dropped, or fails the whole conversion.
std::optional<std::string> encode_pivot(std::string_view pivot, const std::string& to,
                                        Unmappable unmappable) {
  Iconv encoder(to, kPivot);
  if (!encoder.valid()) return std::nullopt;
  std::string out;
  while (!pivot.empty()) {
    const int error = encoder.convert(pivot, out);
    if (error == 0) break;
    if (unmappable == Unmappable::kFail) return std::nullopt;
    pivot.remove_prefix(std::min<std::size_t>(4, pivot.size()));
    if (unmappable == Unmappable::kDrop) continue;
    std::string_view question("?\0\0\0", 4);
    encoder.convert(question, out);
  }
  return out;
}

}  // namespace

std::string convert_charset(std::string_view bytes, std::string_view from, std::string_view to) {
  const std::string pivot = decode_skipping_malformed(bytes, iconv_name(from));
  return encode_pivot(pivot, iconv_name(to), Unmappable::kQuestionMark).value_or(std::string());
}

std::string utf8_to_gbk(std::string_view utf8) {
  return convert_charset(utf8, "UTF-8", "CP936");
}

std::string gbk_to_utf8(std::string_view gbk) {
  return convert_charset(gbk, "CP936", "UTF-8");
}

std::string code_unit_to_gbk(std::uint32_t code) {
  const char32_t unit = code & 0xFFFF;
  if (unit == 0 || (unit >= 0xD800 && unit <= 0xDFFF)) return {};
  const char pivot[4] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8), 0, 0};
  const std::optional<std::string> converted =
      encode_pivot(std::string_view(pivot, 4), "CP936", Unmappable::kFail);
  if (!converted || converted->empty()) return {};
  std::string result = *converted;
  while (!result.empty()) {
    if (result.back() == ' ') {
      result.pop_back();
    } else if (result == "\xA1\xA1") {
      result.clear();
    } else {
      break;
    }
  }
  return result;
}


bool is_valid_utf8(std::string_view bytes) {
  Iconv decoder(kPivot, "UTF-8");
  if (!decoder.valid()) return false;
  return decoder.reads_whole(bytes);
}

std::string utf8_to_gbk_dropping_unmappable(std::string_view utf8) {
  const std::string pivot = decode_skipping_malformed(utf8, "UTF-8");
  return encode_pivot(pivot, "CP936", Unmappable::kDrop).value_or(std::string());
}

}  // namespace novrel
