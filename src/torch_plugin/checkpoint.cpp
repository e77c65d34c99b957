/*
 * Keeps an ordered list of key and value pairs and moves it to and from a pickled dictionary in a
 * zip archive. Setters all go through put, which keeps keys unique, and getters through value,
 * which reports a missing key before the getter checks the kind. Loading runs in a fixed order:
 * checksums of all members, then unpickling, then the plain-data test on each value, and a failure
 * at any stage throws without returning a partial checkpoint. Saving serialises everything in
 * memory before it touches the disk.
 */
#include "torch_plugin/checkpoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <zip.h>

namespace vantorel::torch_plugin {
namespace {

namespace fs = std::filesystem;

// Only plain data: a stored object of any other kind would need code of the
// writer's to rebuild, which a checkpoint must never carry.
bool is_plain(const c10::IValue& v, int depth = 0) {
  // Bounds the recursion on nested input: a number inside 16 nested lists is accepted, inside 17
  // it is refused.
  if (depth > 16) return false;
  if (v.isInt() || v.isDouble() || v.isBool() || v.isString() || v.isTensor()) return true;
  if (v.isList()) {
    for (const c10::IValue& item : v.toListRef()) {
      if (!is_plain(item, depth + 1)) return false;
    }
    return true;
  }
  if (v.isGenericDict()) {
    for (const auto& entry : v.toGenericDict()) {
      if (!entry.key().isString() || !is_plain(entry.value(), depth + 1)) return false;
    }
    return true;
  }
  // Whatever is not listed above is refused, including None and tuples.
  return false;
}

// to and contiguous return the same tensor when there is nothing to change, so clone is what
// guarantees separate storage; later in-place training steps then cannot alter the stored value.
// It also drops the unused rest of a larger storage that `t` is a view of.
torch::Tensor cpu_copy(const torch::Tensor& t) { return t.detach().to(torch::kCPU).contiguous().clone(); }

// Call it straight after the failing call, since any later library call may overwrite errno.
std::string errno_text() { return std::strerror(errno); }

// The library's reason without its backtrace: its first line, printable
// ASCII only, since a crafted file puts any bytes it likes into the message.
// The first line of `text`, at most 200 characters, in printable ASCII.
std::string printable(std::string text) {
  text = text.substr(0, std::min<std::size_t>(text.find('\n'), 200));
  for (char& ch : text) {
    // The cast matters where char is signed: byte 0xe9 would otherwise be negative. Both
    // comparisons work on 0 to 255.
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7e) ch = '?';
  }
  return text;
}

std::string library_reason(const std::exception& e) {
  const auto* error = dynamic_cast<const c10::Error*>(&e);
  return printable(error != nullptr ? error->what_without_backtrace() : e.what());
}

// The tensor library reads its archive without checking the members'
// CRC-32s, so a flipped bit in a stored weight would load as a changed
// weight. libzip checks a member's CRC-32 when a read reaches the member's
// end, so every member is read through to its end once.
void check_archive(const std::vector<char>& bytes, const std::string& origin) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller, so `bytes` must outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // The archive owns the source only once opening has succeeded; after a failed open it must be
    // freed here.
    if (source != nullptr) zip_source_free(source);
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw CheckpointError(origin + ": not a readable checkpoint (" + printable(reason) + ")");
  }
  zip_error_fini(&error);
  // Releases the archive on every exit, including the throws below, and zip_discard writes nothing
  // back.
  const std::unique_ptr<zip_t, void (*)(zip_t*)> guard(archive, zip_discard);
  std::vector<char> buffer(std::size_t{1} << 16);
  const zip_int64_t n = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    const std::string member = printable(name != nullptr ? name : "?");
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (file == nullptr) {
      throw CheckpointError(origin + ": member '" + member + "' cannot be read (" + printable(zip_strerror(archive)) +
                            ")");
    }
    zip_int64_t got = 0;
    // The data is thrown away; only reaching the end counts, which zip_fread signals with 0, and
    // an error with a negative value.
    while ((got = zip_fread(file, buffer.data(), buffer.size())) > 0) {
    }
    // Both the error code and its text belong to `file`, so they are taken before zip_fclose frees
    // it.
    const bool crc_failed = got < 0 && zip_error_code_zip(zip_file_get_error(file)) == ZIP_ER_CRC;
    const std::string reason = got < 0 ? printable(zip_file_strerror(file)) : std::string();
    zip_fclose(file);
    if (crc_failed) {
      throw CheckpointError(origin + ": member '" + member +
                            "' fails its CRC-32 checksum; the file is damaged and is not loaded");
    }
    if (got < 0) throw CheckpointError(origin + ": member '" + member + "' cannot be read (" + reason + ")");
  }
}

}  // namespace

