/*
 * Talks to the web client servers about the account's custom pictures. load_picture_list downloads
 * the list, parse_picture_list takes the names out of it, and the shared PictureTable is rebuilt
 * from them before the observer is told. rows() then numbers that table's entries from 1.
 * upload_picture builds a multipart body with picture_upload_body and picture_content_type, posts
 * it and reloads the list.
 */
#include "core/outgoing/custom_pictures.h"

#include <optional>

#include "core/common/stored_file.h"
#include "core/text/search.h"
#include "core/common/random.h"
#include "core/common/timestamp.h"

namespace novrel {
namespace {

constexpr std::string_view kWebClientPath = "/cgi-bin/webqq_app/";
constexpr std::string_view kCrLf = "\r\n";

}  // namespace

CustomPictures::CustomPictures(const Services& services, PictureTable& table,
                               CoreObserver* observer)
    : services_(services), table_(table), observer_(observer) {}

void CustomPictures::load_picture_list() {
  // vfwebqq comes from the current session snapshot, and the millisecond timestamp varies the URL
  // at each call.
  const std::string vfwebqq = services_.session.snapshot().vfwebqq;
  WebRequest request;
  // The second question mark is what the web client server expects.
  request.url = services_.servers.url(
      ServerKind::WebClient,
      std::string(kWebClientPath) + "?cmd=1?t=" + timestamp_ms() + "&vfwebqq=" + vfwebqq);
  table_.rebuild(parse_picture_list(services_.web.access(request).body));
  if (observer_ != nullptr) observer_->picture_list_changed();
}

std::vector<PictureRow> CustomPictures::rows() const {
  const auto entries = table_.entries();
  std::vector<PictureRow> rows;
  rows.reserve(entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const PictureEntry& entry = (*entries)[i];
    rows.push_back(PictureRow{std::to_string(i + 1), entry.send_code, entry.name});
  }
  return rows;
}

std::string CustomPictures::fetch_preview(const std::string& name) {
  WebRequest request;
  request.url = services_.servers.url(ServerKind::WebClient,
                                      std::string(kWebClientPath) + "?cmd=2&bd=" + name);
  return services_.web.access(request).body;
}

UploadResult CustomPictures::upload_picture(const std::filesystem::path& file) {
  const std::optional<std::string> bytes = read_whole_file(file);
  if (!bytes) return UploadResult::kUnreadableFile;

  WebRequest request;
  request.url = services_.servers.url(ServerKind::Upload, "/cgi-bin/cface_upload");
  // Four six-digit hexadecimal pieces make a 24-character boundary.
  request.multipart_boundary = random_hex6() + random_hex6() + random_hex6() + random_hex6();
  request.body = picture_upload_body(*bytes, file.string(), request.multipart_boundary);
  // Tied to the session's shutdown signal, so the upload can be aborted when the session closes.
  request.abort_signal = &services_.session.shutdown_signal();
  services_.web.access(request);  // the new picture shows up in the reloaded list
  load_picture_list();
  // Uploaded is returned whenever the file could be read, whatever the server answered.
  return UploadResult::kUploaded;
}

std::vector<std::string> parse_picture_list(std::string_view reply) {
  std::vector<std::string> names;
  // For data:[["a.gif",1],["b.png",2]]}; the text between the markers splits into "a.gif",1 and
  // "b.png",2, and the first quoted text of each gives a.gif and b.png.
  for (const std::string& entry : split_text(text_between(reply, "data:[[", "]]};"), "],[")) {
    names.push_back(text_between(entry, "\"", "\""));
  }
  return names;
}

std::string picture_content_type(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // Without a dot the whole path is taken as the extension.
  const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  std::string line = "Content-Type: image/";
  // jpg and jpeg both give image/jpeg; other extensions are used as written, so "x.PNG" gives
  // image/PNG.
  if (extension == "jpg" || extension == "jpeg") {
    line += "jpeg";
  } else {
    line += extension;
  }
  return line;
}

std::string picture_upload_body(std::string_view file_bytes, std::string_view path,
                                std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  std::string body;
  body.reserve(file_bytes.size() + 512);
  body.append(delimiter).append(kCrLf);
  // The part's file name is always "pic"; of the real path only the extension reaches the server,
  // through the content type.
  body.append("Content-Disposition: form-data; name=\"custom_face\"; filename=\"pic\"")
      .append(kCrLf);
  body.append(picture_content_type(path)).append(kCrLf);
  body.append(kCrLf);
  body.append(file_bytes).append(kCrLf);
  body.append(delimiter).append(kCrLf);
  body.append("Content-Disposition: form-data; name=\"f\"").append(kCrLf);
  body.append(kCrLf);
  body.append("EQQ.View.ChatBox.uploadCustomFaceCallback").append(kCrLf);
  // The delimiter with a trailing "--" closes the multipart body.
  body.append(delimiter).append("--").append(kCrLf);
  return body;
}

}  // namespace novrel
