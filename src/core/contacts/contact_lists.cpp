#include "core/contacts/contact_lists.h"

#include "core/text/search.h"
#include "core/text/json_fields.h"
#include "core/text/charset.h"
#include "core/text/numbers.h"
#include "core/web/url_codec.h"

namespace novrel {
namespace {

// The value at the start of `text` ("803280493" of "803280493}" or "803280493,\"x\":1"),
// so that a member which is not the last of its object still gives a clean identifier.
std::string leading_value(std::string_view text) {
  const std::size_t end = text.find_first_of(",}]");
  return trim_spaces(text.substr(0, end));
}

}  // namespace

std::vector<ListedFriend> read_friend_list(std::string_view reply) {
  std::vector<ListedFriend> friends;
  const std::string segment = text_between(reply, "\"info\":[", "}]");
  for (const std::string& element : split_text(segment, "},")) {
    friends.push_back(
        {leading_value(text_after(element, "\"uin\":")), json_string_decoded(element, "nick")});
  }
  return friends;
}

std::vector<ListedGroup> read_group_list(std::string_view reply) {
  std::vector<ListedGroup> groups;
  const std::string segment = text_between(reply, "\"gnamelist\":[", "}]");
  for (const std::string& element : split_text(segment, "},{")) {
    groups.push_back({json_raw_field(element, "gid"),
                      leading_value(text_after(element, "\"code\":")),
                      json_string_decoded(element, "name")});
  }
  return groups;
}

ContactLists::ContactLists(const Services& services, OutgoingQueue& queue, ContactLookup& lookups,
                           CoreObserver* observer, NumberCache* numbers)
    : services_(services),
      queue_(queue),
      lookups_(lookups),
      numbers_(numbers),
      friends_(ContactList::Friends, observer),
      groups_(ContactList::Groups, observer) {}

std::string ContactLists::post_api(std::string_view path, std::string body) {
  WebRequest request;
  request.url = services_.servers.url(ServerKind::Api, path);
  request.method = "POST";
  request.body = std::move(body);
  return convert_charset(services_.web.access(request).body, "UTF-8", "GBK");
}

void ContactLists::load_friend_list() {
  if (numbers_) numbers_->clear();
  friends_.reset({});  // items of the previous load are void from here on
  const std::string vfwebqq = url_encode(services_.session.snapshot().vfwebqq);
  const std::string reply =
      post_api("/api/get_user_friends2",
               "r=%7B%22h%22%3A%22hello%22%2C%22vfwebqq%22%3A%22" + vfwebqq + "%22%7D");
  const std::vector<ListedFriend> listed = read_friend_list(reply);
  std::vector<FriendRow> rows;
  rows.reserve(listed.size());
  for (const ListedFriend& entry : listed) rows.push_back({entry.uin, {}, {}});
  const std::uint64_t load = friends_.reset(std::move(rows));
  for (std::size_t i = 0; i < listed.size(); ++i) {
    queue_.enqueue_send(
        SendQueueItem{kFillFriendRow, std::to_string(i + 1), listed[i].uin, listed[i].nick, load});
  }
}

void ContactLists::load_group_list() {
  if (numbers_) numbers_->clear();
  groups_.reset({});
  const std::string vfwebqq = url_encode(services_.session.snapshot().vfwebqq);
  const std::string reply =
      post_api("/api/get_group_name_list_mask2", "r=%7B%22vfwebqq%22%3A%22" + vfwebqq + "%22%7D");
  const std::vector<ListedGroup> listed = read_group_list(reply);
  std::vector<GroupRow> rows;
  rows.reserve(listed.size());
  for (const ListedGroup& entry : listed) rows.push_back({entry.gid, entry.code, {}, {}});
  const std::uint64_t load = groups_.reset(std::move(rows));
  for (std::size_t i = 0; i < listed.size(); ++i) {
    queue_.enqueue_send(
        SendQueueItem{kFillGroupRow, std::to_string(i + 1), listed[i].code, listed[i].name, load});
  }
}

void ContactLists::serve_list_fill(const SendQueueItem& item) {
  const long long parsed = leading_integer(item.target);
  if (parsed < 1 || parsed > INT32_MAX) return;
  const int row = static_cast<int>(parsed);
  if (item.kind == kFillFriendRow) {
    if (friends_.generation() != item.list_load) return;
    const std::string number = lookups_.lookup_number(item.text, kLookupUser);
    friends_.change_row(item.list_load, row, [&](FriendRow& cells) {
      cells.qq = number;
      cells.nick = item.extra;
    });
  } else if (item.kind == kFillGroupRow) {
    if (groups_.generation() != item.list_load) return;
    const std::string number = lookups_.lookup_number(item.text, kLookupGroup);
    groups_.change_row(item.list_load, row, [&](GroupRow& cells) {
      cells.number = number;
      cells.name = item.extra;
    });
  }
}

}  // namespace novrel
