// A qqsim for one test program, with the few control calls these tests use, and a test suite
// sharing one.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/testing/qqsim_fixture.h"

namespace novrel::testing {

class SimHandle {
 public:
  explicit SimHandle(const std::string& world_file = "")
      : sim_(QQSIM_PATH, world_file.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{"--world", world_file}) {}

  std::string host_port() const { return sim_.host_port(); }
  nlohmann::json get(const std::string& path) { return sim_.get(path); }
  void post(const std::string& path, const nlohmann::json& body) { sim_.post(path, body); }
  void reset() { sim_.reset(); }

  // The requests to `path` that qqsim received, oldest first.
  nlohmann::json requests_to(const std::string& path) {
    nlohmann::json picked = nlohmann::json::array();
    for (const auto& request : sim_.requests()) {
      if (request.value("path", "") == path) picked.push_back(request);
    }
    return picked;
  }
  nlohmann::json violations() { return sim_.violations(); }

 private:
  qqsim_test::QqsimProcess sim_;
};

// Every test of the suite starts from a reset world whose sign-in asks no picture code, and
// knows the world's account.
class QqsimSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = new SimHandle(); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    sim_->reset();
    sim_->post("/sim/world-option", {{"needs_picture_code", false}});
    const auto world = sim_->get("/sim/world");
    qq_ = world["account"]["qq"];
    password_ = world["account"]["password"];
    nick_ = world["account"]["nick"];
  }
  nlohmann::json state() { return sim_->get("/sim/state"); }

  static inline SimHandle* sim_ = nullptr;
  std::string qq_;
  std::string password_;
  std::string nick_;
};

}  // namespace novrel::testing
