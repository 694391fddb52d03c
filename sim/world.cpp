/*
 * Builds and queries the simulated world. world_from_json() checks a JSON document member by
 * member and fills the vectors, and world_to_json() writes friends, groups and pictures back
 * without the account or password. Lookups go through hash maps from a key to a vector position.
 * reindex() rebuilds the maps, and refresh() or a Group's own size check starts a rebuild only
 * when a vector's size differs from the size last indexed. find_at() and member_at() also compare
 * the stored item's key, so a stale position reads as a miss, never as a wrong item. Every add and
 * remove function rebuilds all maps, each group's included.
 */
#include "world.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sim_util.h"

namespace qqsim {
namespace {

// Returns the member as decimal text. A string is taken as it is and a number by its JSON form, so
// 12345 and "12345" both give "12345", while -5, 1.5 and a 20-digit value throw. An absent or null
// member throws when required and otherwise gives an empty string.
std::string id_text(const nlohmann::json& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) throw std::runtime_error(std::string("missing member \"") + key + "\"");
    return {};
  }
  std::string text = it->is_string() ? it->get<std::string>() : it->dump();
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    throw std::runtime_error(std::string("member \"") + key + "\" is not a decimal identifier");
  return text;
}

// Missing or non-string members read as empty, without an error.
std::string text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Needs "qq". Without a "uin", one is derived from the qq text through stable_number, and without
// a "nick" the qq stands in.
Person person_from_json(const nlohmann::json& object) {
  if (!object.is_object()) throw std::runtime_error("a person must be an object");
  Person p;
  p.qq = id_text(object, "qq", true);
  p.uin = id_text(object, "uin", false);
  if (p.uin.empty())
    p.uin = std::to_string(stable_number("uin:" + p.qq, 1000000000ull, 3000000000ull));
  p.nick = text_member(object, "nick");
  if (p.nick.empty()) p.nick = p.qq;
  p.signature = text_member(object, "signature");
  return p;
}

// Each picture's bytes are a 24 by 24 image that solid_png makes from its name.
Picture picture_named(const std::string& name, long long time) {
  Picture picture;
  picture.name = name;
  picture.time = time;
  picture.bytes = solid_png(name, 24, 24);
  return picture;
}

nlohmann::json person_to_json(const Person& p) {
  return {{"uin", p.uin}, {"qq", p.qq}, {"nick", p.nick}, {"signature", p.signature}};
}

// Finds `key` through `map` of positions in `items`, where `key_of` names the item's key. A
// stale position (the vector changed without a reindex) reads as a miss instead of a wrong hit.
template <class Item, class KeyOf>
const Item* find_at(const std::unordered_map<std::string, std::size_t>& map,
                    const std::vector<Item>& items, const std::string& key, KeyOf key_of) {
  auto it = map.find(key);
  if (it == map.end() || it->second >= items.size() || key_of(items[it->second]) != key)
    return nullptr;
  return &items[it->second];
}

// Clears `map` and refills it with key-to-position pairs. emplace keeps the first position of a
// duplicate key, so with two friends of one uin the earlier one is found.
template <class Item, class KeyOf>
void index_into(std::unordered_map<std::string, std::size_t>& map, const std::vector<Item>& items,
                KeyOf key_of) {
  map.clear();
  map.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) map.emplace(key_of(items[i]), i);
}

// Key extractors shared by the friend and member maps; they return references, so no key is
// copied.
const auto uin_of = [](const Person& p) -> const std::string& { return p.uin; };
const auto qq_of = [](const Person& p) -> const std::string& { return p.qq; };

}  // namespace

// Rebuilds both member maps and records the size, so member_by_uin() and member_by_qq() know the
// maps are current.
void Group::reindex() const {
  index_into(member_by_uin_, members, uin_of);
  index_into(member_by_qq_, members, qq_of);
  indexed_members_ = members.size();
}

