/*
 * Reads a multipart form into temporary files while it arrives, so that a large upload is never
 * held whole in memory. receive_files hands each part's start and bytes to a FormReceiver, whose
 * finish() returns the files or throws. A callback that returns false stops the read; the reason
 * waits in refusal_ until finish() throws it. Each SpooledFile owns its file on disk and deletes
 * it when destroyed, so a refused request cleans up by unwinding. sweep_spool removes by age what
 * no destructor got to.
 */
#include "vantorel/service/http/uploads.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "vantorel/errors.h"
#include "vantorel/security/upload.h"
#include "vantorel/service/http/route_table.h"

namespace vantorel::service::http {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kHeadBytes = 512;
// 1 MiB. This is the level that triggers a write, not a hard cap: the buffer can exceed it by the
// last chunk added.
constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;

// A new, empty spool file in `dir`, open for writing.
std::pair<int, fs::path> new_spool(const fs::path& dir) {
  // mkostemp replaces the X characters in place, so this must be a writable string, and it holds
  // the real path afterwards. The caller has to close the descriptor and remove the file.
  std::string name = (dir / ".upload-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create an upload spool file");
  return {fd, fs::path(name)};
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take fewer bytes than asked: if 4 of 10 are taken, the loop goes on with the
    // other 6. An interrupted call is simply repeated.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot write an upload spool file");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

SpooledFile::SpooledFile(std::string field, std::optional<std::string> filename, fs::path path)
    : field_(std::move(field)), filename_(std::move(filename)), path_(std::move(path)) {}

SpooledFile::~SpooledFile() {
  // An empty path marks an object that was moved from. The error_code form of remove keeps the
  // destructor from throwing.
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

SpooledFile::SpooledFile(SpooledFile&& other) noexcept
    : field_(std::move(other.field_)),
      filename_(std::move(other.filename_)),
      path_(std::exchange(other.path_, fs::path())),
      size_(other.size_),
      head_(std::move(other.head_)) {}

// The state of one form read: the file part being written, if any.
class FormReceiver {
 public:
  // head and fields are kept as references and must outlive the receiver.
  FormReceiver(const RequestHead& head, const std::vector<std::string>& fields, fs::path dir, UploadLimits limits,
               std::vector<std::string> optional = {})
      : head_(head), fields_(fields), optional_(std::move(optional)), dir_(std::move(dir)), limits_(limits) {}
  ~FormReceiver() { close_current(); }

  bool start(const FormPart& part) {
    // The buffer still holds the end of the previous part and must reach that part's file before
    // it is closed.
    if (!flush()) return false;
    close_current();
    const bool named = std::find(fields_.begin(), fields_.end(), part.name) != fields_.end() ||
                       std::find(optional_.begin(), optional_.end(), part.name) != optional_.end();
    // The first part with a given name wins. A repeated or unknown one opens no file, and its
    // bytes count towards max_other_bytes.
    const bool wanted = named &&
                        std::none_of(files_.begin(), files_.end(), [&](const auto& f) { return f.field() == part.name; });
    if (!wanted) return true;
    auto [fd, path] = new_spool(dir_);
    fd_ = fd;
    text_field_ = std::find(fields_.begin(), fields_.end(), part.name) == fields_.end();
    files_.emplace_back(part.name, part.filename, std::move(path));
    return true;
  }

  bool data(std::string_view bytes) {
    if (fd_ < 0) {
      other_bytes_ += bytes.size();
      if (other_bytes_ > limits_.max_other_bytes) {
        refusal_ = HttpError(413, "The form's other fields are larger than " +
                                      std::to_string(limits_.max_other_bytes) + " bytes.");
        return false;
      }
      return true;
    }
    SpooledFile& file = files_.back();
    // With 500 bytes held and 100 arriving, only 12 are added.
    if (file.head_.size() < kHeadBytes) file.head_.append(bytes.substr(0, kHeadBytes - file.head_.size()));
    file.size_ += bytes.size();
    if (text_field_ && file.size_ > limits_.max_text_bytes) {
      refusal_ = HttpError(413, "The form field '" + file.field_ + "' is larger than " +
                                    std::to_string(limits_.max_text_bytes >> 20) + " MB.");
      return false;
    }
    // A file of exactly the limit passes. The check comes before buffering, so the chunk that
    // crosses it is not written.
    if (file.size_ > limits_.max_file_bytes) return refuse_too_large(file);
    buffer_.append(bytes);
    return buffer_.size() < kWriteBuffer || flush();
  }

  // Once the read ended: the refusal it met, if any, else the spooled files.
  std::vector<SpooledFile> finish(bool whole) {
    // Checked before `whole`, so that a read stopped by a refusal answers with its own status and
    // not with the general 400.
    if (refusal_) throw *refusal_;
    if (!whole) throw HttpError(400, "There was an error parsing the body");
    if (!flush()) throw *refusal_;
    close_current();
    Json missing = Json::array();
    for (const std::string& field : fields_) {
      if (std::none_of(files_.begin(), files_.end(), [&](const auto& f) { return f.field() == field; })) {
        missing.push_back(validation_problem("missing", Json::array({"body", field}), "Field required", nullptr));
      }
    }
    if (!missing.empty()) throw validation_error(std::move(missing));
    return std::move(files_);
  }

 private:
  bool refuse_too_large(const SpooledFile& file) {
    // The declared length, less the file parts before this one, is this
    // part's size plus a little framing: closer to the truth than the bytes
    // that arrived before the read stopped.
    std::uint64_t size = file.size_;
    if (head_.content_length) {
      std::uint64_t before = other_bytes_;
      for (std::size_t i = 0; i + 1 < files_.size(); ++i) before += files_[i].size_;
      // With 80 MB declared and 20 MB in earlier parts, 60 MB is reported even if reading stopped
      // just past 50. The comparison keeps the unsigned subtraction from wrapping.
      if (*head_.content_length > before) size = std::max(size, *head_.content_length - before);
    }
    try {
      // Normally this throws, and its status and text become the refusal. The next line covers the
      // case where it accepts the size, since it checks against max_file_mb and not
      // max_file_bytes.
      security::check_upload_size(file.filename_.value_or("upload"), size, limits_.max_file_mb);
      refusal_ = HttpError(413, "The upload is over the upload ceiling.");
    } catch (const errors::VantorelError& error) {
      refusal_ = HttpError(error.http_status(), error.message());
    }
    return false;
  }

  bool flush() {
    if (fd_ < 0 || buffer_.empty()) return true;
    try {
      write_all(fd_, buffer_);
    } catch (const std::system_error&) {
      refusal_ = HttpError(507, "The upload could not be stored.");
      return false;
    }
    buffer_.clear();
    return true;
  }

  void close_current() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  const RequestHead& head_;
  const std::vector<std::string>& fields_;
  std::vector<std::string> optional_;
  fs::path dir_;
  UploadLimits limits_;
  std::vector<SpooledFile> files_;
  // -1 means that no part is being written; data() then counts bytes instead of storing them.
  int fd_ = -1;
  bool text_field_ = false;  // the part being written is one of the optional fields
  std::string buffer_;
  std::uint64_t other_bytes_ = 0;
  std::optional<HttpError> refusal_;
};

std::vector<SpooledFile> receive_files(BodyReader& body, const RequestHead& head, const std::vector<std::string>& fields,
                                       const fs::path& spool_dir, const UploadLimits& limits,
                                       const std::vector<std::string>& optional_fields) {
  if (!body.multipart()) {
    Json missing = Json::array();
    for (const std::string& field : fields) {
      missing.push_back(validation_problem("missing", Json::array({"body", field}), "Field required", nullptr));
    }
    throw validation_error(std::move(missing));
  }
  FormReceiver receiver(head, fields, spool_dir, limits, optional_fields);
  const bool whole = body.read_form([&](const FormPart& part) { return receiver.start(part); },
                                    [&](std::string_view bytes) { return receiver.data(bytes); });
  return receiver.finish(whole);
}

void sweep_spool(const fs::path& spool_dir, double older_than_s) {
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  // With an error_code, a directory that cannot be opened gives an empty loop.
  for (const fs::directory_entry& entry : fs::directory_iterator(spool_dir, error)) {
    std::error_code entry_error;
    const auto modified = entry.last_write_time(entry_error);
    if (entry_error) continue;
    // Age since the last write decides, not the name. With a limit of 3600, a file written 4000
    // seconds ago goes and one written 600 seconds ago stays, so the limit must exceed the longest
    // pause between two writes of a live upload.
    if (std::chrono::duration<double>(now - modified).count() > older_than_s) fs::remove(entry.path(), entry_error);
  }
}

}  // namespace vantorel::service::http
