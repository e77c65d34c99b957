/*
 * Decodes a checkpoint archive into named values by replaying its pickle opcodes on a small stack
 * machine. load reads the ZIP members and hands them to from_members, which finds the pickle,
 * indexes the tensor bytes by key and runs an Unpickler over both. The machine builds a tree of
 * PickleValue nodes, decoding tensor data as it meets each storage reference. from_members then
 * keeps the root dictionary's entries that is_plain accepts and refuses the file otherwise. The
 * typed getters search those entries by key and check the kind before handing out a value.
 */
#include "vantorel/ml/checkpoint_file.h"

#include <bit>
#include <cstring>
#include <map>
#include <string_view>

#include "vantorel/util/npz.h"

namespace vantorel::ml {

namespace {
using ValuePtr = std::shared_ptr<PickleValue>;
}

// One value of the pickle machine. Containers hold shared children, since
// the pickle's memo refers to a container that later opcodes still fill.
struct PickleValue {
  // The kind decides which of the other fields mean anything. None, Tuple, Global and Storage
  // exist only while the pickle runs: is_plain turns them down, so they never reach a getter.
  enum class Kind { None, Bool, Int, Double, Text, List, Tuple, Dict, Global, Storage, Tensor };
  Kind kind = Kind::None;
  bool flag = false;
  std::int64_t integer = 0;
  double number = 0.0;
  std::string text;  // a text, a callable's "module name", a storage's data key
  std::vector<ValuePtr> items;
  std::vector<std::pair<ValuePtr, ValuePtr>> entries;
  // A Storage keeps its whole run of elements in values, with their number in integer. A Tensor
  // holds its own copy of the elements it selects, in the order of its shape.
  StoredTensor tensor;
  int depth = 0;  // containers nested below this value, capped
};

namespace {

namespace fs = std::filesystem;
using Kind = PickleValue::Kind;

// A checkpoint nests three containers deep; the cap keeps a crafted file
// from nesting deep enough to exhaust the stack when its values are freed.
constexpr int kMaxDepth = 32;
// Tensors sit in their own members; the pickle itself is a few kilobytes.
constexpr std::size_t kMaxPickleBytes = std::size_t{16} << 20;
constexpr std::uint64_t kMaxMemberBytes = std::uint64_t{1} << 30;

ValuePtr make(Kind kind) {
  auto v = std::make_shared<PickleValue>();
  v->kind = kind;
  return v;
}

// The pickle bytes and the storage map belong to the caller and must outlive the run, while the
// resulting values own copies of their texts and floats. An instance serves one run, since the
// position, stack and memo are not reset.
class Unpickler {
 public:
  Unpickler(std::string_view bytes, const std::map<std::string, std::string_view>& storages, std::string origin)
      : bytes_(bytes), storages_(storages), origin_(std::move(origin)) {}

  // Executes opcodes until the stop opcode '.', and does not look at bytes after it. A pickle
  // without a stop runs into take's length check and fails there.
  ValuePtr run() {
    while (true) {
      const auto op = static_cast<unsigned char>(byte());
      if (op == '.') {
        // A well-formed pickle leaves exactly its root value and no open group.
        if (stack_.size() != 1 || !marks_.empty()) fail("the pickle ends with a malformed stack");
        return stack_.back();
      }
      step(op);
    }
  }

 private:
  [[noreturn]] void fail(const std::string& why) const { throw CheckpointFileError(origin_ + ": " + why); }

  std::string_view take(std::size_t n) {
    // Compared by subtraction because pos_ never passes the end, so the difference cannot wrap;
    // pos_ + n could, as text lengths of up to eight bytes come from the file.
    if (n > bytes_.size() - pos_) fail("the pickle ends early");
    const std::string_view out = bytes_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  char byte() { return take(1)[0]; }
  // Shifts the bytes together, lowest first, so the host's byte order plays no part. n may be at
  // most 8. The bytes 2C 01 give 0x2C + 0x01 * 256 = 300.
  std::uint64_t unsigned_le(std::size_t n) {
    const std::string_view b = take(n);
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < n; ++k) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[k])) << (8 * k);
    return v;
  }
  // Returns the text up to the next newline and steps over the newline itself.
  std::string_view line() {
    const std::size_t end = bytes_.find('\n', pos_);
    if (end == std::string_view::npos) fail("the pickle ends early");
    const std::string_view out = bytes_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return out;
  }