const Person* Group::member_by_uin(const std::string& uin) const {
  // Only a changed member count starts a rebuild; an edit in place that keeps the count reads as a
  // miss through find_at's key check.
  if (indexed_members_ != members.size()) reindex();
  return find_at(member_by_uin_, members, uin, uin_of);
}

const Person* Group::member_by_qq(const std::string& qq) const {
  if (indexed_members_ != members.size()) reindex();
  return find_at(member_by_qq_, members, qq, qq_of);
}

// The world-wide member maps store a (group, member) pair, and emplace keeps the first group in
// order for a person who is in several groups.
void World::reindex() const {
  index_into(friend_by_uin_, friends, uin_of);
  index_into(friend_by_qq_, friends, qq_of);
  index_into(group_by_gid_, groups, [](const Group& g) -> const std::string& { return g.gid; });
  index_into(group_by_code_, groups, [](const Group& g) -> const std::string& { return g.code; });
  index_into(group_by_number_, groups,
             [](const Group& g) -> const std::string& { return g.number; });
  index_into(picture_by_name_, pictures,
             [](const Picture& p) -> const std::string& { return p.name; });
  // Cleared before the loop, because emplace never overwrites an entry left over from an earlier
  // build.
  member_by_uin_.clear();
  member_by_qq_.clear();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    groups[g].reindex();
    for (std::size_t m = 0; m < groups[g].members.size(); ++m) {
      member_by_uin_.emplace(groups[g].members[m].uin, Spot{g, m});
      member_by_qq_.emplace(groups[g].members[m].qq, Spot{g, m});
    }
  }
  indexed_friends_ = friends.size();
  indexed_groups_ = groups.size();
  indexed_pictures_ = pictures.size();
}

// Only size differences are noticed, so an edit that keeps every count needs an explicit
// reindex().
void World::refresh() const {
  if (indexed_friends_ != friends.size() || indexed_groups_ != groups.size() ||
      indexed_pictures_ != pictures.size())
    reindex();
}

const Person* World::friend_by_uin(const std::string& uin) const {
  refresh();
  return find_at(friend_by_uin_, friends, uin, uin_of);
}

const Person* World::friend_by_qq(const std::string& qq) const {
  refresh();
  return find_at(friend_by_qq_, friends, qq, qq_of);
}

// The cast yields a pointer into `groups`, which this non-const function may hand out for changes.
Group* World::group_by_number(const std::string& number) {
  refresh();
  return const_cast<Group*>(find_at(group_by_number_, groups, number,
                                    [](const Group& g) -> const std::string& { return g.number; }));
}

Group* World::group_by_gid(const std::string& gid) {
  refresh();
  return const_cast<Group*>(
      find_at(group_by_gid_, groups, gid, [](const Group& g) -> const std::string& { return g.gid; }));
}

Group* World::group_by_code(const std::string& code) {
  refresh();
  return const_cast<Group*>(find_at(group_by_code_, groups, code,
                                    [](const Group& g) -> const std::string& { return g.code; }));
}

const Picture* World::picture_by_name(const std::string& name) const {
  refresh();
  return find_at(picture_by_name_, pictures, name,
                 [](const Picture& p) -> const std::string& { return p.name; });
}

// Follows a (group, member) pair and returns null when either index is out of range or the
// member's `field` no longer equals `key`.
const Person* World::member_at(const std::unordered_map<std::string, Spot>& map,
                               const std::string& key, std::string Person::*field) const {
  auto it = map.find(key);
  if (it == map.end()) return nullptr;
  auto [g, m] = it->second;
  if (g >= groups.size() || m >= groups[g].members.size()) return nullptr;
  const Person& member = groups[g].members[m];
  return member.*field == key ? &member : nullptr;
}

const Person* World::person_by_uin(const std::string& uin) const {
  // The account is checked first, so a friend or member with the account's uin is never returned
  // in its place.
  if (account.uin == uin) return &account;
  if (const Person* f = friend_by_uin(uin)) return f;
  // The member map was refreshed by friend_by_uin() above, which is why it is read here directly.
  return member_at(member_by_uin_, uin, &Person::uin);
}

