#pragma once
// The learned networks' checkpoint files read without the tensor library: a
// ZIP archive whose "<folder>/data.pkl" is a pickled dictionary (text keys;
// integers, floats, truth values, texts, lists of texts, tensors and
// dictionaries of named tensors) and whose "<folder>/data/<key>" members
// hold the tensors' bytes. Only that plain data is understood: the pickle
// is run on a small fixed machine that knows four callables (the type tag,
// the tensor rebuild, the ordered dictionary and the float, double and
// integer storages) and nothing else, so a file can name no other code.
// Every member's CRC-32 is checked on reading, as the training side does.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::ml {

// A missing key, a value of another kind, an unreadable or non-plain file.
class CheckpointFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A tensor widened or narrowed to float32, C order.
struct StoredTensor {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

using StoredTensors = std::vector<std::pair<std::string, StoredTensor>>;

struct PickleValue;

class CheckpointFile {
 public:
  // Throws CheckpointFileError "checkpoint '<file name>': <reason>" for a
  // missing, damaged or non-plain file.
  static CheckpointFile load(const std::filesystem::path& path);
  // The same from the archive's members (name, bytes), for tests.
  static CheckpointFile from_members(const std::vector<std::pair<std::string, std::string>>& members,
                                     const std::string& origin);

  bool contains(const std::string& key) const;
  std::vector<std::string> keys() const;

  // Typed reads: CheckpointFileError when the key is absent or of another
  // kind; the find forms give nullopt for an absent key.
  std::int64_t get_int(const std::string& key) const;
  std::optional<std::int64_t> find_int(const std::string& key) const;
  std::optional<bool> find_bool(const std::string& key) const;
  // A one-dimensional float tensor.
  std::vector<float> get_floats(const std::string& key) const;
  // A dictionary of named tensors, in stored order.
  StoredTensors get_tensors(const std::string& key) const;

  // "checkpoint '<file name>'", for messages.
  const std::string& origin() const { return origin_; }

 private:
  const PickleValue& value(const std::string& key, const char* kind) const;

  std::string origin_;
  std::vector<std::pair<std::string, std::shared_ptr<const PickleValue>>> entries_;
};

}  // namespace vantorel::ml
