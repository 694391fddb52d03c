// Without windows nobody is asked at the end whether to store what friends taught, so the
// headless robot stores learned pairs by itself: at most one write of config/reply.ini every
// two seconds while learning goes on, and once more at sign-out. A failed save is told on
// the message stream and tried again at the next learned pair.
//
// Threads: word_pair_learned() arrives on the poll thread and only wakes the saver's thread,
// which writes the file; stop_and_save() runs on the runner's thread once polling has ended.
#pragma once

#include <chrono>
#include <ostream>

#include "core/common/coalesced_saver.h"
#include "core/common/observer.h"
#include "core/robot/word_database.h"

namespace novrel {

class LearnedPairsSaver final : public CoreObserver {
 public:
  LearnedPairsSaver(WordDatabase& words, std::ostream& messages,
                    CoalescedSaver::Clock::duration window = std::chrono::seconds(2));

  void word_pair_learned(const std::string& question, const std::string& answer) override;
  // The last save (when anything is unsaved); afterwards nothing more is saved.
  void stop_and_save();

 private:
  void save();

  WordDatabase& words_;
  std::ostream& messages_;
  CoalescedSaver saver_;  // last: its thread uses the members above
};

}  // namespace novrel