  void push(ValuePtr v) { stack_.push_back(std::move(v)); }
  // Values below the innermost mark cannot be popped. This keeps every mark within the stack,
  // which pop_to_mark relies on when it turns a mark into an iterator.
  ValuePtr pop() {
    if (stack_.empty() || (!marks_.empty() && stack_.size() <= marks_.back())) fail("the pickle pops an empty stack");
    ValuePtr v = std::move(stack_.back());
    stack_.pop_back();
    return v;
  }
  ValuePtr& top() {
    if (stack_.empty()) fail("the pickle reads an empty stack");
    return stack_.back();
  }
  // Takes everything pushed since the last '(' in push order and drops that mark. A mark is the
  // stack size at the time: with two values below it and three above, the last three come out and
  // the stack shrinks to 2. An empty group gives an empty vector.
  std::vector<ValuePtr> pop_to_mark() {
    if (marks_.empty()) fail("the pickle closes a group it never opened");
    const std::size_t mark = marks_.back();
    marks_.pop_back();
    std::vector<ValuePtr> out(std::make_move_iterator(stack_.begin() + static_cast<std::ptrdiff_t>(mark)),
                              std::make_move_iterator(stack_.end()));
    stack_.resize(mark);
    return out;
  }

  // Has to be called for a child before it is stored in its parent. A leaf has depth 0, so a list
  // of texts gets 1 and a dictionary holding that list gets 2.
  void adopt(PickleValue& parent, const ValuePtr& child) {
    parent.depth = std::max(parent.depth, child->depth + 1);
    if (parent.depth > kMaxDepth) fail("values nest deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  ValuePtr tuple(std::vector<ValuePtr> items) {
    ValuePtr t = make(Kind::Tuple);
    for (const ValuePtr& item : items) adopt(*t, item);
    t->items = std::move(items);
    return t;
  }
  // Extends the list that stays on top of the stack, in place, so a memo entry pointing to the
  // same list sees the new items too.
  void append(std::vector<ValuePtr> items) {
    ValuePtr& list = top();
    if (list->kind != Kind::List) fail("the pickle appends to a value that is not a list");
    for (ValuePtr& item : items) {
      adopt(*list, item);
      list->items.push_back(std::move(item));
    }
  }
  // Expects keys and values alternating, as the pickle pushed them. Entries keep their stored
  // order, which keys and get_tensors pass on.
  void set_items(std::vector<ValuePtr> items) {
    if (items.size() % 2 != 0) fail("the pickle sets a key without a value");
    ValuePtr& dict = top();
    if (dict->kind != Kind::Dict) fail("the pickle sets an item of a value that is not a dictionary");
    for (std::size_t k = 0; k < items.size(); k += 2) {
      adopt(*dict, items[k]);
      adopt(*dict, items[k + 1]);
      dict->entries.emplace_back(std::move(items[k]), std::move(items[k + 1]));
    }
  }
  void text(std::size_t n) {
    ValuePtr v = make(Kind::Text);
    v->text = std::string(take(n));
    push(std::move(v));
  }
  void integer(std::int64_t i) {
    ValuePtr v = make(Kind::Int);
    v->integer = i;
    push(std::move(v));
  }
  // The memo shares the value with the stack and does not copy it: a container is usually memoised
  // while empty and filled afterwards.
  void memo_put(std::uint64_t key) { memo_[key] = top(); }
  void memo_get(std::uint64_t key) {
    const auto found = memo_.find(key);
    if (found == memo_.end()) fail("the pickle refers to a value it never stored");
    push(found->second);
  }
  // Keeps the callable as mere text; nothing is looked up or imported. The name matters only when
  // reduce or storage compares it with the ones they know.
  void global(std::string name) {
    ValuePtr v = make(Kind::Global);
    v->text = std::move(name);
    push(std::move(v));
  }

  // Carries out one opcode, reading its operands from the bytes that follow. Opcodes outside this
  // list end the run through the default branch.
  void step(unsigned char op) {
    switch (op) {
      case 0x80: if (static_cast<unsigned char>(byte()) > 5) fail("pickle protocol above 5"); return;
      case 0x95: take(8); return;  // FRAME: only a read-ahead hint
      case '(': marks_.push_back(stack_.size()); return;
      case '}': push(make(Kind::Dict)); return;
      case ']': push(make(Kind::List)); return;
      case ')': push(make(Kind::Tuple)); return;
      case 't': push(tuple(pop_to_mark())); return;
      case 0x85: case 0x86: case 0x87: {
        // The opcode encodes the tuple's length: 0x86 - 0x84 = 2. The last item is on top of the
        // stack, so the slots are filled from the back.
        std::vector<ValuePtr> items(op - 0x84);
        for (auto it = items.rbegin(); it != items.rend(); ++it) *it = pop();
        push(tuple(std::move(items)));
        return;
      }
      case 'l': { std::vector<ValuePtr> items = pop_to_mark(); push(make(Kind::List)); append(std::move(items)); return; }
      case 'd': { std::vector<ValuePtr> items = pop_to_mark(); push(make(Kind::Dict)); set_items(std::move(items)); return; }
      case 'a': { ValuePtr v = pop(); append({std::move(v)}); return; }
      case 'e': append(pop_to_mark()); return;
      // The value was pushed after its key and so comes off first.
      case 's': { ValuePtr v = pop(); ValuePtr k = pop(); set_items({std::move(k), std::move(v)}); return; }
      case 'u': set_items(pop_to_mark()); return;
      case 'q': memo_put(unsigned_le(1)); return;
      case 'r': memo_put(unsigned_le(4)); return;
      // This opcode carries no key: the value gets the number of entries stored so far, so the
      // first one becomes 0.
      case 0x94: memo_put(memo_.size()); return;
      case 'h': memo_get(unsigned_le(1)); return;
      case 'j': memo_get(unsigned_le(4)); return;
      case 'K': integer(static_cast<std::int64_t>(unsigned_le(1))); return;
      case 'M': integer(static_cast<std::int64_t>(unsigned_le(2))); return;
      // Four-byte integers are signed, unlike the one- and two-byte forms above: FF FF FF FF is -1
      // here, while a single FF under 'K' is 255.
      case 'J': integer(static_cast<std::int32_t>(static_cast<std::uint32_t>(unsigned_le(4)))); return;
      case 0x8a: {
        const std::size_t n = static_cast<unsigned char>(byte());
        if (n > 8) fail("an integer wider than 64 bits");
        std::uint64_t v = unsigned_le(n);
        // The byte FF alone gives v = 255 with its top bit 7 set, and filling the bits from 8 up
        // turns it into -1. Eight bytes need no filling, and a shift by 64 would be undefined;
        // zero bytes mean 0.
        if (n > 0 && n < 8 && (v >> (8 * n - 1)) != 0) v |= ~std::uint64_t{0} << (8 * n);  // sign-extend
        integer(static_cast<std::int64_t>(v));
        return;
      }
      case 0x88: case 0x89: { ValuePtr v = make(Kind::Bool); v->flag = op == 0x88; push(std::move(v)); return; }
      case 'N': push(make(Kind::None)); return;
      case 'G': {
        // Doubles are the one operand stored highest byte first, so unsigned_le cannot read them.
        std::uint64_t be = 0;
        for (const char c : take(8)) be = (be << 8) | static_cast<unsigned char>(c);
        ValuePtr v = make(Kind::Double);
        v->number = std::bit_cast<double>(be);
        push(std::move(v));
        return;
      }
      case 'X': text(unsigned_le(4)); return;
      case 0x8c: text(unsigned_le(1)); return;
      case 0x8d: text(unsigned_le(8)); return;
      case 'c': {
        std::string name(line());
        name += ' ';
        name += line();
        global(std::move(name));
        return;
      }
      case 0x93: {
        // The name lies above the module, and the declarators are evaluated left to right, so the
        // order of the two pops matters.
        const ValuePtr name = pop(), module = pop();
        if (name->kind != Kind::Text || module->kind != Kind::Text) fail("a callable named by a value that is not text");
        global(module->text + " " + name->text);
        return;
      }
      case 'Q': push(storage(*pop())); return;
      case 'R': { ValuePtr args = pop(); ValuePtr callable = pop(); push(reduce(*callable, *args)); return; }
      default: {
        static const char* const hex = "0123456789abcdef";
        fail(std::string("pickle opcode 0x") + hex[op >> 4] + hex[op & 15] + " is not plain data");
      }
    }
  }

  // ('storage', <storage type>, key, location, element count)
  ValuePtr storage(const PickleValue& pid) {
    // The location, items[3], is not examined: the elements land in ordinary memory wherever they
    // were saved from.
    if (pid.kind != Kind::Tuple || pid.items.size() != 5 || pid.items[0]->text != "storage" ||
        pid.items[1]->kind != Kind::Global || pid.items[2]->kind != Kind::Text || pid.items[4]->kind != Kind::Int) {
      fail("a stored reference that is not a tensor storage");
    }
    const std::string& type = pid.items[1]->text;
    int size = 0;
    if (type == "torch FloatStorage") size = 4;
    else if (type == "torch DoubleStorage" || type == "torch LongStorage") size = 8;
    else fail("storage type '" + type + "' is not read");
    const auto found = storages_.find(pid.items[2]->text);
    if (found == storages_.end()) fail("the tensor data '" + pid.items[2]->text + "' is missing from the archive");
    const std::int64_t numel = pid.items[4]->integer;
    // Six floats need a member of 24 bytes; three floats declared over 8 bytes are refused, as 12
    // differs from 8.
    if (numel < 0 || static_cast<std::uint64_t>(numel) * static_cast<std::uint64_t>(size) != found->second.size()) {
      fail("the tensor data '" + pid.items[2]->text + "' does not hold " + std::to_string(numel) + " elements");
    }
    ValuePtr v = make(Kind::Storage);
    v->text = type;
    v->integer = numel;
    v->tensor.values.resize(static_cast<std::size_t>(numel));
    const char* data = found->second.data();
    for (std::size_t k = 0; k < v->tensor.values.size(); ++k) {
      // memcpy is used because a member's bytes need not be aligned for their type. Doubles and
      // 64-bit integers are converted to float, so integers beyond 2^24 may be rounded.
      if (size == 4) {
        std::memcpy(&v->tensor.values[k], data + 4 * k, 4);
      } else if (type == "torch DoubleStorage") {
        double d;
        std::memcpy(&d, data + 8 * k, 8);
        v->tensor.values[k] = static_cast<float>(d);
      } else {
        std::int64_t i;
        std::memcpy(&i, data + 8 * k, 8);
        v->tensor.values[k] = static_cast<float>(i);
      }
    }
    return v;
  }

  // Refuses negative entries, so rebuild_tensor can take the last position along each dimension as
  // the one furthest into the storage.
  std::vector<std::int64_t> ints(const PickleValue& t, const char* what) {
    if (t.kind != Kind::Tuple) fail(std::string("a tensor's ") + what + " is not a tuple");
    std::vector<std::int64_t> out;
    for (const ValuePtr& item : t.items) {
      if (item->kind != Kind::Int || item->integer < 0) fail(std::string("a tensor's ") + what + " holds a bad entry");
      out.push_back(item->integer);
    }
    return out;
  }

  // _rebuild_tensor_v2(storage, offset, size, stride, requires_grad, hooks[, metadata])
  ValuePtr rebuild_tensor(const PickleValue& args) {
    // Arguments after the stride, such as the gradient flag and the hooks, are accepted but
    // ignored.
    if (args.items.size() < 4 || args.items[0]->kind != Kind::Storage || args.items[1]->kind != Kind::Int) {
      fail("a tensor rebuilt from arguments of the wrong kinds");
    }
    const PickleValue& store = *args.items[0];
    const std::vector<std::int64_t> shape = ints(*args.items[2], "size");
    const std::vector<std::int64_t> stride = ints(*args.items[3], "stride");
    if (shape.size() != stride.size()) fail("a tensor's size and stride disagree");
    // count becomes the number of elements and last the highest storage index the view touches.
    // Size {3, 2} with stride {1, 3} and offset 0 gives count 6 and last = 0 + 2*1 + 1*3 = 5,
    // which fits a storage of six. An empty shape leaves count at 1: a scalar read at the offset.
    std::int64_t count = 1, last = args.items[1]->integer;
    for (std::size_t d = 0; d < shape.size(); ++d) {
      if (__builtin_mul_overflow(count, shape[d], &count)) fail("a tensor too large");
      std::int64_t reach = 0;
      if (shape[d] > 0 && (__builtin_mul_overflow(shape[d] - 1, stride[d], &reach) ||
                           __builtin_add_overflow(last, reach, &last))) {
        fail("a tensor too large");
      }
    }
    // A tensor with a zero in its size reads no element, so its offset is not checked.
    if (count > 0 && (args.items[1]->integer < 0 || last >= store.integer)) fail("a tensor reaches past its storage");
    ValuePtr v = make(Kind::Tensor);
    v->tensor.shape = shape;
    v->tensor.values.resize(static_cast<std::size_t>(count));
    std::vector<std::int64_t> at(shape.size(), 0);
    for (std::int64_t k = 0; k < count; ++k) {
      std::int64_t index = args.items[1]->integer;
      for (std::size_t d = 0; d < shape.size(); ++d) index += at[d] * stride[d];
      v->tensor.values[static_cast<std::size_t>(k)] = store.tensor.values[static_cast<std::size_t>(index)];
      // Counts like an odometer, with the last dimension turning fastest, which yields C order.
      // For size {3, 2} and stride {1, 3} the storage indices run 0, 3, 1, 4, 2, 5.
      for (std::size_t d = shape.size(); d-- > 0;) {
        if (++at[d] < shape[d]) break;
        at[d] = 0;
      }
    }
    return v;
  }

  // Stands in for the pickle's function calls by comparing names. A type tag yields its first
  // argument unchanged, and an ordered dictionary starts empty because later opcodes fill it in
  // place.
  ValuePtr reduce(const PickleValue& callable, const PickleValue& args) {
    if (callable.kind != Kind::Global || args.kind != Kind::Tuple) fail("a call of something that is not a callable");
    if (callable.text == "torch.jit._pickle restore_type_tag") {
      if (args.items.empty()) fail("a type tag without its value");
      return args.items[0];
    }
    if (callable.text == "collections OrderedDict") {
      if (!args.items.empty()) fail("an ordered dictionary built from arguments");
      return make(Kind::Dict);
    }
    if (callable.text == "torch._utils _rebuild_tensor_v2") return rebuild_tensor(args);
    fail("the checkpoint calls '" + callable.text + "', which is not plain data");
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
  const std::map<std::string, std::string_view>& storages_;
  std::string origin_;
  std::vector<ValuePtr> stack_;
  std::vector<std::size_t> marks_;
  std::map<std::uint64_t, ValuePtr> memo_;
};

// Looks through lists and dictionaries down to their leaves. Dictionary keys must be texts, which
// lets get_tensors use a key's text without checking its kind.
bool is_plain(const PickleValue& v) {
  switch (v.kind) {
    case Kind::Bool: case Kind::Int: case Kind::Double: case Kind::Text: case Kind::Tensor: return true;
    case Kind::List:
      for (const ValuePtr& item : v.items) {
        if (!is_plain(*item)) return false;
      }
      return true;
    case Kind::Dict:
      for (const auto& [key, value] : v.entries) {
        if (key->kind != Kind::Text || !is_plain(*value)) return false;
      }
      return true;
    default: return false;
  }
}

[[noreturn]] void wrong_kind(const std::string& origin, const std::string& key, const char* kind) {
  throw CheckpointFileError(origin + ": key '" + key + "' is not " + kind);
}

}  // namespace

CheckpointFile CheckpointFile::from_members(const std::vector<std::pair<std::string, std::string>>& members,
                                            const std::string& origin) {
  // The archive's one folder holds data.pkl, its tensors under data/ and,
  // from some writers, the byte order.
  const std::string* pickle = nullptr;
  // Includes the trailing slash, as in "archive/", so the member names below are formed by plain
  // concatenation.
  std::string folder;
  for (const auto& [name, bytes] : members) {
    const std::size_t slash = name.find('/');
    if (slash != std::string::npos && name.substr(slash + 1) == "data.pkl") {
      if (pickle != nullptr) throw CheckpointFileError(origin + ": the archive holds two pickles");
      pickle = &bytes;
      folder = name.substr(0, slash + 1);
    }
  }
  if (pickle == nullptr) throw CheckpointFileError(origin + ": not a checkpoint archive (no data.pkl)");
  if (pickle->size() > kMaxPickleBytes) throw CheckpointFileError(origin + ": its pickle is implausibly large");
  // Views into the members' own bytes, not copies; members outlives the run, and storage copies
  // the elements out.
  std::map<std::string, std::string_view> storages;
  for (const auto& [name, bytes] : members) {
    if (name == folder + "byteorder" && bytes != "little") {
      throw CheckpointFileError(origin + ": tensors stored in '" + bytes.substr(0, 16) + "' byte order are not read");
    }
    // Skips the folder and the five characters of "data/", so "archive/data/0" is filed under "0",
    // the key the pickle uses.
    if (name.starts_with(folder + "data/")) storages.emplace(name.substr(folder.size() + 5), bytes);
  }
  const ValuePtr root = Unpickler(*pickle, storages, origin).run();
  if (root->kind != Kind::Dict) throw CheckpointFileError(origin + ": not a checkpoint dictionary");
  CheckpointFile out;
  out.origin_ = origin;
  for (const auto& [key, value] : root->entries) {
    if (key->kind != Kind::Text) throw CheckpointFileError(origin + ": a checkpoint key is not a text");
    if (!is_plain(*value)) throw CheckpointFileError(origin + ": key '" + key->text + "' holds a stored object, not plain data");
    // Shares the value with the pickle's tree, which is freed apart from the parts the entries
    // still hold.
    out.entries_.emplace_back(key->text, value);
  }
  return out;
}

CheckpointFile CheckpointFile::load(const fs::path& path) {
  const std::string origin = "checkpoint '" + path.filename().string() + "'";
  util::npz::Files members;
  // Only the ZIP reading is wrapped. from_members stays outside the try because its errors already
  // begin with the origin and would otherwise carry it twice.
  try {
    members = util::npz::read_zip(path, kMaxMemberBytes);
  } catch (const std::runtime_error& e) {
    throw CheckpointFileError(origin + ": not a readable checkpoint (" + e.what() + ")");
  }
  return from_members(members, origin);
}

bool CheckpointFile::contains(const std::string& key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return true;
  }
  return false;
}

