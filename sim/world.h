// The simulated world: the account, its friends, groups and custom pictures.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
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

  const Person* member_by_uin(const std::string& uin) const;
  const Person* member_by_qq(const std::string& qq) const;

 private:
  friend struct World;
  void reindex() const;
  // Positions in `members`, rebuilt by World::reindex() after every change through World.
  mutable std::unordered_map<std::string, std::size_t> member_by_uin_, member_by_qq_;
  mutable std::size_t indexed_members_ = 0;
};

struct Picture {
  std::string name;
  long long time = 0;
  std::string bytes;
};

// Lookups go through hash maps of positions, so worlds of thousands of friends and hundreds of
// groups answer each request in constant time. Change friends, groups, members and pictures
// through the member functions below (they keep the maps current); code that changes the
// vectors directly must call reindex() afterwards. Not synchronised: the simulator's lock
// guards every World.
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
  // The account, then friends, then members of the groups in order.
  const Person* person_by_uin(const std::string& uin) const;
  const Person* person_by_qq(const std::string& qq) const;
  const Picture* picture_by_name(const std::string& name) const;

  // Each returns whether the world changed.
  bool remove_friend(const std::string& uin);
  bool remove_group(const std::string& code);
  bool add_member(Group& group, const Person& member);
  bool remove_member_by_uin(Group& group, const std::string& uin);
  bool remove_member_by_qq(Group& group, const std::string& qq);
  bool add_picture(Picture picture);

  // Rebuilds every map from the vectors.
  void reindex() const;

 private:
  using Spot = std::pair<std::size_t, std::size_t>;  // group, member
  // Rebuilds the maps when a vector was resized behind World's back.
  void refresh() const;
  const Person* member_at(const std::unordered_map<std::string, Spot>& map,
                          const std::string& key, std::string Person::*field) const;

  mutable std::size_t indexed_friends_ = 0, indexed_groups_ = 0, indexed_pictures_ = 0;
  mutable std::unordered_map<std::string, std::size_t> friend_by_uin_, friend_by_qq_;
  mutable std::unordered_map<std::string, std::size_t> group_by_gid_, group_by_code_,
      group_by_number_, picture_by_name_;
  mutable std::unordered_map<std::string, Spot> member_by_uin_, member_by_qq_;
};

// Throws std::runtime_error with a readable reason on a malformed world.
World world_from_json(const nlohmann::json& doc);
World load_world_file(const std::string& path);
World demo_world();

nlohmann::json world_to_json(const World& world);

}  // namespace qqsim
