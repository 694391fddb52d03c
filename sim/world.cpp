#include "world.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sim_util.h"

namespace qqsim {
namespace {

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

std::string text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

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

}  // namespace

const Person* World::friend_by_uin(const std::string& uin) const {
  for (const auto& f : friends)
    if (f.uin == uin) return &f;
  return nullptr;
}

const Person* World::friend_by_qq(const std::string& qq) const {
  for (const auto& f : friends)
    if (f.qq == qq) return &f;
  return nullptr;
}

Group* World::group_by_number(const std::string& number) {
  for (auto& g : groups)
    if (g.number == number) return &g;
  return nullptr;
}

Group* World::group_by_gid(const std::string& gid) {
  for (auto& g : groups)
    if (g.gid == gid) return &g;
  return nullptr;
}

Group* World::group_by_code(const std::string& code) {
  for (auto& g : groups)
    if (g.code == code) return &g;
  return nullptr;
}

const Person* World::person_by_uin(const std::string& uin) const {
  if (account.uin == uin) return &account;
  if (const Person* f = friend_by_uin(uin)) return f;
  for (const auto& g : groups)
    for (const auto& m : g.members)
      if (m.uin == uin) return &m;
  return nullptr;
}

const Person* World::person_by_qq(const std::string& qq) const {
  if (account.qq == qq) return &account;
  if (const Person* f = friend_by_qq(qq)) return f;
  for (const auto& g : groups)
    for (const auto& m : g.members)
      if (m.qq == qq) return &m;
  return nullptr;
}

World world_from_json(const nlohmann::json& doc) {
  if (!doc.is_object()) throw std::runtime_error("the world must be a JSON object");
  World world;
  auto account = doc.find("account");
  if (account == doc.end() || !account->is_object())
    throw std::runtime_error("missing object \"account\"");
  world.account = person_from_json(*account);
  if (!account->contains("uin")) world.account.uin = world.account.qq;
  world.password = text_member(*account, "password");
  if (world.password.empty()) throw std::runtime_error("the account needs a \"password\"");
  world.needs_picture_code = account->value("needs_picture_code", false);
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
  long long time = 1346152148;
  for (const auto& p : doc.value("pictures", nlohmann::json::array())) {
    if (!p.is_string() || p.get<std::string>().empty())
      throw std::runtime_error("a picture must be a non-empty name");
    world.pictures.push_back(picture_named(p.get<std::string>(), time));
    time += 179;
  }
  return world;
}

World load_world_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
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
  return {{"friends", friends}, {"groups", groups}, {"pictures", pictures}};
}

}  // namespace qqsim