// A linear search keeps the first insertion's position, which a map sorted by key would lose.
void Checkpoint::put(const std::string& key, c10::IValue value) {
  for (auto& [name, stored] : entries_) {
    if (name == key) {
      stored = std::move(value);
      return;
    }
  }
  entries_.emplace_back(key, std::move(value));
}

void Checkpoint::set_int(const std::string& key, std::int64_t value) { put(key, value); }
void Checkpoint::set_double(const std::string& key, double value) { put(key, value); }
void Checkpoint::set_bool(const std::string& key, bool value) { put(key, value); }
void Checkpoint::set_string(const std::string& key, const std::string& value) { put(key, value); }

void Checkpoint::set_strings(const std::string& key, const std::vector<std::string>& values) {
  c10::List<std::string> list;
  for (const std::string& v : values) list.push_back(v);
  put(key, list);
}

void Checkpoint::set_tensor(const std::string& key, const torch::Tensor& value) { put(key, cpu_copy(value)); }

void Checkpoint::set_floats(const std::string& key, const std::vector<float>& values) {
  put(key, torch::tensor(values, torch::kFloat32));
}

void Checkpoint::set_tensors(const std::string& key, const NamedTensors& values) {
  c10::Dict<std::string, torch::Tensor> dict;
  // A name that occurs twice in `values` keeps its last tensor.
  for (const auto& [name, tensor] : values) dict.insert_or_assign(name, cpu_copy(tensor));
  put(key, dict);
}

bool Checkpoint::contains(const std::string& key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return true;
  }
  return false;
}

