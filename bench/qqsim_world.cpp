// qqsim's world lookups in a large world (5,000 friends, 500 groups of 50 members): the maps
// against a plain scan of the same vectors. Goal: a lookup stays under a microsecond whatever
// the world's size.
#include <string>

#include <benchmark/benchmark.h>

#include "world.h"

namespace {

const qqsim::World& large_world() {
  static const qqsim::World world = [] {
    nlohmann::json doc;
    doc["account"] = {{"qq", "10000"}, {"password", "p"}};
    doc["friends"] = nlohmann::json::array();
    for (int i = 0; i < 5000; ++i)
      doc["friends"].push_back(
          {{"uin", std::to_string(1000000 + i)}, {"qq", std::to_string(2000000 + i)}});
    doc["groups"] = nlohmann::json::array();
    for (int g = 0; g < 500; ++g) {
      nlohmann::json members = nlohmann::json::array();
      for (int m = 0; m < 50; ++m)
        members.push_back({{"uin", std::to_string(3000000 + g * 50 + m)},
                           {"qq", std::to_string(4000000 + g * 50 + m)}});
      doc["groups"].push_back({{"gid", std::to_string(5000000 + g)},
                               {"code", std::to_string(6000000 + g)},
                               {"number", std::to_string(7000000 + g)},
                               {"members", members}});
    }
    return qqsim::world_from_json(doc);
  }();
  return world;
}

// The last member of the last group, and a uin nobody has: the worst cases of a scan.
const std::string kLastMember = std::to_string(3000000 + 500 * 50 - 1);
const std::string kNobody = "9999999";

void BM_WorldPersonByUin(benchmark::State& state) {
  const qqsim::World& world = large_world();
  for (auto _ : state) {
    benchmark::DoNotOptimize(world.person_by_uin(kLastMember));
    benchmark::DoNotOptimize(world.person_by_uin(kNobody));
  }
}
BENCHMARK(BM_WorldPersonByUin);

void BM_WorldGroupByCode(benchmark::State& state) {
  qqsim::World world = large_world();
  for (auto _ : state) benchmark::DoNotOptimize(world.group_by_code("6000499"));
}
BENCHMARK(BM_WorldGroupByCode);

// Baseline: what every lookup cost when the world was scanned.
void BM_ScanPersonByUin(benchmark::State& state) {
  const qqsim::World& world = large_world();
  auto scan = [&](const std::string& uin) -> const qqsim::Person* {
    for (const auto& f : world.friends)
      if (f.uin == uin) return &f;
    for (const auto& g : world.groups)
      for (const auto& m : g.members)
        if (m.uin == uin) return &m;
    return nullptr;
  };
  for (auto _ : state) {
    benchmark::DoNotOptimize(scan(kLastMember));
    benchmark::DoNotOptimize(scan(kNobody));
  }
}
BENCHMARK(BM_ScanPersonByUin);

}  // namespace

BENCHMARK_MAIN();
