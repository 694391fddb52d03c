/*
 * Tests CustomPictures, which loads the custom picture list from the web server, numbers the
 * pictures as [picN] send codes in a shared PictureTable, uploads pictures as multipart bodies and
 * fetches previews. It also tests the free functions parse_picture_list and picture_content_type.
 * The fixture joins a FakeWebClient, server settings pointed at a test host and a session holding
 * a vfwebqq value into Services, and counts list-changed notices through a recorder. The last test
 * checks that readers see whole tables while another thread rebuilds them.
 */
#include "core/outgoing/custom_pictures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/outgoing/picture_table.h"
#include "core/session/services.h"
#include "support/core_fakes.h"
#include "support/observer_recorder.h"
#include "support/temp_folder.h"

namespace novrel {
namespace {

using testing::FakeWebClient;
using testing::ObserverRecorder;
using testing::RecordedRequest;

// A list reply as a real web client server sent it: JavaScript, not JSON, wrapped over lines.
constexpr char kListReply[] =
    "var custom_face={\"ret\":\"0\",data:[[\"1CF34E3B3DC7616A51E3CEF5B646616B.JPG\",\n"
    "        1346152148,85817],[\"55706AB280FFE5DF5B7ED81371643BDD.GIF\",\n"
    "        1346152327,5420],[\"E74E01F1349F59EFA8E93BAD02D27285.JPG\", "
    "1346388951,85337]]};\n";
// The same list without its first entry, on one line, used to check that a reload renumbers the
// pictures.
constexpr char kListWithoutFirst[] =
    "var custom_face={\"ret\":\"0\",data:[[\"55706AB280FFE5DF5B7ED81371643BDD.GIF\",1346152327,"
    "5420],[\"E74E01F1349F59EFA8E93BAD02D27285.JPG\",1346388951,85337]]};";

class CustomPicturesTest : public ::testing::Test {
 protected:
  // Every server points at one host so the URLs are predictable, and vfwebqq is set because the
  // list request carries it.
  CustomPicturesTest() {
    servers_.point_all_at("web.test");
    session_.update([](SessionValues& values) { values.vfwebqq = "VF123"; });
  }

  std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = folder_ / name;
    testing::write_bytes(path, bytes);
    return path;
  }

  int picture_list_changes() const {
    return observer_.count(ObserverRecorder::Kind::PictureListChanged);
  }

  FakeWebClient web_;
  ServerSettings servers_;
  SessionState session_;
  PictureTable table_;
  ObserverRecorder observer_;
  // Members are built in declaration order, so everything passed in here is already built when
  // pictures_ is created.
  CustomPictures pictures_{Services{web_, servers_, session_}, table_, &observer_};
  testing::TempFolder scratch_{"novrel-pictures"};
  // This reference binds to scratch_, which is declared and so built just before it.
  const std::filesystem::path& folder_ = scratch_.path();
};

TEST_F(CustomPicturesTest, ListLoadNumbersThePicturesOfARealReply) {
  web_.answer("cmd=1", kListReply);
  pictures_.load_picture_list();

  const auto made = web_.requests();
  ASSERT_EQ(made.size(), 1u);
  // The list URL carries a numeric t value and the session's vfwebqq.
  EXPECT_TRUE(std::regex_match(
      made[0].url,
      std::regex(R"(http://web\.test/cgi-bin/webqq_app/\?cmd=1\?t=[0-9]+&vfwebqq=VF123)")))
      << made[0].url;
  EXPECT_TRUE(made[0].method.empty());

  const std::vector<PictureRow> rows = pictures_.rows();
  ASSERT_EQ(rows.size(), 3u);
  const char* names[] = {"1CF34E3B3DC7616A51E3CEF5B646616B.JPG",
                         "55706AB280FFE5DF5B7ED81371643BDD.GIF",
                         "E74E01F1349F59EFA8E93BAD02D27285.JPG"};
  // Numbers start at 1 and follow the order of the reply, and the table maps each send code to
  // that name.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].number, std::to_string(i + 1));
    EXPECT_EQ(rows[i].send_code, "[pic" + std::to_string(i + 1) + "]");
    EXPECT_EQ(rows[i].name, names[i]);
    EXPECT_EQ(table_.picture_for(rows[i].send_code), names[i]);
  }
  EXPECT_EQ(picture_list_changes(), 1);
}

