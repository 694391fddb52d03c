/*
 * Implements the helpers declared in sim_util.h: form decoding, MD5 digests through OpenSSL EVP,
 * the login digest, JSON dumping, small PNG pictures, and random or stable values. PNGs are built
 * without a compression library. render_text_png and solid_png fill byte rows, and make_png wraps
 * them in IHDR, one IDAT and IEND chunks. zlib_stored packs the rows into stored deflate blocks
 * with an Adler-32 trailer, and crc32 checks each chunk. Random text comes from a per-thread
 * generator, while stable_number and pseudo_random_bytes depend only on their input.
 */
#include "sim_util.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <mutex>
#include <random>

namespace qqsim {
namespace {

// Returns -1 for any character that is not a hex digit, which url_decode treats as a malformed
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each thread has its own generator, seeded once from random_device on its first use there.
// random_hex and random_letters therefore share no state between threads and take no lock.
std::mt19937_64& rng() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

// 5x7 glyphs, one string of 7 rows of 5 columns per character.
const std::map<char, std::array<const char*, 7>>& font() {
  // '#' marks ink and '.' marks background. Only digits, capital letters and '!' have glyphs;
  // render_text_png upper-cases a character before looking it up.
  static const std::map<char, std::array<const char*, 7>> glyphs = {
      {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
      {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
      {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
      {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
      {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
      {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
      {'6', {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."}},
      {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
      {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
      {'9', {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}},
      {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
      {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
      {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
      {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
      {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
      {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
      {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
      {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
      {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
      {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
      {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
      {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
      {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
      {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
      {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
      {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
      {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
      {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
      {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
      {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
      {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
      {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
      {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
  };
  return glyphs;
}

std::uint32_t crc32(const std::string& data) {
  // The table is built once, on the first call. The checksum is the bit-reflected CRC-32 that PNG
  // chunks use: it starts at all ones and is inverted at the end.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Writes most significant byte first, the byte order PNG lengths and the zlib trailer need.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 24) & 0xFF));
  out.push_back(static_cast<char>((v >> 16) & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

// The length counts only the data, while the CRC covers the type and the data together.
void put_chunk(std::string& png, const std::string& type, const std::string& data) {
  put_u32(png, static_cast<std::uint32_t>(data.size()));
  std::string typed = type + data;
  png += typed;
  put_u32(png, crc32(typed));
}

// zlib stream made of stored (uncompressed) deflate blocks.
std::string zlib_stored(const std::string& raw) {
  std::string out = "\x78\x01";
  std::size_t pos = 0;
  // The do-while gives an empty input one final, empty block. Each block holds at most 65535
  // bytes; for example, 70000 bytes become a non-final block of 65535 followed by a final block of
  // 4465.
  do {
    std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    bool last = pos + n == raw.size();
    // 1 marks the final block and 0 a block with more to follow; both are stored, uncompressed
    // blocks.
    out.push_back(last ? 1 : 0);
    // LEN is written little-endian, followed by its one's complement NLEN.
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(~n & 0xFF));
    out.push_back(static_cast<char>((~n >> 8) & 0xFF));
    out.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  // Computes the Adler-32 of the uncompressed data, which zlib places after the blocks, most
  // significant byte first.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put_u32(out, (b << 16) | a);
  return out;
}

// rows: `height` rows of `width * channels` bytes each.
std::string make_png(int width, int height, int color_type, int channels,
                     const std::vector<std::string>& rows) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_u32(ihdr, static_cast<std::uint32_t>(width));
  put_u32(ihdr, static_cast<std::uint32_t>(height));
  // Writes bit depth 8, then the colour type, then zero for the compression, filter and interlace
  // methods.
  ihdr.push_back(8);
  ihdr.push_back(static_cast<char>(color_type));
  ihdr.append(3, '\0');
  put_chunk(png, "IHDR", ihdr);
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (width * channels + 1));
  for (const auto& row : rows) {
    // Each row is prefixed with filter byte 0 (no filter). The raw data is therefore height *
    // (width * channels + 1) bytes, as reserved above.
    raw.push_back('\0');
    raw += row;
  }
  put_chunk(png, "IDAT", zlib_stored(raw));
  put_chunk(png, "IEND", "");
  return png;
}

}  // namespace

// A '%' not followed by two hex digits is copied as it stands, and the result becomes false. For
// example, "%2B" decodes to "+", while "%4" stays "%4" and returns false.
bool url_decode(const std::string& in, std::string& out, bool plus_is_space) {
  out.clear();
  out.reserve(in.size());
  bool ok = true;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      int hi = i + 1 < in.size() ? hex_value(in[i + 1]) : -1;
      int lo = i + 2 < in.size() ? hex_value(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        ok = false;
        out.push_back(c);
        continue;
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return ok;
}

// Splits the text on '&' and skips empty pieces, so "a=1&&b" gives ("a","1") and ("b",""). A piece
// without '=' gets an empty value, and "=x" gets an empty name. Empty text gives no pairs.
std::vector<std::pair<std::string, std::string>> parse_form(const std::string& text, bool& ok,
                                                            bool plus_is_space) {
  ok = true;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t pos = 0;
  // The test uses <= so the piece after the last '&' is handled. Setting pos to size + 1 then ends
  // the loop.
  while (pos <= text.size()) {
    std::size_t amp = text.find('&', pos);
    if (amp == std::string::npos) amp = text.size();
    std::string piece = text.substr(pos, amp - pos);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string name, value;
      // url_decode runs before && ok, so every piece is still decoded after an earlier failure.
      ok = url_decode(piece.substr(0, eq), name, plus_is_space) && ok;
      if (eq != std::string::npos)
        ok = url_decode(piece.substr(eq + 1), value, plus_is_space) && ok;
      pairs.emplace_back(std::move(name), std::move(value));
    }
    pos = amp + 1;
  }
  return pairs;
}

// Returns the first match, so later duplicates are ignored. The pointer points into form and stays
// valid only while form is alive and unchanged.
const std::string* form_value(const std::vector<std::pair<std::string, std::string>>& form,
                              const std::string& name) {
  for (const auto& [key, value] : form)
    if (key == name) return &value;
  return nullptr;
}

std::string md5_raw(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // MD5 yields 16 bytes, which md5_upper_hex turns into 32 upper-case hex digits.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

std::string md5_upper_hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string raw = md5_raw(bytes), hex;
  for (unsigned char c : raw) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

// The lead byte decides how many continuation bytes follow, from 0 to 3. A byte that cannot start
// a sequence becomes U+FFFD. Continuation bytes are not checked, only their low six bits are used,
// and a sequence cut short at the end uses whatever bytes remain.
std::u16string utf8_to_utf16(const std::string& utf8) {
  std::u16string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    unsigned char c = utf8[i];
    std::uint32_t cp = 0xFFFD;
    int extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F, extra = 1;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F, extra = 2;
    } else if ((c >> 3) == 30) {
      cp = c & 0x07, extra = 3;
    }
    ++i;
    for (int k = 0; k < extra && i < utf8.size(); ++k, ++i)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    // Code points above the BMP become a surrogate pair; for example, U+1F600 gives 0xD83D and
    // 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string login_digest(const std::string& password_utf8, const std::string& verify_code) {
  std::string bytes;
  // Only the low 8 bits of each unit are kept, so '中' (U+4E2D) contributes 0x2D while ASCII passes
  // through unchanged.
  for (char16_t unit : utf8_to_utf16(password_utf8))
    bytes.push_back(static_cast<char>(unit & 0xFF));
  std::string h = md5_upper_hex(md5_raw(md5_raw(bytes)));
  std::string code_bytes;
  for (char16_t unit : utf8_to_utf16(upper_ascii(verify_code)))
    code_bytes.push_back(static_cast<char>(unit & 0xFF));
  return md5_upper_hex(h + code_bytes);
}

std::string dump_escaped(const ojson& value) {
  std::string text = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (i + 1 < text.size() && text[i + 1] == 'u') {
      for (std::size_t k = i + 2; k < i + 6 && k < text.size(); ++k)
        text[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[k])));
      i += 5;
    } else {
      ++i;
    }
  }
  return text;
}

std::string dump_utf8(const ojson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string render_text_png(const std::string& text, int scale) {
  const int margin = 2;
  // Each character takes 5 columns plus a 1-column gap, less the trailing gap, plus both margins.
  // For example, 4 characters give 27 columns, which at scale 4 makes a 108 x 44 pixel picture.
  int columns = static_cast<int>(text.size()) * 6 - 1 + 2 * margin;
  if (columns < 1) columns = 1;
  int width = columns * scale, height = (7 + 2 * margin) * scale;
  // The background is grey level 0xF0 and the ink is 0x10.
  std::vector<std::string> rows(height, std::string(width, static_cast<char>(0xF0)));
  for (std::size_t n = 0; n < text.size(); ++n) {
    auto glyph = font().find(static_cast<char>(std::toupper(static_cast<unsigned char>(text[n]))));
    // A character without a glyph leaves a blank cell but keeps its place in the row.
    if (glyph == font().end()) continue;
    for (int gy = 0; gy < 7; ++gy)
      for (int gx = 0; gx < 5; ++gx) {
        if (glyph->second[gy][gx] != '#') continue;
        int x0 = (margin + static_cast<int>(n) * 6 + gx) * scale, y0 = (margin + gy) * scale;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) rows[y0 + dy][x0 + dx] = 0x10;
      }
  }
  return make_png(width, height, 0, 1, rows);
}

std::string solid_png(const std::string& seed, int width, int height) {
  // The first three digest bytes become the RGB colour, so the same seed always gives the same
  // colour.
  std::string rgb = md5_raw(seed).substr(0, 3);
  std::string row;
  for (int x = 0; x < width; ++x) row += rgb;
  return make_png(width, height, 2, 3, std::vector<std::string>(height, row));
}

std::string pseudo_random_bytes(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  // An all-zero state stays zero under these shifts, so seed 0 is replaced by a fixed non-zero
  // start. The same seed always gives the same bytes.
  std::uint64_t state = seed ? seed : 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Each output byte is bits 24 to 31 of the state after one xorshift step.
    out[i] = static_cast<char>(state >> 24);
  }
  return out;
}

// Reads the first 8 MD5 bytes as a big-endian number and reduces it modulo span, so span must be
// non-zero.
std::uint64_t stable_number(const std::string& text, std::uint64_t low, std::uint64_t span) {
  std::string digest = md5_raw(text);
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(digest[i]);
  return low + v % span;
}

// Each digit is a lower-case hex digit drawn uniformly from the calling thread's generator.
std::string random_hex(std::size_t length) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  std::uniform_int_distribution<int> pick(0, 15);
  for (std::size_t i = 0; i < length; ++i) out.push_back(digits[pick(rng())]);
  return out;
}

std::string random_letters(std::size_t length, const std::string& alphabet) {
  std::string out;
  // The pick is uniform over positions in the alphabet, so a letter that appears twice is twice as
  // likely.
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[pick(rng())]);
  return out;
}

}  // namespace qqsim
