#pragma once
// Uploads as they arrive: each file part of a multipart form is written to a
// spool file under the job store's spool folder while it streams in, never
// held whole in memory, and the read stops as soon as a file passes its
// ceiling. The store then moves the spooled file into the job's folder; a
// spool nobody took is removed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/service/http/exchange.h"
#include "vantorel/service/http/json_body.h"

namespace vantorel::service::http {

// One file part written to a spool file, removed when this goes (after the
// store moved it, nothing is left to remove).
class SpooledFile {
 public:
  SpooledFile(std::string field, std::optional<std::string> filename, std::filesystem::path path);
  ~SpooledFile();
  SpooledFile(SpooledFile&& other) noexcept;
  SpooledFile& operator=(SpooledFile&&) = delete;
  SpooledFile(const SpooledFile&) = delete;

  const std::string& field() const { return field_; }
  // The name the client gave the part; none when it gave none (or an empty one).
  const std::optional<std::string>& filename() const { return filename_; }
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  // The first bytes (512), for the content check.
  const std::string& head() const { return head_; }

 private:
  friend class FormReceiver;
  std::string field_;
  std::optional<std::string> filename_;
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
  std::string head_;
};

struct UploadLimits {
  std::uint64_t max_file_bytes;  // a file part past this is refused at once
  double max_file_mb;            // the same in MB, for the refusal's text
  std::uint64_t max_other_bytes = std::uint64_t{1} << 20;  // every other part together
  // Each optional text field: it is parsed whole, like a JSON body, so it
  // gets that body's cap rather than the file ceiling.
  std::uint64_t max_text_bytes = MAX_JSON_BODY_BYTES;
};

// Reads the body as a multipart form and spools the first part of each of
// `fields` (parts of other names are read and dropped). Throws HttpError:
// 413 with the upload ceiling's text ("'<file>' is <n> MB, over the <m> MB
// upload ceiling.") when a file passes the ceiling, the size counted from
// the declared body length where there is one, else from what arrived; 413
// when the other parts pass their cap; 422 (the framework's list, one
// "missing" entry per field) for a body that is no multipart form or lacks a
// field; 400 "There was an error parsing the body" for a form that does not
// parse. A missing field is reported only after the whole body was read.
// `optional_fields` are spooled the same way when present (form text fields
// such as cut planes), never reported missing; one past `max_text_bytes` is
// refused at once with 413 "The form field '<name>' is larger than <n> MB.".
std::vector<SpooledFile> receive_files(BodyReader& body, const RequestHead& head,
                                       const std::vector<std::string>& fields,
                                       const std::filesystem::path& spool_dir, const UploadLimits& limits,
                                       const std::vector<std::string>& optional_fields = {});

// Removes spool files left by a service that stopped mid-upload: entries of
// `spool_dir` not modified for `older_than_s` seconds. Errors are ignored.
void sweep_spool(const std::filesystem::path& spool_dir, double older_than_s);

}  // namespace vantorel::service::http
