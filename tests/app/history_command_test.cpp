/*
 * Tests the history command: parsing its options, the text, CSV and JSON forms of one stored row,
 * and runs of run_history_command against a history file written through HistoryStore. The command
 * test first runs with no history at all and must fail with 1. It then stores three rows and
 * searches them by text and by contact.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "app/history_command.h"
#include "core/history/history_format.h"
#include "core/history/history_store.h"
#include "core/history/history_writer.h"
#include "core/runtime/app_options.h"
#include "support/temp_folder.h"

namespace novrel {
namespace {

// Unlike the options test's helper, this one passes the arguments with no program name in front.
std::optional<HistoryOptions> parse(std::vector<const char*> args, std::string& error) {
  return parse_history_options(static_cast<int>(args.size()), args.data(), error);
}

TEST(HistoryOptions, AcceptedAndRefusedCommandLines) {
  std::string error;
  auto options = parse({"--workdir", "/w", "--search", "天气", "--contact=10001", "--group",
                        "9000", "--since", "2026-03-05 08:04", "--limit", "7", "--json"},
                       error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->workdir, "/w");
  EXPECT_EQ(options->search, "天气");
  EXPECT_EQ(options->contact, "10001");
  EXPECT_EQ(options->group, "9000");
  // --since takes a date without seconds, read as the zero second of that minute.
  EXPECT_EQ(options->since_ms, parse_history_date("2026-03-05 08:04:00"));
  EXPECT_EQ(options->limit, 7);
  EXPECT_TRUE(options->json);
  // With no arguments, the limit defaults to 50 and the output is text.
  options = parse({}, error);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->limit, 50);
  EXPECT_FALSE(options->json);

  // Each refused line must also leave a non-empty error. The dates cover month 13, 30 February and
  // a word, and --workdir= has an empty value.
  const std::vector<std::vector<const char*>> refused = {
      {"--contact", "abc"}, {"--limit", "0"},          {"--limit"},
      {"--since", "2026-13-01"}, {"--since", "2026-02-30"}, {"--since", "yesterday"},
      {"--workdir="},       {"--frobnicate"},           {"--json=yes"},
  };
  for (const auto& args : refused) {
    EXPECT_FALSE(parse(args, error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(HistoryFormat, OneRowIsOneLineAndOneCsvRecord) {
  StoredHistoryRow row;
  row.id = 12;
  row.time_ms = *parse_history_date("2026-03-05 08:04:09");
  row.network = "webqq";
  row.direction = "answer";
  row.category = "好友";
  row.contact = "10001";
  row.nick = "小明";
  row.answers = 11;
  // The text mixes a leading =, a comma, quotes, CRLF, a tab, a backslash and a control byte to
  // exercise each format's escaping.
  row.text = "=1+1, \"引号\"\r\n第二行\t\\\x01";

  // The text line escapes CR, LF, tab, backslash and the control byte, keeping the row on one
  // line.
  EXPECT_EQ(history_text_line(row),
            "#12 2026-03-05 08:04:09 answer 好友 10001 (小明) answers #11: =1+1, \"引号\"\\r\\n"
            "第二行\\t\\\\\\x01");
  // The CSV record quotes the text, doubles its quotes and puts ' before the leading =. It keeps
  // the raw line ends inside the quotes and ends the record with CRLF.
  EXPECT_EQ(history_csv_record(row),
            "12,2026-03-05 08:04:09,webqq,answer,好友,10001,小明,,11,\"'=1+1, \"\"引号\"\"\r\n"
            "第二行\t\\\x01\"\r\n");
  const std::string json = history_json_line(row);
  EXPECT_EQ(json.find('\n'), std::string::npos);
  EXPECT_NE(json.find("\"answers\":11"), std::string::npos);
  // An answers count of 0 is written as JSON null.
  row.answers = 0;
  EXPECT_NE(history_json_line(row).find("\"answers\":null"), std::string::npos);
}

TEST(HistoryCommand, PrintsWhatTheSearchFindsAndFailsWithoutAHistory) {
  testing::TempFolder folder;
  HistoryOptions options;
  options.workdir = folder.path();
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(run_history_command(options, out, err), 1);
  EXPECT_NE(err.str().find("no history"), std::string::npos);

  {
    std::filesystem::create_directories(folder.path() / "data");
    std::string error;
    HistoryFault fault;
    auto store = HistoryStore::open(history_file(folder.path()), error, fault);
    ASSERT_TRUE(store) << error;
    std::vector<StoredHistoryRow> rows(3);
    const char* texts[] = {"今天天气很好", "明天下雨\n带伞", "后天天气也好"};
    for (int i = 0; i < 3; ++i) {
      rows[i].id = static_cast<std::uint64_t>(i + 1);
      // The times differ by 1 ms each, which fixes the newest-first order checked below.
      rows[i].time_ms = 1'800'000'000'000 + i;
      rows[i].direction = "in";
      rows[i].contact = i == 1 ? "222" : "111";
      rows[i].text = texts[i];
    }
    ASSERT_EQ(store->insert(rows, error), HistoryFault::kNone) << error;
  }
  options.search = "天气";
  out.str("");
  EXPECT_EQ(run_history_command(options, out, err), 0);
  const std::string printed = out.str();
  // Results come newest first, and the row without the search text is left out.
  EXPECT_LT(printed.find("后天天气也好"), printed.find("今天天气很好"));  // newest first
  EXPECT_EQ(printed.find("明天"), std::string::npos);

  options.search.clear();
  options.contact = "222";
  out.str("");
  EXPECT_EQ(run_history_command(options, out, err), 0);
  // Searching by contact prints only that contact's row, with its newline escaped as \n.
  EXPECT_EQ(out.str().substr(out.str().find(": ")), ": 明天下雨\\n带伞\n");
}

}  // namespace
}  // namespace novrel
