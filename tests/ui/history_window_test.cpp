#include "ui/history_window.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/history/history_format.h"
#include "core/history/history_store.h"
#include "ui/desktop_test_support.h"
#include "ui/settings_test_support.h"

namespace novrel::ui::test {
namespace {

constexpr int kTextColumn = 6;

StoredHistoryRow row(std::uint64_t id, const char* time, const char* direction, const char* text,
                     std::uint64_t answers = 0, const char* contact = "10001",
                     const char* group = "") {
  StoredHistoryRow row;
  row.id = id;
  row.time_ms = *parse_history_date(time) + static_cast<std::int64_t>(id);
  row.network = "webqq";
  row.direction = direction;
  row.category = *group ? "Q群" : "好友";
  row.contact = contact;
  row.nick = "昵称";
  row.group_number = group;
  row.text = text;
  row.answers = answers;
  return row;
}

class HistoryWindowTest : public ::testing::Test {
 protected:
  void store(const std::vector<StoredHistoryRow>& rows) {
    std::filesystem::create_directories(file_.parent_path());
    std::string error;
    HistoryFault fault;
    auto writer = HistoryStore::open(file_, error, fault);
    ASSERT_TRUE(writer) << error;
    ASSERT_EQ(writer->insert(rows, error), HistoryFault::kNone) << error;
  }
  void wait_idle() { WAIT_TRUE(!window_.busy()); }
  void search() {
    window_.search();
    wait_idle();
  }
  void set(const char* control, const char* utf8_text) {
    child<QLineEdit>(&window_, control)->setText(q(utf8_text));
  }
  void set_direction(const char* label) {
    auto* box = child<QComboBox>(&window_, "方向");
    box->setCurrentIndex(box->findText(q(label)));
  }
  // The list as shown: a row's text, an answer under its message as "> " and its text.
  std::vector<std::string> shown() {
    std::vector<std::string> lines;
    QStandardItemModel& model = window_.model();
    for (int top = 0; top < model.rowCount(); ++top) {
      lines.push_back(model.index(top, kTextColumn).data().toString().toStdString());
      const QModelIndex parent = model.index(top, 0);
      for (int below = 0; below < model.rowCount(parent); ++below) {
        lines.push_back("> " +
                        model.index(below, kTextColumn, parent).data().toString().toStdString());
      }
      EXPECT_TRUE(model.rowCount(parent) == 0 || window_.list().isExpanded(parent)) << top;
    }
    return lines;
  }

  TempFolder folder_;
  std::filesystem::path file_ = folder_.root() / "data" / "history.sqlite";
  ScriptedPrompt prompt_;
  HistoryWindow window_{file_, folder_.root(), prompt_};
};

// Each filter and the search (through the index and without it) find the right rows, newest
// first, an answer under the message it answered when both are found, and alone when only
// the answer is.
TEST_F(HistoryWindowTest, FiltersAndSearchFindTheRightRowsWithAnswersUnderTheirMessages) {
  store({
      row(1, "2026-03-05 10:00", "in", "今天天气不错"),
      row(2, "2026-03-05 10:00", "answer", "是啊天气很好", 1),
      row(3, "2026-03-05 11:00", "in", "群里说你好", 0, "10002", "9000"),
      row(4, "2026-03-05 12:00", "in", "插在中间的一句", 0, "10003"),
      row(5, "2026-03-05 12:00", "answer", "你好呀", 3, "10002", "9000"),
      row(6, "2026-03-05 13:00", "operator", "操作员的话"),
      row(7, "2026-03-05 14:00", "event", "加群请求", 0, "30004", "9000"),
      row(8, "2026-03-05 23:59", "error", "会话丢失", 0, ""),
      row(9, "2026-03-06 09:00", "in", "hi there", 0, "10003"),
      row(10, "2026-03-06 09:00", "answer", "每日公告"),
  });
  struct Case {
    const char* name;
    const char* search;
    const char* contact;
    const char* group;
    const char* direction;
    const char* since;
    const char* until;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"everything",
       "",
       "",
       "",
       "全部",
       "",
       "",
       {"每日公告", "hi there", "会话丢失", "加群请求", "操作员的话", "插在中间的一句",
        "群里说你好", "> 你好呀", "今天天气不错", "> 是啊天气很好"}},
      {"two characters, both found",
       "天气",
       "",
       "",
       "全部",
       "",
       "",
       {"今天天气不错", "> 是啊天气很好"}},
      {"indexed, the message found",
       "天气不错",
       "",
       "",
       "全部",
       "",
       "",
       {"今天天气不错", "> 是啊天气很好"}},
      {"indexed, only the answer found", "天气很好", "", "", "全部", "", "", {"是啊天气很好"}},
      {"letters in either case", "HI T", "", "", "全部", "", "", {"hi there"}},
      {"nothing found", "没有这句话", "", "", "全部", "", "", {}},
      {"contact", "", "10002", "", "全部", "", "", {"群里说你好", "> 你好呀"}},
      {"group", "", "", "9000", "全部", "", "", {"加群请求", "群里说你好", "> 你好呀"}},
      {"received",
       "",
       "",
       "",
       "收到",
       "",
       "",
       {"hi there", "插在中间的一句", "群里说你好", "> 你好呀", "今天天气不错", "> 是啊天气很好"}},
      {"answers alone", "", "", "", "回复", "", "", {"每日公告", "你好呀", "是啊天气很好"}},
      {"operator", "", "", "", "操作员发送", "", "", {"操作员的话"}},
      {"group events", "", "", "", "群事件", "", "", {"加群请求"}},
      {"errors", "", "", "", "错误", "", "", {"会话丢失"}},
      {"from a day", "", "", "", "全部", "2026-03-06", "", {"每日公告", "hi there"}},
      {"to a day, the whole day",
       "",
       "",
       "",
       "收到",
       "",
       "2026-03-05",
       {"插在中间的一句", "群里说你好", "> 你好呀", "今天天气不错", "> 是啊天气很好"}},
      {"between times",
       "",
       "",
       "",
       "全部",
       "2026-03-05 11:30",
       "2026-03-05 13:30",
       {"操作员的话", "你好呀", "插在中间的一句"}},
  };
  for (const Case& c : cases) {
    set("搜索框", c.search);
    set("联系人号码", c.contact);
    set("群号码", c.group);
    set_direction(c.direction);
    set("开始日期", c.since);
    set("结束日期", c.until);
    search();
    EXPECT_EQ(shown(), c.expected) << c.name;
    EXPECT_EQ(window_.status_text().contains(q("没有找到")), c.expected.empty()) << c.name;
  }