TEST_F(CustomPicturesTest, ReloadRenumbersAndAFailedLoadEmptiesTheTable) {
  web_.answer("cmd=1", kListReply);
  pictures_.load_picture_list();
  // Forgetting the answers lets the second load see only the shorter reply.
  web_.forget_answers();
  web_.answer("cmd=1", kListWithoutFirst);
  pictures_.load_picture_list();
  EXPECT_EQ(table_.picture_for("[pic1]"), "55706AB280FFE5DF5B7ED81371643BDD.GIF");
  EXPECT_EQ(table_.picture_for("[pic2]"), "E74E01F1349F59EFA8E93BAD02D27285.JPG");
  // [pic3] is gone, so a reload replaces the table rather than merging into it.
  EXPECT_EQ(table_.picture_for("[pic3]"), std::nullopt);

  web_.forget_answers();
  // With no answer the load fails: rows and table both become empty, and each of the three loads
  // sent a notice, including the failed one.
  pictures_.load_picture_list();
  EXPECT_TRUE(pictures_.rows().empty());
  EXPECT_EQ(table_.picture_for("[pic1]"), std::nullopt);
  EXPECT_EQ(picture_list_changes(), 3);
}

TEST(PictureListParsing, ReadsOnlyThroughTheMarkers) {
  struct Case {
    const char* reply;
    std::vector<std::string> names;
  };
  // Only the quoted first field of each entry after data:[ is read. An entry without quotes keeps
  // its place as an empty name, and a reply without the marker gives no names.
  const std::vector<Case> cases = {
      {"var custom_face={\"ret\":\"0\",data:[]};", {}},
      {"var custom_face={\"ret\":\"0\",data:[[\"only.png\",1,2]]};", {"only.png"}},
      {"{\"retcode\":100000}", {}},
      {"data:[[\"a.gif\",1],[no quotes],[\"b.bmp\"]]};", {"a.gif", "", "b.bmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(parse_picture_list(c.reply), c.names);
  }
}

TEST(PictureContentType, FollowsTheExtensionCaseSensitively) {
  // The type is the text after the last dot, kept in its own case, with jpg and jpeg both becoming
  // jpeg. With no extension the whole path is appended.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/tmp/photo.jpg", "Content-Type: image/jpeg"},
      {"/tmp/photo.jpeg", "Content-Type: image/jpeg"},
      {"/tmp/a.png", "Content-Type: image/png"},
      {"/tmp/a.gif", "Content-Type: image/gif"},
      {"/tmp/a.bmp", "Content-Type: image/bmp"},
      {"/tmp/photo.JPG", "Content-Type: image/JPG"},
      {"/tmp/a.tar.webp", "Content-Type: image/webp"},
      {"/tmp/noextension", "Content-Type: image//tmp/noextension"},
  };
  for (const auto& [path, line] : cases) EXPECT_EQ(picture_content_type(path), line) << path;
}

TEST_F(CustomPicturesTest, UploadSendsTheMultipartBodyByteForByteThenReloads) {
  // Twenty bytes including NULs, CR LF and "--", so the body must be copied byte for byte. The
  // length is given because the literal holds NULs.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0--x\xff", 20);
  const auto file = write_file("photo.png", bytes);
  web_.answer("cmd=1", kListReply);

  EXPECT_EQ(pictures_.upload_picture(file), UploadResult::kUploaded);

  const auto made = web_.requests();
  ASSERT_EQ(made.size(), 2u);
  const RecordedRequest& upload = made[0];
  EXPECT_TRUE(upload.upload());
  EXPECT_EQ(upload.url, "http://web.test/cgi-bin/cface_upload");
  EXPECT_TRUE(std::regex_match(upload.multipart_boundary, std::regex("[0-9A-F]{24}"))) << upload.multipart_boundary;
  const std::string b = upload.multipart_boundary;
  // The file part is always named custom_face with filename "pic", then the field f carries the
  // callback name, and the last boundary ends with "--".
  const std::string expected =
      "--" + b + "\r\n" +
      "Content-Disposition: form-data; name=\"custom_face\"; filename=\"pic\"\r\n" +
      "Content-Type: image/png\r\n" + "\r\n" + bytes + "\r\n" + "--" + b + "\r\n" +
      "Content-Disposition: form-data; name=\"f\"\r\n" + "\r\n" +
      "EQQ.View.ChatBox.uploadCustomFaceCallback\r\n" + "--" + b + "--\r\n";
  EXPECT_EQ(upload.body, expected);
  EXPECT_EQ(upload.body.size(), expected.size());

  EXPECT_FALSE(made[1].upload());
  EXPECT_NE(made[1].url.find("/cgi-bin/webqq_app/?cmd=1?t="), std::string::npos);
  EXPECT_EQ(pictures_.rows().size(), 3u);
  // The upload sent no notice of its own; the one notice comes from the reload that followed it.
  EXPECT_EQ(picture_list_changes(), 1);
}

TEST_F(CustomPicturesTest, UploadNamesTheTypeFromTheFileName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"photo.JPG", "Content-Type: image/JPG\r\n"},
      {"picture", "Content-Type: image/" + (folder_ / "picture").string() + "\r\n"},
      {"empty.gif", "Content-Type: image/gif\r\n"},
  };
  for (const auto& [name, line] : cases) {
    SCOPED_TRACE(name);
    const std::size_t before = web_.requests().size();
    // The empty.gif file gets no bytes, which shows that an empty file is still uploaded.
    EXPECT_EQ(pictures_.upload_picture(write_file(name, name == "empty.gif" ? "" : "img")),
              UploadResult::kUploaded);
    const RecordedRequest upload = web_.requests()[before];
    ASSERT_TRUE(upload.upload());
    EXPECT_NE(upload.body.find("filename=\"pic\"\r\n" + line + "\r\n"), std::string::npos)
        << upload.body;
  }
}

