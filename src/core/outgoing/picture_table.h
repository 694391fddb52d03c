// The account's custom pictures as the send workers see them: send codes "[pic1]", "[pic2]",
// ... paired with the picture names on the server. The table is replaced whole at every
// list load; a reader always gets one complete table, old or new.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/snapshot.h"

namespace novrel {

struct PictureEntry {
  std::string send_code;  // "[pic" + n + "]", n counted from 1 in list order
  std::string name;       // the picture's name on the server
};

using PictureList = std::vector<PictureEntry>;

class PictureTable {
 public:
  // Replaces the table with the given names, numbering them from 1 in this order.
  void rebuild(const std::vector<std::string>& names);
  void clear() { entries_.publish({}); }

  std::shared_ptr<const PictureList> entries() const { return entries_.get(); }

  // The picture name of the first entry whose send code equals `text` exactly.
  std::optional<std::string> picture_for(std::string_view text) const;

  static std::string send_code(std::size_t number);

 private:
  Snapshot<PictureList> entries_;
};

}  // namespace novrel