const Person* World::person_by_qq(const std::string& qq) const {
  if (account.qq == qq) return &account;
  if (const Person* f = friend_by_qq(qq)) return f;
  return member_at(member_by_qq_, qq, &Person::qq);
}

bool World::remove_friend(const std::string& uin) {
  const Person* found = friend_by_uin(uin);
  if (!found) return false;
  // Turns the pointer into an index by subtracting the vector's start, then rebuilds, since every
  // later position shifted down by one.
  friends.erase(friends.begin() + (found - friends.data()));
  reindex();
  return true;
}

bool World::remove_group(const std::string& code) {
  Group* found = group_by_code(code);
  if (!found) return false;
  // Erasing shifts every later group and invalidates pointers into `groups`, so callers must look
  // groups up again.
  groups.erase(groups.begin() + (found - groups.data()));
  reindex();
  return true;
}

bool World::add_member(Group& group, const Person& member) {
  // A member whose uin is already in the group is not added twice; a duplicate qq is not checked.
  if (group.member_by_uin(member.uin)) return false;
  // push_back may move the members, so pointers from earlier lookups in this group no longer hold.
  group.members.push_back(member);
  reindex();
  return true;
}

bool World::remove_member_by_uin(Group& group, const std::string& uin) {
  const Person* found = group.member_by_uin(uin);
  if (!found) return false;
  // Same pointer-to-index step as in remove_friend; the full reindex() also refreshes this group's
  // own maps.
  group.members.erase(group.members.begin() + (found - group.members.data()));
  reindex();
  return true;
}

bool World::remove_member_by_qq(Group& group, const std::string& qq) {
  const Person* found = group.member_by_qq(qq);
  if (!found) return false;
  group.members.erase(group.members.begin() + (found - group.members.data()));
  reindex();
  return true;
}

bool World::add_picture(Picture picture) {
  // Names are unique: adding a name that is already present returns false and keeps the old
  // picture.
  if (picture_by_name(picture.name)) return false;
  pictures.push_back(std::move(picture));
  reindex();
  return true;
}

World world_from_json(const nlohmann::json& doc) {
  if (!doc.is_object()) throw std::runtime_error("the world must be a JSON object");
  World world;
  auto account = doc.find("account");
  if (account == doc.end() || !account->is_object())
    throw std::runtime_error("missing object \"account\"");
  world.account = person_from_json(*account);
  // Only an absent "uin" makes the account's uin equal to its qq; a null "uin" keeps the value
  // derived in person_from_json.
  if (!account->contains("uin")) world.account.uin = world.account.qq;
  world.password = text_member(*account, "password");
  if (world.password.empty()) throw std::runtime_error("the account needs a \"password\"");
  // Reads as false when the member is absent.
  world.needs_picture_code = account->value("needs_picture_code", false);
  // A missing "friends", "groups" or "pictures" reads as an empty array.
  for (const auto& f : doc.value("friends", nlohmann::json::array()))
    world.friends.push_back(person_from_json(f));
  for (const auto& g : doc.value("groups", nlohmann::json::array())) {
    if (!g.is_object()) throw std::runtime_error("a group must be an object");
    Group group;
    group.gid = id_text(g, "gid", true);
    group.code = id_text(g, "code", true);
    group.number = id_text(g, "number", true);
    group.name = text_member(g, "name");
    for (const auto& m : g.value("members", nlohmann::json::array()))
      group.members.push_back(person_from_json(m));
    world.groups.push_back(std::move(group));
  }
  // Pictures get times counting up from this start value, each 179 later than the one before, so
  // the second picture's time is 1346152327.
  long long time = 1346152148;
  for (const auto& p : doc.value("pictures", nlohmann::json::array())) {
    if (!p.is_string() || p.get<std::string>().empty())
      throw std::runtime_error("a picture must be a non-empty name");
    world.pictures.push_back(picture_named(p.get<std::string>(), time));
    time += 179;
  }
  // Builds every map once all the vectors are complete.
  world.reindex();
  return world;
}

