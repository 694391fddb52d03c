// The session tests' operator.
#pragma once

#include "support/core_fakes.h"

namespace novrel::testing {

// Says OK when no answer is scripted; texts stay GBK.
class RecordingPrompt : public ScriptedOperator {
 public:
  RecordingPrompt() { answer_otherwise(true); }
};

}  // namespace novrel::testing