  // A date the window cannot read leaves the list as it was and says how to write one.
  set("开始日期", "2026-13-01");
  search();
  EXPECT_TRUE(window_.status_text().contains(q("YYYY-MM-DD")))
      << window_.status_text().toStdString();
}

// Paging through more rows than a page shows every row once, newest message first, each
// answer under its message even when the answer lies on an earlier page than the message.
TEST_F(HistoryWindowTest, PagingShowsEveryRowOnceInOrder) {
  std::vector<StoredHistoryRow> rows;
  std::map<std::uint64_t, std::vector<std::uint64_t>> answers;
  std::vector<std::uint64_t> messages;
  for (std::uint64_t id = 1; id <= 57; ++id) {
    // Every fourth row answers the row three before it, with other rows in between.
    const std::uint64_t question = id % 4 == 0 ? id - 3 : 0;
    rows.push_back(row(id, "2026-03-05 10:00", question ? "answer" : "in",
                       ("第" + std::to_string(id) + "条").c_str(), question));
    if (question) {
      answers[question].push_back(id);
    } else {
      messages.insert(messages.begin(), id);
    }
  }
  store(rows);
  std::vector<std::string> expected;
  for (std::uint64_t id : messages) {
    expected.push_back("第" + std::to_string(id) + "条");
    for (std::uint64_t answer : answers[id])
      expected.push_back("> 第" + std::to_string(answer) + "条");
  }

  window_.set_page_size(5);
  search();
  int pages = 1;
  auto* more = child<QPushButton>(&window_, "加载更多");
  while (window_.has_more()) {
    ASSERT_TRUE(more->isEnabled());
    QTest::mouseClick(more, Qt::LeftButton);
    wait_idle();
    ASSERT_LT(++pages, 100);
  }
  EXPECT_FALSE(more->isEnabled());
  EXPECT_EQ(pages, static_cast<int>((messages.size() + 4) / 5));
  EXPECT_EQ(shown(), expected);
  EXPECT_EQ(window_.status_text(), q("共 57 条"));

  // A new search starts again from the newest.
  search();
  EXPECT_EQ(window_.model().rowCount(), 5);
}

// Scrolling the shown window to the end of its list brings the next page; the first page came
// by itself when the window was shown.
TEST_F(HistoryWindowTest, ScrollingToTheEndLoadsTheNextPage) {
  std::vector<StoredHistoryRow> rows;
  for (std::uint64_t id = 1; id <= 100; ++id) {
    rows.push_back(row(id, "2026-03-05 10:00", "in", ("第" + std::to_string(id) + "条").c_str()));
  }
  store(rows);
  window_.set_page_size(40);
  window_.show();
  wait_idle();
  ASSERT_EQ(window_.model().rowCount(), 40);
  QScrollBar* bar = window_.list().verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the page fits the list; nothing to scroll";
  bar->setValue(bar->maximum());
  WAIT_EQ(window_.model().rowCount(), 80);
  wait_idle();
  bar->setValue(bar->maximum());
  WAIT_EQ(window_.model().rowCount(), 100);
  EXPECT_FALSE(window_.has_more());
  window_.hide();
}

// Reads RFC 4180 CSV: records of fields, quoted fields may hold commas, quotes and line breaks.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& field = records.back().back();
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      records.emplace_back(1);
    } else {
      field += c;
    }
  }
  if (records.back().size() == 1 && records.back()[0].empty()) records.pop_back();
  return records;
}

