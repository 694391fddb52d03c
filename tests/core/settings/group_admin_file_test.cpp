/*
 * Checks the group admin file format in both directions. parse_group_admin_file reads fields
 * separated by CR LF, with an empty line between records, and keeps only records of exactly three
 * fields. format_group_admin_file writes rows back the same way, with empty cells as a single
 * space and line breaks inside cells flattened. Each load case is also written back, so the two
 * functions are checked as a pair, including that separators are matched as whole GBK characters
 * rather than single bytes.
 */
#include <gtest/gtest.h>

#include "core/settings/group_admin_file.h"
#include "core/settings/settings_test_support.h"

namespace novrel {

// Lets gtest print a row readably when a comparison fails.
void PrintTo(const GroupAdminRow& row, std::ostream* out) {
  *out << "{" << row.group << "|" << row.members << "|" << row.reason << "}";
}

namespace {

using settings_testing::gbk;

struct LoadCase {
  const char* name;
  std::string file;
  GroupAdminTable rows;
  std::string saved;  // the file written back from the rows
};

TEST(GroupAdminFileTest, LoadsRecordsAndWritesThemBack) {
  // An empty field reads as a record break, so 1, empty, r becomes two one-field records and both
  // are dropped.
  const LoadCase cases[] = {
      {"empty file", "", {}, ""},
      {"three fields",
       "123\r\n456\r\n" + gbk("广告"),
       {{"123", "456", gbk("广告")}},
       "123\r\n456\r\n" + gbk("广告")},
      {"two fields give an empty reason", "123\r\n456", {{"123", "456", ""}}, "123\r\n456\r\n "},
      {"trailing record separator adds nothing",
       "1\r\n2\r\n3\r\n\r\n",
       {{"1", "2", "3"}},
       "1\r\n2\r\n3"},
      {"one and four fields are dropped",
       "solo\r\n\r\na\r\nb\r\nc\r\nd\r\n\r\ng\r\nm\r\nr",
       {{"g", "m", "r"}},
       "g\r\nm\r\nr"},
      {"records keep file order",
       "1\r\n[t*]\r\nx\r\n\r\n2\r\n[a*]\r\ny",
       {{"1", "[t*]", "x"}, {"2", "[a*]", "y"}},
       "1\r\n[t*]\r\nx\r\n\r\n2\r\n[a*]\r\ny"},
      {"a space cell stays a space", "1\r\n \r\n ", {{"1", " ", " "}}, "1\r\n \r\n "},
      {"an empty middle field reads as a record break", "1\r\n\r\nr", {}, ""},
      {"trailing field separator gives two fields", "1\r\n2\r\n", {{"1", "2", ""}}, "1\r\n2\r\n "},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const GroupAdminTable rows = parse_group_admin_file(c.file);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(format_group_admin_file(rows), c.saved);
  }
}

// Writing and then reading does not return the same rows: an empty cell comes back as a space.
TEST(GroupAdminFileTest, EmptyCellsAreWrittenAsASpaceAndReadBackAsOne) {
  const GroupAdminTable rows = {{"123", "", ""}, {"", "456", ""}};
  const std::string file = format_group_admin_file(rows);
  EXPECT_EQ(file, "123\r\n \r\n \r\n\r\n \r\n456\r\n ");
  const GroupAdminTable expected = {{"123", " ", " "}, {" ", "456", " "}};
  EXPECT_EQ(parse_group_admin_file(file), expected);
}

TEST(GroupAdminFileTest, LineBreaksInACellCannotAddRecords) {
  const GroupAdminTable rows = {{"1", "2\r\n\r\n3\r\n4\r\n5", "6"}};
  const GroupAdminTable reread = parse_group_admin_file(format_group_admin_file(rows));
  ASSERT_EQ(reread.size(), 1u);
  // Each CR LF inside a cell becomes one space, so 2, blank line, 3, 4, 5 reads as 2, two spaces,
  // then 3 4 5.
  EXPECT_EQ(reread[0].members, "2  3 4 5");
  EXPECT_EQ(reread[0].reason, "6");
}

TEST(GroupAdminFileTest, SeparatorsMatchOnlyAtCharacterBoundaries) {
  // 0x81 0x0D is not a GBK pair, but a lead byte always takes the byte after it, so the CR
  // that follows it is not the start of a separator.
  const std::string file = std::string("1\r\n2\x81\r\n3\r\n4");
  const GroupAdminTable rows = parse_group_admin_file(file);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].members, "2\x81\r\n3");
  EXPECT_EQ(rows[0].reason, "4");
}

}  // namespace
}  // namespace novrel
