#pragma once
// Our checkpoint file: one plain dictionary (text keys; values of integers,
// floats, truth values, texts, text lists, tensors and dictionaries of named
// tensors) written with the tensor library's pickle archive. Nothing but
// these plain kinds is accepted on reading, values are read back through
// typed getters that name the key and the file on a mismatch, and writes go
// to a temporary file beside the target that is renamed into place, so a
// reader never sees half a checkpoint. Every learned network of the project
// stores its parameters and settings this way.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <torch/torch.h>

namespace vantorel::torch_plugin {

// A missing key, a value of another kind, an unreadable or non-plain file.
class CheckpointError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using NamedTensors = std::vector<std::pair<std::string, torch::Tensor>>;

class Checkpoint {
 public:
  // Setters keep the order of first insertion; setting a key again replaces
  // its value in place. Tensors are stored as contiguous CPU copies.
  void set_int(const std::string& key, std::int64_t value);
  void set_double(const std::string& key, double value);
  void set_bool(const std::string& key, bool value);
  void set_string(const std::string& key, const std::string& value);
  void set_strings(const std::string& key, const std::vector<std::string>& values);
  void set_tensor(const std::string& key, const torch::Tensor& value);
  void set_floats(const std::string& key, const std::vector<float>& values);
  void set_tensors(const std::string& key, const NamedTensors& values);

  bool contains(const std::string& key) const;
  std::vector<std::string> keys() const;

  // Typed reads; CheckpointError when the key is absent or of another kind.
  std::int64_t get_int(const std::string& key) const;
  double get_double(const std::string& key) const;  // an integer value is widened
  bool get_bool(const std::string& key) const;
  std::string get_string(const std::string& key) const;
  std::vector<std::string> get_strings(const std::string& key) const;
  torch::Tensor get_tensor(const std::string& key) const;
  std::vector<float> get_floats(const std::string& key) const;  // a 1-D tensor as float32 values
  NamedTensors get_tensors(const std::string& key) const;

  // The optional forms: nullopt when the key is absent, an error when it is
  // present with another kind.
  std::optional<std::int64_t> find_int(const std::string& key) const;
  std::optional<bool> find_bool(const std::string& key) const;

  // Serialised bytes and their reverse; the reverse refuses an archive with
  // a member whose CRC-32 fails, as load does.
  std::vector<char> to_bytes() const;
  static Checkpoint from_bytes(const std::vector<char>& bytes, const std::string& origin);

  // Atomic write (temporary file in the same directory, flushed, renamed).
  // Throws CheckpointError when it cannot be written; the target is then left
  // as it was.
  void save(const std::filesystem::path& path) const;
  // Throws CheckpointError for a missing, unreadable, damaged (a member's
  // CRC-32 fails) or non-plain file.
  static Checkpoint load(const std::filesystem::path& path);

 private:
  const c10::IValue& value(const std::string& key, const char* kind) const;
  void put(const std::string& key, c10::IValue value);

  std::string origin_ = "checkpoint";
  std::vector<std::pair<std::string, c10::IValue>> entries_;
};

}  // namespace vantorel::torch_plugin