TEST_F(CustomPicturesTest, AFileThatCannotBeReadIsNotUploaded) {
  // Both a missing file and a directory count as unreadable: nothing is sent and no notice is
  // raised.
  const std::vector<std::filesystem::path> unreadable = {folder_ / "missing.png", folder_};
  for (const auto& path : unreadable) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(pictures_.upload_picture(path), UploadResult::kUnreadableFile);
  }
  EXPECT_TRUE(web_.requests().empty());
  EXPECT_EQ(picture_list_changes(), 0);
}

TEST_F(CustomPicturesTest, PreviewFetchesThePictureBytesByName) {
  const std::string image("GIF89a\0\x01", 8);
  web_.answer("cmd=2", image);
  // The preview asks for cmd=2 with the name as bd and returns the reply bytes unchanged, NULs
  // included.
  EXPECT_EQ(pictures_.fetch_preview("55706AB280FFE5DF5B7ED81371643BDD.GIF"), image);
  ASSERT_EQ(web_.requests().size(), 1u);
  EXPECT_EQ(web_.requests()[0].url,
            "http://web.test/cgi-bin/webqq_app/?cmd=2&bd=55706AB280FFE5DF5B7ED81371643BDD.GIF");
}

TEST(PictureTableSnapshots, ReadersSeeOneWholeTableWhileItIsRebuilt) {
  PictureTable table;
  const std::vector<std::string> first = {"a1", "a2", "a3"};
  const std::vector<std::string> second = {"b1", "b2"};
  table.rebuild(first);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) table.rebuild(i % 2 == 0 ? second : first);
    done = true;
  });
  int mixed = 0;
  // The reader keeps taking snapshots until the writer has finished its 2000 alternating rebuilds.
  while (!done) {
    const auto entries = table.entries();
    // Within one snapshot every name must share its first letter, and entry i must carry
    // [pic(i+1)] and a second character matching i. Any mix would mean a reader saw a half-built
    // table.
    const char family = entries->empty() ? 'x' : entries->front().name[0];
    for (std::size_t i = 0; i < entries->size(); ++i) {
      const PictureEntry& entry = (*entries)[i];
      if (entry.name[0] != family || entry.send_code != "[pic" + std::to_string(i + 1) + "]" ||
          entry.name[1] != static_cast<char>('1' + i)) {
        ++mixed;
      }
    }
  }
  writer.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace novrel