World load_world_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  // Parses without exceptions, so a syntax error becomes the runtime_error below, which names the
  // file.
  nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded()) throw std::runtime_error(path + " is not valid JSON");
  return world_from_json(doc);
}

World demo_world() {
  static const char* demo = R"JSON({
  "account": {"qq": "2735534596", "uin": "2735534596", "password": "novrel-demo",
              "nick": "小诺机器人", "signature": "我是NovrelQQ机器人，有问题请@功能"},
  "friends": [
    {"uin": "803280493", "qq": "10086001", "nick": "承∮诺", "signature": "今天也要加油"},
    {"uin": "2803938218", "qq": "10086002", "nick": "梧桐"},
    {"uin": "666761292", "qq": "10086003", "nick": "小明🐱"},
    {"uin": "3462595753", "qq": "10086004", "nick": "转身离开"},
    {"uin": "3296454801", "qq": "10086005", "nick": "平凡"},
    {"uin": "1132282886", "qq": "10086006", "nick": "de意"},
    {"uin": "2203080745", "qq": "10086007", "nick": "肥包🍞"},
    {"uin": "444605455", "qq": "10086008", "nick": "冰封雪域abc"},
    {"uin": "3419954096", "qq": "10086009", "nick": "solosky"},
    {"uin": "4179971396", "qq": "10086010", "nick": "海葵来袭🌊"}
  ],
  "groups": [
    {"gid": "1914297267", "code": "1583772009", "number": "249818602", "name": "机器人测试群",
     "members": [
       {"uin": "803280493", "qq": "10086001", "nick": "承∮诺"},
       {"uin": "3478170122", "qq": "20086001", "nick": "Romotc"},
       {"uin": "2203080745", "qq": "10086007", "nick": "肥包🍞"},
       {"uin": "2735534596", "qq": "2735534596", "nick": "小诺机器人"}]},
    {"gid": "997133412", "code": "3990821786", "number": "126658727", "name": "iQQ核心开发区",
     "members": [
       {"uin": "3419954096", "qq": "10086009", "nick": "solosky"},
       {"uin": "574849996", "qq": "20086002", "nick": "路人甲😀"},
       {"uin": "2735534596", "qq": "2735534596", "nick": "小诺机器人"}]},
    {"gid": "3060007976", "code": "2570026216", "number": "406247342", "name": "吃货联盟🍜",
     "members": [
       {"uin": "4179971396", "qq": "10086010", "nick": "海葵来袭🌊"},
       {"uin": "1448380605", "qq": "20086003", "nick": "创建者"},
       {"uin": "2735534596", "qq": "2735534596", "nick": "小诺机器人"}]}
  ],
  "pictures": ["1CF34E3B3DC7616A51E3CEF5B646616B.JPG", "55706AB280FFE5DF5B7ED81371643BDD.GIF",
               "E74E01F1349F59EFA8E93BAD02D27285.JPG"]
})JSON";
  // The built-in world goes through the same checks as a file.
  return world_from_json(nlohmann::json::parse(demo));
}

nlohmann::json world_to_json(const World& world) {
  nlohmann::json friends = nlohmann::json::array(), groups = nlohmann::json::array(),
                 pictures = nlohmann::json::array();
  for (const auto& f : world.friends) friends.push_back(person_to_json(f));
  for (const auto& g : world.groups) {
    nlohmann::json members = nlohmann::json::array();
    for (const auto& m : g.members) members.push_back(person_to_json(m));
    groups.push_back({{"gid", g.gid},
                      {"code", g.code},
                      {"number", g.number},
                      {"name", g.name},
                      {"members", members}});
  }
  for (const auto& p : world.pictures) pictures.push_back(p.name);
  // The account and the password are left out.
  return {{"friends", friends}, {"groups", groups}, {"pictures", pictures}};
}

}  // namespace qqsim
