/*
 * Reads and writes the settings file through SimpleIni, driven by one table that gives each key's
 * section, key name, default and the form member it fills. The table's UTF-8 texts are converted
 * to GBK once, and both reading and writing walk that converted list in table order, so a row
 * added to kKeys takes part in both directions. Reading stores each value in the form according to
 * its kind; writing renders each field back as a single line.
 */
#include "core/settings/settings_file.h"

#define SI_IMPLEMENTATION
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <vector>

#include "core/text/charset.h"
#include "core/text/numbers.h"

namespace novrel {
namespace {

enum class ValueKind { kText, kBoolean, kSizeIndex };

struct KeyDefinition {
  const char* section;  // UTF-8 in the table, GBK in the file
  const char* key;
  // Only the presence of the pointer decides whether a default exists, so "" is a real default.
  const char* default_value;  // nullptr: the field's current text
  ValueKind kind;
  // Set for text keys only, while flag is set for boolean keys only; the size key uses neither and
  // fills font_size_index.
  std::string SettingsForm::*text;
  bool SettingsForm::*flag;
};

// Sizes 8 through 22, stored as indexes 0 through 14.
constexpr int kSizeCount = 15;

// Keys of one section must stay next to each other, because format_settings_text writes a new
// section header whenever the section changes.
const KeyDefinition kKeys[] = {
    {"号码设置", "不回复的号码", nullptr, ValueKind::kText, &SettingsForm::blacklist, nullptr},
    {"机器人设置", "机器人姓名", "NovrelQQ机器人", ValueKind::kText, &SettingsForm::robot_name,
     nullptr},
    {"机器人设置", "学习模式", "真", ValueKind::kBoolean, nullptr, &SettingsForm::allow_learning},
    {"机器人设置", "群员提示", "真", ValueKind::kBoolean, nullptr, &SettingsForm::member_notice},
    {"发言设置", "字号", "2", ValueKind::kSizeIndex, nullptr, nullptr},
    {"发言设置", "是否随机颜色", "真", ValueKind::kBoolean, nullptr, &SettingsForm::random_colour},
    {"发言设置", "颜色", "000000", ValueKind::kText, &SettingsForm::colour, nullptr},
    {"发言设置", "粗体", "假", ValueKind::kBoolean, nullptr, &SettingsForm::bold},
    {"发言设置", "斜体", "假", ValueKind::kBoolean, nullptr, &SettingsForm::italic},
    {"发言设置", "下划线", "假", ValueKind::kBoolean, nullptr, &SettingsForm::underline},
    {"回复设置", "回复几率", "100", ValueKind::kText, &SettingsForm::reply_probability, nullptr},
    {"回复设置", "默认回复", "", ValueKind::kText, &SettingsForm::default_reply, nullptr},
    {"回复设置", "震动回复", "", ValueKind::kText, &SettingsForm::shake_reply, nullptr},
    {"群管系统", "启用", "假", ValueKind::kBoolean, nullptr, &SettingsForm::group_admin},
    {"群管系统", "自动同意", "假", ValueKind::kBoolean, nullptr, &SettingsForm::auto_agree},
};

// The table with its texts in GBK, converted once.
struct StoredKey {
  std::string section;
  std::string key;
  std::string default_value;
  const KeyDefinition* definition;
};

const std::vector<StoredKey>& stored_keys() {
  // Built on first use. A function-local static is initialised once, even with concurrent callers,
  // and definition points into kKeys, which lasts for the whole program.
  static const std::vector<StoredKey> keys = [] {
    std::vector<StoredKey> out;
    for (const KeyDefinition& definition : kKeys) {
      out.push_back(
          {utf8_to_gbk(definition.section), utf8_to_gbk(definition.key),
           definition.default_value ? utf8_to_gbk(definition.default_value) : std::string(),
           &definition});
    }
    return out;
  }();
  return keys;
}

const std::string& gbk_true() {
  static const std::string text = utf8_to_gbk("真");
  return text;
}

const std::string& gbk_false() {
  static const std::string text = utf8_to_gbk("假");
  return text;
}

// The value of the first occurrence of the key in file order, or nullptr.
const char* first_value(const CSimpleIniA& ini, const std::string& section,
                        const std::string& key) {
  CSimpleIniA::TNamesDepend values;
  // Multi-key mode keeps every repeated key; the entry with the lowest load order is the one
  // earliest in the file.
  if (!ini.GetAllValues(section.c_str(), key.c_str(), values) || values.empty()) return nullptr;
  const CSimpleIniA::Entry* first = &values.front();
  for (const CSimpleIniA::Entry& entry : values) {
    if (entry.nOrder < first->nOrder) first = &entry;
  }
  return first->pItem;
}

int size_index_from(std::string_view value) {
  const long long index = leading_integer(value);
  // A negative or out-of-range index gives -1, so "14" is the last size and "15" means no size is
  // chosen.
  return index >= 0 && index < kSizeCount ? static_cast<int>(index) : -1;
}

std::string one_line(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // A CR and an LF each become a space, so "a\r\nb" is written as "a  b".
  for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  return out;
}

std::string stored_value(const StoredKey& key, const SettingsForm& form) {
  switch (key.definition->kind) {
    case ValueKind::kBoolean:
      return form.*(key.definition->flag) ? gbk_true() : gbk_false();
    case ValueKind::kSizeIndex:
      // An out-of-range index is stored as -1, which reads back as no size chosen.
      return std::to_string(form.font_size_index >= 0 && form.font_size_index < kSizeCount
                                ? form.font_size_index
                                : -1);
    case ValueKind::kText:
      break;
  }
  const std::string& text = form.*(key.definition->text);
  // The blacklist first has its "\r\n" turned into "," as on focus loss, so "1\r\n2" is stored as
  // "1,2"; any lone CR or LF left over becomes a space.
  if (key.definition->text == &SettingsForm::blacklist) {
    return one_line(blacklist_after_focus_lost(text));
  }
  return one_line(text);
}

}  // namespace

void read_settings_text(std::string_view text, SettingsForm& form) {
  CSimpleIniA ini(/*a_bIsUtf8=*/false, /*a_bMultiKey=*/true, /*a_bMultiLine=*/false);
  // A text that cannot be parsed is treated as empty, so every key falls back to its default.
  if (ini.LoadData(text.data(), text.size()) < 0) ini.Reset();
  for (const StoredKey& key : stored_keys()) {
    const char* found = first_value(ini, key.section, key.key);
    std::string value;
    if (found) {
      value = found;
    } else if (key.definition->default_value) {
      value = key.default_value;
    } else {
      // Only the blacklist has no default, so it keeps what the form held, for example the prompt
      // text set by initial().
      value = form.*(key.definition->text);
    }
    switch (key.definition->kind) {
      case ValueKind::kBoolean:
        // Any value other than exactly "真", including "假", "1" or "true", turns the switch off.
        form.*(key.definition->flag) = value == gbk_true();
        break;
      case ValueKind::kSizeIndex:
        form.font_size_index = size_index_from(value);
        break;
      case ValueKind::kText:
        form.*(key.definition->text) = std::move(value);
        break;
    }
  }
}

std::string format_settings_text(const SettingsForm& form) {
  std::string out;
  const std::string* section = nullptr;
  for (const StoredKey& key : stored_keys()) {
    // Section texts are compared, not pointers, so a header is written once for each run of equal
    // sections.
    if (!section || *section != key.section) {
      section = &key.section;
      out.append("[").append(key.section).append("]\r\n");
    }
    out.append(key.key).append("=").append(stored_value(key, form)).append("\r\n");
  }
  return out;
}

}  // namespace novrel
