#include "app/learned_pairs_saver.h"

#include "core/text/charset.h"

namespace novrel {

LearnedPairsSaver::LearnedPairsSaver(WordDatabase& words, std::ostream& messages,
                                     CoalescedSaver::Clock::duration window)
    : words_(words), messages_(messages), saver_([this] { save(); }, window) {}

void LearnedPairsSaver::word_pair_learned(const std::string&, const std::string&) {
  saver_.request();
}

void LearnedPairsSaver::stop_and_save() {
  saver_.request();
  saver_.stop_and_flush();
}

void LearnedPairsSaver::save() {
  if (!words_.unsaved_learning()) return;
  const WordSaveResult result = words_.save_word_database();
  if (result) return;
  // One write of a whole line, so that it does not mix with lines of other threads.
  messages_ << (gbk_to_utf8(word_save_failure_text(result)) + '\n') << std::flush;
}

}  // namespace novrel
