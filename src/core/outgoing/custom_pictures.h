// The account's custom pictures on the web client's store: the list load that rebuilds the
// picture table, the preview fetch and the upload of a new picture. Runs on the window
// thread; the send workers read the table meanwhile.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/observer.h"
#include "core/outgoing/picture_table.h"
#include "core/session/services.h"

namespace novrel {

// One row of the pictures window: the number in decimal and the send code.
struct PictureRow {
  std::string number;
  std::string send_code;
  std::string name;  // the picture's name on the server, for the preview
};

enum class UploadResult {
  kUploaded,        // sent; the list has been reloaded
  kUnreadableFile,  // the file could not be read: nothing was sent
};

// The custom pictures as the pictures window sees them, on whichever network runs. Called
// off the UI thread (rows() from the UI thread too).
class PictureCollection {
 public:
  virtual ~PictureCollection() = default;
  // Reads the list again, then tells the observer.
  virtual void load_picture_list() = 0;
  virtual std::vector<PictureRow> rows() const = 0;
  // The image bytes of the named picture; empty on failure.
  virtual std::string fetch_preview(const std::string& name) = 0;
  // Adds the picture in `file` and reloads the list.
  virtual UploadResult upload_picture(const std::filesystem::path& file) = 0;
};

// WebQQ's: kept by the web client server.
class CustomPictures final : public PictureCollection {
 public:
  CustomPictures(const Services& services, PictureTable& table, CoreObserver* observer = nullptr);

  // Fetches the list and rebuilds the picture table from it (empty when the request fails),
  // then tells the observer.
  void load_picture_list() override;
  std::vector<PictureRow> rows() const override;

  std::string fetch_preview(const std::string& name) override;

  // Reads the file whole, uploads it and reloads the list.
  UploadResult upload_picture(const std::filesystem::path& file) override;

 private:
  Services services_;
  PictureTable& table_;
  CoreObserver* observer_;
};

// The picture names of a list reply, in list order.
std::vector<std::string> parse_picture_list(std::string_view reply);

// "Content-Type: image/..." for the text after the last dot of `path` (the whole path when
// it has none), compared case-sensitively.
std::string picture_content_type(std::string_view path);

// The multipart body of an upload, delimited by "--" + boundary.
std::string picture_upload_body(std::string_view file_bytes, std::string_view path,
                                std::string_view boundary);

}  // namespace novrel
