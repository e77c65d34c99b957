#pragma once
// Upload validation: an upload's size, declared suffix and leading bytes are
// checked before any parser sees it, so the service answers a bad upload
// with a clear status and text instead of handing the bytes to a reader. A
// content check, not a malware scanner: isolated execution (sandbox.h) is
// the other half.

#include <cstdint>
#include <string>
#include <string_view>

#include "vantorel/errors.h"

namespace vantorel::security {

// The upload's content does not match its declared type, or is malformed.
// A kind of UnsupportedInputError (415), so every handler of unsupported
// input catches it too.
class UploadRejected : public errors::UnsupportedInputError {
 public:
  static constexpr const char* kCode = "upload_rejected";
  using UnsupportedInputError::UnsupportedInputError;
  const char* code() const noexcept override { return kCode; }
};

// The default upload ceiling, MB of 1,048,576 bytes.
inline constexpr double DEFAULT_MAX_UPLOAD_MB = 50.0;

// Checks an upload named `filename` (the client's name, any "/"-separated
// path; only its last component counts) holding `data`, and returns its
// suffix in lower case with the dot (".stl"). The checks run in this order
// and the first failure throws:
// - EmptyInputError "'<filename>' is empty.";
// - InputTooLargeError "'<filename>' is <size> MB, over the <max_mb> MB upload
//   ceiling." when the size is strictly above `max_mb` (both numbers rounded
//   half-to-even to whole MB);
// - UnsupportedInputError "Unsupported upload '<suffix>'. Supported: [...]."
//   for a suffix loading does not take (mesh and STEP/IGES suffixes);
// - UploadRejected "'<filename>' does not look like a valid <suffix> file
//   (content/extension mismatch). Re-export it from your CAD tool." when the
//   first 512 bytes do not look like the suffix's format (looks_like).
// Reads at most the first 512 bytes beside the size; holds no state.
std::string validate_upload(std::string_view filename, std::string_view data, double max_mb = DEFAULT_MAX_UPLOAD_MB);

// The same checks for an upload already written elsewhere (a spooled file):
// its size in bytes and its first bytes (at least the first 512 when it has
// that many).
std::string validate_upload_head(std::string_view filename, std::uint64_t size_bytes, std::string_view head,
                                 double max_mb = DEFAULT_MAX_UPLOAD_MB);

// Throws the InputTooLargeError of validate_upload when `size_bytes` is over
// `max_mb`: for a reader that stops an upload as soon as it passes the ceiling.
void check_upload_size(std::string_view filename, std::uint64_t size_bytes, double max_mb = DEFAULT_MAX_UPLOAD_MB);

// Whether `head` (the first bytes of an upload, any length) looks like a
// file of `suffix` (lower-cased here): a signature or leading text per
// format, on raw bytes. False for a suffix no format has.
bool looks_like(std::string_view suffix, std::string_view head);

}  // namespace vantorel::security
