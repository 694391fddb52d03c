// Signing in to qqsim through the robot's own sign-in flow, for end-to-end tests. The caller
// has pointed the servers of `services` at the simulator.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/session/services.h"
#include "core/session/sign_in.h"
#include "support/core_fakes.h"

namespace novrel::testing {

// Signs in as `qq` with the status "online", working in `folder`; on failure the result
// tells what the operator was told.
inline ::testing::AssertionResult sign_in_to_qqsim(Services& services, ScriptedOperator& prompt,
                                                   const std::filesystem::path& folder,
                                                   const std::string& qq,
                                                   const std::string& password) {
  SignIn sign_in(services, prompt, WorkingFolder(folder));
  if (sign_in.sign_in(qq, password, "", 1)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "sign-in failed; the operator was told:\n"
                                       << prompt.transcript();
}

}  // namespace novrel::testing