// The export holds every row of the search (not only the pages shown), in the list's order,
// as UTF-8 with a byte order mark; awkward texts come back from a CSV reader unchanged.
TEST_F(HistoryWindowTest, CsvExportRoundTripsAwkwardTexts) {
  const std::vector<std::string> texts = {
      "他说\"你好\", 然后走了",
      "第一行\r\n第二行\n第三行",
      "表情😀🎉 and ,,,",
      "=SUM(A1:A2)",
      "普通的一句",
  };
  std::vector<StoredHistoryRow> rows;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    rows.push_back(row(i + 1, "2026-03-05 10:00", "in", texts[i].c_str()));
  }
  rows.push_back(row(6, "2026-03-05 10:01", "answer", "回答\"第一句\"", 1, "10001"));
  rows.push_back(row(7, "2026-03-05 10:02", "in", "不在结果里", 0, "10009"));
  store(rows);

  set("联系人号码", "10001");
  window_.set_page_size(2);
  search();
  QTest::mouseClick(child<QPushButton>(&window_, "导出CSV"), Qt::LeftButton);
  wait_idle();
  ASSERT_EQ(prompt_.messages().size(), 1u);
  const std::string prefix = "导出完毕，文件名为\r\n";
  ASSERT_EQ(prompt_.messages()[0].rfind(prefix, 0), 0u) << prompt_.messages()[0];
  const std::string name = prompt_.messages()[0].substr(prefix.size());
  EXPECT_TRUE(name.ends_with(".csv")) << name;
  const std::string csv = read_bytes(folder_.root() / name);
  ASSERT_TRUE(csv.starts_with("\xEF\xBB\xBF")) << "no byte order mark";

  const auto records = parse_csv(csv.substr(3));
  ASSERT_EQ(records.size(), 7u);
  const std::vector<std::string>& header = records[0];
  const auto column = [&](const char* name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  ASSERT_LT(column("text"), header.size());
  // Newest first, the answer right under the message it answers.
  const std::vector<std::string> expected = {"普通的一句", "'=SUM(A1:A2)", texts[2],
                                             texts[1],     texts[0],       "回答\"第一句\""};
  std::vector<std::string> exported;
  for (std::size_t i = 1; i < records.size(); ++i) {
    ASSERT_EQ(records[i].size(), header.size()) << i;
    exported.push_back(records[i][column("text")]);
  }
  EXPECT_EQ(exported, expected);
  EXPECT_EQ(records[6][column("answers")], "1");
  EXPECT_EQ(records[5][column("id")], "1");
}

// A missing or damaged history file is said plainly in the window, and an export fails with
// the usual notice; once a good file is there, the next search finds its rows.
TEST_F(HistoryWindowTest, MissingOrDamagedFileIsReportedNotFatal) {
  search();
  EXPECT_TRUE(window_.status_text().contains(q("不存在"))) << window_.status_text().toStdString();
  EXPECT_EQ(window_.model().rowCount(), 0);

  std::filesystem::create_directories(file_.parent_path());
  write_bytes(file_, std::string(8192, 'x'));
  search();
  EXPECT_TRUE(window_.status_text().contains(q("无法读取"))) << window_.status_text().toStdString();
  window_.export_csv();
  wait_idle();
  EXPECT_EQ(prompt_.messages(), std::vector<std::string>{"导出失败"});

  std::filesystem::remove(file_);
  store({row(1, "2026-03-05 10:00", "in", "终于有了")});
  search();
  EXPECT_EQ(shown(), std::vector<std::string>{"终于有了"});
}

}  // namespace
}  // namespace novrel::ui::test
