// The simulated world: the account, its friends, groups and custom pictures.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qqsim {

struct Person {
  std::string uin;
  std::string qq;
  std::string nick;
  std::string signature;
};

struct Group {
  std::string gid;
  std::string code;
  std::string number;
  std::string name;
  std::vector<Person> members;
};

struct Picture {
  std::string name;
  long long time = 0;
  std::string bytes;
};

struct World {
  Person account;
  std::string password;
  bool needs_picture_code = false;
  std::vector<Person> friends;
  std::vector<Group> groups;
  std::vector<Picture> pictures;

  const Person* friend_by_uin(const std::string& uin) const;
  const Person* friend_by_qq(const std::string& qq) const;
  Group* group_by_number(const std::string& number);
  Group* group_by_gid(const std::string& gid);
  Group* group_by_code(const std::string& code);
  // Friends and members of every group.
  const Person* person_by_uin(const std::string& uin) const;
  const Person* person_by_qq(const std::string& qq) const;
};

// Throws std::runtime_error with a readable reason on a malformed world.
World world_from_json(const nlohmann::json& doc);
World load_world_file(const std::string& path);
World demo_world();

nlohmann::json world_to_json(const World& world);

}  // namespace qqsim
