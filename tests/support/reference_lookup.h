// The reply lookup done the plain way, as the reference the keyword index is checked against:
// every pair in order, *contains*, longest keyword wins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/robot/word_database.h"
#include "core/text/search.h"

namespace novrel::testing {

inline std::vector<std::string> plain_scan(const std::vector<WordPair>& pairs,
                                           std::string_view message) {
  std::vector<std::string> candidates;
  std::size_t best = 0;
  for (const WordPair& pair : pairs) {
    if (!contains(message, pair.keyword)) continue;
    if (pair.keyword.size() == best) {
      candidates.push_back(pair.reply);
    } else if (pair.keyword.size() > best) {
      candidates.assign(1, pair.reply);
      best = pair.keyword.size();
    }
  }
  return candidates;
}

}  // namespace novrel::testing