std::vector<std::string> CheckpointFile::keys() const {
  std::vector<std::string> out;
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

// Searches in stored order and returns the first match. The reference lives as long as this
// object's entries; kind serves only for the message about a missing key.
const PickleValue& CheckpointFile::value(const std::string& key, const char* kind) const {
  for (const auto& [name, stored] : entries_) {
    if (name == key) return *stored;
  }
  throw CheckpointFileError(origin_ + ": key '" + key + "' is missing (expected " + kind + ")");
}

std::int64_t CheckpointFile::get_int(const std::string& key) const {
  const PickleValue& v = value(key, "an integer");
  if (v.kind != Kind::Int) wrong_kind(origin_, key, "an integer");
  return v.integer;
}

// Only absence gives nullopt; a key that is present with another kind still throws, through
// get_int.
std::optional<std::int64_t> CheckpointFile::find_int(const std::string& key) const {
  if (!contains(key)) return std::nullopt;
  return get_int(key);
}

std::optional<bool> CheckpointFile::find_bool(const std::string& key) const {
  if (!contains(key)) return std::nullopt;
  const PickleValue& v = value(key, "a truth value");
  if (v.kind != Kind::Bool) wrong_kind(origin_, key, "a truth value");
  return v.flag;
}

// Tensors from double and integer storages pass as well, since their values became floats on
// reading.
std::vector<float> CheckpointFile::get_floats(const std::string& key) const {
  const PickleValue& v = value(key, "a tensor");
  if (v.kind != Kind::Tensor || v.tensor.shape.size() != 1) wrong_kind(origin_, key, "a one-dimensional float array");
  return v.tensor.values;
}

// Copies every tensor out. One entry of another kind refuses the whole dictionary.
StoredTensors CheckpointFile::get_tensors(const std::string& key) const {
  const PickleValue& v = value(key, "a dictionary of tensors");
  if (v.kind != Kind::Dict) wrong_kind(origin_, key, "a dictionary of tensors");
  StoredTensors out;
  for (const auto& [name, tensor] : v.entries) {
    if (tensor->kind != Kind::Tensor) wrong_kind(origin_, key, "a dictionary of tensors");
    out.emplace_back(name->text, tensor->tensor);
  }
  return out;
}

}  // namespace vantorel::ml