std::vector<std::string> Checkpoint::keys() const {
  std::vector<std::string> out;
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

// `kind` only words the message for a missing key; checking the stored kind is left to the caller.
// The reference points into entries_, so it must not be kept across a setter call.
const c10::IValue& Checkpoint::value(const std::string& key, const char* kind) const {
  for (const auto& [name, stored] : entries_) {
    if (name == key) return stored;
  }
  throw CheckpointError(origin_ + ": key '" + key + "' is missing (expected " + kind + ")");
}

namespace {

// Being noreturn lets get_double end in this call without a return statement.
[[noreturn]] void wrong_kind(const std::string& origin, const std::string& key, const char* kind) {
  throw CheckpointError(origin + ": key '" + key + "' is not " + kind);
}

}  // namespace

std::int64_t Checkpoint::get_int(const std::string& key) const {
  const c10::IValue& v = value(key, "an integer");
  if (!v.isInt()) wrong_kind(origin_, key, "an integer");
  return v.toInt();
}

double Checkpoint::get_double(const std::string& key) const {
  const c10::IValue& v = value(key, "a number");
  if (v.isDouble()) return v.toDouble();
  // Integers beyond 2^53 in magnitude may be rounded here.
  if (v.isInt()) return static_cast<double>(v.toInt());
  wrong_kind(origin_, key, "a number");
}

bool Checkpoint::get_bool(const std::string& key) const {
  const c10::IValue& v = value(key, "a truth value");
  if (!v.isBool()) wrong_kind(origin_, key, "a truth value");
  return v.toBool();
}

std::string Checkpoint::get_string(const std::string& key) const {
  const c10::IValue& v = value(key, "a text");
  if (!v.isString()) wrong_kind(origin_, key, "a text");
  return v.toStringRef();
}

std::vector<std::string> Checkpoint::get_strings(const std::string& key) const {
  const c10::IValue& v = value(key, "a list of texts");
  if (!v.isList()) wrong_kind(origin_, key, "a list of texts");
  std::vector<std::string> out;
  for (const c10::IValue& item : v.toListRef()) {
    if (!item.isString()) wrong_kind(origin_, key, "a list of texts");
    out.push_back(item.toStringRef());
  }
  return out;
}

torch::Tensor Checkpoint::get_tensor(const std::string& key) const {
  const c10::IValue& v = value(key, "a tensor");
  if (!v.isTensor()) wrong_kind(origin_, key, "a tensor");
  // A tensor is a handle to shared storage, so writing into the result in place also changes the
  // checkpoint; clone it first to avoid that.
  return v.toTensor();
}

std::vector<float> Checkpoint::get_floats(const std::string& key) const {
  const torch::Tensor t = get_tensor(key);
  // Integer tensors and other shapes are refused, not converted; a float64 array passes and is
  // narrowed to float32.
  if (t.dim() != 1 || !t.is_floating_point()) wrong_kind(origin_, key, "a one-dimensional float array");
  const torch::Tensor f = t.to(torch::kFloat32).contiguous();
  // Copies the elements while `f` still holds the storage, so the vector is independent of the
  // tensor.
  return {f.data_ptr<float>(), f.data_ptr<float>() + f.numel()};
}

NamedTensors Checkpoint::get_tensors(const std::string& key) const {
  const c10::IValue& v = value(key, "a dictionary of tensors");
  if (!v.isGenericDict()) wrong_kind(origin_, key, "a dictionary of tensors");
  NamedTensors out;
  for (const auto& entry : v.toGenericDict()) {
    if (!entry.key().isString() || !entry.value().isTensor()) wrong_kind(origin_, key, "a dictionary of tensors");
    out.emplace_back(entry.key().toStringRef(), entry.value().toTensor());
  }
  return out;
}

std::optional<std::int64_t> Checkpoint::find_int(const std::string& key) const {
  // Only absence gives nullopt; a key present with another kind still throws from the getter.
  if (!contains(key)) return std::nullopt;
  return get_int(key);
}

std::optional<bool> Checkpoint::find_bool(const std::string& key) const {
  if (!contains(key)) return std::nullopt;
  return get_bool(key);
}

std::vector<char> Checkpoint::to_bytes() const {
  // The value type is Any because the entries mix kinds; the dictionary keeps insertion order, so
  // key order survives a round trip.
  c10::impl::GenericDict dict(c10::StringType::get(), c10::AnyType::get());
  for (const auto& [key, v] : entries_) dict.insert_or_assign(key, v);
  return torch::pickle_save(dict);
}

Checkpoint Checkpoint::from_bytes(const std::vector<char>& bytes, const std::string& origin) {
  // Comes before unpickling, so a damaged member is reported as damage and its bytes never become
  // tensors.
  check_archive(bytes, origin);
  c10::IValue root;
  try {
    root = torch::pickle_load(bytes);
  } catch (const std::exception& e) {
    throw CheckpointError(origin + ": not a readable checkpoint (" + library_reason(e) + ")");
  }
  if (!root.isGenericDict()) throw CheckpointError(origin + ": not a checkpoint dictionary");
  Checkpoint out;
  // Later getter errors on this object then name the file it came from instead of the default
  // "checkpoint".
  out.origin_ = origin;
  for (const auto& entry : root.toGenericDict()) {
    if (!entry.key().isString()) throw CheckpointError(origin + ": a checkpoint key is not a text");
    if (!is_plain(entry.value())) {
      throw CheckpointError(origin + ": key '" + entry.key().toStringRef() + "' holds a stored object, not plain data");
    }
    // Appending without put's search is enough, as the keys come from a dictionary and cannot
    // repeat.
    out.entries_.emplace_back(entry.key().toStringRef(), entry.value());
  }
  return out;
}

void Checkpoint::save(const fs::path& path) const {
  const std::vector<char> bytes = to_bytes();
  static std::atomic<unsigned> counter{0};
  // The process id keeps savers in different processes apart, the counter those within one.
  // Process 41 saving model.pt first writes .model.pt.tmp.41.0. Staying in the target's directory
  // keeps the rename within one file system, which it needs to be atomic.
  const fs::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp." + std::to_string(::getpid()) +
                                             "." + std::to_string(counter++));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw CheckpointError("cannot write checkpoint '" + path.string() + "': " + errno_text());
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is repeated, and a short one continues from `done`. A return of 0
    // counts as failure, since retrying it could loop forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Saved now because the close below may change errno.
  const std::string write_error = ok ? std::string() : errno_text();
  // The data is flushed before the rename, so the final name does not come to stand for contents
  // that have not reached the disk.
  ok = ok && ::fsync(fd) == 0;
  // close stands on the left of && so that the descriptor is released even after a failed write.
  ok = (::close(fd) == 0) && ok;
  // The rename runs only if every earlier step succeeded; otherwise the temporary file is removed
  // and the target is not touched.
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string reason = write_error.empty() ? errno_text() : write_error;
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw CheckpointError("cannot write checkpoint '" + path.string() + "': " + reason);
  }
}

Checkpoint Checkpoint::load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CheckpointError("cannot read checkpoint '" + path.string() + "'");
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw CheckpointError("cannot read checkpoint '" + path.string() + "'");
  return from_bytes(bytes, "checkpoint '" + path.filename().string() + "'");
}

}  // namespace vantorel::torch_plugin
