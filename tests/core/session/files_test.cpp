/*
 * Checks that the working-folder files, the server settings file and the status name table keep
 * their data exactly. WorkingFolder writes and reads raw bytes, so GBK text, hand-typed line ends,
 * empty text and a backslash after a 0x5C trail byte come back unchanged. Reading stops at the
 * first zero byte, and a missing file reads as empty. ServerSettings must load back a saved file
 * whole, while a file with only some keys keeps the defaults for the rest, and status names must
 * map to indexes 0 to 6 and back.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/session/account_files.h"
#include "core/session/server_settings.h"
#include "core/session/status_names.h"
#include "core/text/charset.h"
#include "support/temp_folder.h"

namespace novrel {
namespace {

using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

TEST(AccountFiles, RoundTripsExactBytes) {
  const std::string texts[] = {
      "10001",
      utf8_to_gbk("第一行\r\n第二行"),
      "10001\r\n",  // a line end typed by hand stays
      std::string(),
      utf8_to_gbk("\xe6\x95\xb8\\"),  // trail byte 0x5C followed by a backslash
  };
  // Each text gets its own TempFolder, so a file left by one case cannot satisfy the next.
  for (const std::string& text : texts) {
    SCOPED_TRACE(gbk_to_utf8(text));
    TempFolder temp;
    const WorkingFolder folder(temp.path());
    folder.write_saved_account(text);
    folder.write_notes(text);
    // The bytes are read straight from config/qq.ini and the notes file, which pins where each
    // file lives and not only that a read matches the write.
    EXPECT_EQ(read_bytes(temp.path() / "config" / "qq.ini"), text);
    EXPECT_EQ(read_bytes(temp.path() / std::filesystem::path(u8"版本.ini")), text);
    EXPECT_EQ(folder.read_saved_account(), text);
    EXPECT_EQ(folder.read_notes(), text);
  }
}

TEST(AccountFiles, ReadingStopsAtZeroAndMissingIsEmpty) {
  TempFolder temp;
  const WorkingFolder folder(temp.path());
  EXPECT_EQ(folder.read_saved_account(), "");
  EXPECT_EQ(folder.read_notes(), "");
  // The saved account file lies inside config, so that folder must exist before write_bytes can
  // create the file.
  folder.create_config_folder();
  // The length 10 keeps the zero inside the string, so all 10 bytes reach the disk and the read
  // must return only the 5 before the zero.
  write_bytes(folder.saved_account_file(), std::string("10001\0junk", 10));
  write_bytes(folder.notes_file(), std::string("\0all", 4));
  EXPECT_EQ(folder.read_saved_account(), "10001");
  EXPECT_EQ(folder.read_notes(), "");
}

TEST(AccountFiles, FoldersAreCreatedOnce) {
  TempFolder temp;
  const WorkingFolder folder(temp.path());
  folder.create_config_folder();
  // A second call on an existing folder must not fail.
  folder.create_config_folder();
  folder.create_plugin_folder();
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "config"));
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "plugin"));
}

TEST(ServerSettingsFile, DefaultsUrlsAndHostNames) {
  ServerSettings settings = ServerSettings::defaults();
  for (const auto& host : settings.hosts) EXPECT_FALSE(host.empty());
  EXPECT_TRUE(settings.version_url.empty());
  EXPECT_TRUE(settings.maker_url.empty());

  struct Case {
    const char* host;
    const char* name;
  };
  const Case cases[] = {
      {"web2.qq.com", "web2.qq.com"},
      {"127.0.0.1:4567", "127.0.0.1"},
      {"[::1]:4567", "[::1]"},
      {"localhost", "localhost"},
  };
  for (const Case& c : cases) {
    settings.point_all_at(c.host);
    EXPECT_EQ(settings.host_name(ServerKind::WebClient), c.name);
    EXPECT_EQ(settings.host(ServerKind::Upload), c.host);
    EXPECT_EQ(settings.url(ServerKind::Channel, "/channel/poll2?x=1"),
              std::string("http://") + c.host + "/channel/poll2?x=1");
  }
}

TEST(ServerSettingsFile, SaveLoadAndPartialFiles) {
  TempFolder temp;
  const auto config = temp.path() / "config";
  // No config folder exists yet, so loading falls back to the defaults.
  EXPECT_EQ(load_server_settings(config).hosts, ServerSettings::defaults().hosts);

  ServerSettings changed = ServerSettings::defaults();
  // Every kind gets a distinct host and port, for example index 2 gives "host2.test:8002", so two
  // keys swapped on save or load would show.
  for (std::size_t i = 0; i < kServerKindCount; ++i) {
    changed.hosts[i] = "host" + std::to_string(i) + ".test:" + std::to_string(8000 + i);
  }
  changed.version_url = "http://maker.test/version.txt";
  changed.download_url = "http://maker.test/novrel-qq";
  changed.download_file = "novrel-qq.new";
  changed.maker_url = "http://maker.test/";
  ASSERT_TRUE(save_server_settings(config, changed));
  const ServerSettings loaded = load_server_settings(config);
  EXPECT_EQ(loaded.hosts, changed.hosts);
  EXPECT_EQ(loaded.version_url, changed.version_url);
  EXPECT_EQ(loaded.download_url, changed.download_url);
  EXPECT_EQ(loaded.download_file, changed.download_file);
  EXPECT_EQ(loaded.maker_url, changed.maker_url);

  // Overwrites the saved file with only the channel key; the login host must then keep its
  // default.
  write_bytes(config / "servers.ini", "[servers]\nchannel = 10.0.0.1:81\n");
  const ServerSettings partial = load_server_settings(config);
  EXPECT_EQ(partial.host(ServerKind::Channel), "10.0.0.1:81");
  EXPECT_EQ(partial.host(ServerKind::Login), ServerSettings::defaults().host(ServerKind::Login));
}

TEST(StatusNames, IndexAndName) {
  const char* names[] = {"callme", "online", "away", "busy", "silent", "hidden", "offline"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(status_name(i), names[i]);
    EXPECT_EQ(status_index(names[i]), i);
  }
  // Indexes outside 0..6 fall back to "online", and lookup by name is case-sensitive.
  EXPECT_EQ(status_name(-1), "online");
  EXPECT_EQ(status_name(7), "online");
  EXPECT_EQ(status_index("Online"), -1);
  EXPECT_EQ(status_index(""), -1);
}

}  // namespace
}  // namespace novrel
