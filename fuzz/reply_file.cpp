// Reply-file loader: any bytes load without fault; what was loaded saves and loads back the
// same; the index finds exactly what a plain scan of the loaded pairs finds.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/robot/word_database.h"
#include "support/reference_lookup.h"

namespace {

namespace fs = std::filesystem;
using novrel::testing::plain_scan;

const fs::path& reply_file() {
  static const fs::path file = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz-reply-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data())) / "reply.ini";
  }();
  return file;
}

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "reply file check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(reply_file(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  novrel::WordDatabase database(reply_file());
  check(database.load_word_database(), "load");
  const std::vector<novrel::WordPair> pairs = database.editor_rows();
  check(pairs == novrel::parse_word_pairs(bytes), "load equals parse");
  check(database.size() == pairs.size(), "lookup copy size");

  // The lookup on messages cut from the input itself.
  for (std::size_t cut = 0; cut < 4; ++cut) {
    const std::string_view message = bytes.substr(bytes.size() * cut / 4);
    check(database.reply_candidates(message) == plain_scan(pairs, message), "index vs scan");
  }

  // What was loaded is written so that it loads back the same (the save writes these bytes).
  check(novrel::parse_word_pairs(novrel::format_word_pairs(pairs)) == pairs,
        "save and load round trip");
  return 0;
}
