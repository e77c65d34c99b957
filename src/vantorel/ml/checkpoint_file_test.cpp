/*
 * Tests the checkpoint reader on archives built in memory, on a shipped model with one bit
 * flipped, and on small graph network files. Pickle emits opcodes by chained calls, floats turns
 * numbers into tensor bytes, and archive joins both into the member list that from_members takes.
 * graph_checkpoint uses the same helpers to describe a complete network, which a test case can
 * alter before it is written to disk and loaded through GraphModel.
 */
#include "vantorel/ml/checkpoint_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/ml/networks.h"
#include "vantorel/util/npz.h"
#include "vantorel/util/package_data.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;
using Members = std::vector<std::pair<std::string, std::string>>;

// Writes pickle opcodes the way the training side's archive does.
struct Pickle {
  // Starts with the protocol opcode and version 2. The stop opcode is missing on purpose: archive
  // adds it, so calls can be chained up to that point.
  std::string b = "\x80\x02";
  Pickle& op(char c) {
    b += c;
    return *this;
  }
  // Emits a four-byte length and then the raw characters, with no terminator.
  Pickle& text(const std::string& s) {
    const auto n = static_cast<std::uint32_t>(s.size());
    b += 'X';
    b.append(reinterpret_cast<const char*>(&n), 4);
    b += s;
    return *this;
  }
  Pickle& integer(std::int32_t i) {
    b += 'J';
    b.append(reinterpret_cast<const char*>(&i), 4);
    return *this;
  }
  Pickle& global(const std::string& module, const std::string& name) {
    b += 'c' + module + '\n' + name + '\n';
    return *this;
  }
  // A float tensor over storage `key` of `numel` elements.
  Pickle& tensor(const std::string& key, std::int32_t numel, const std::vector<std::int32_t>& size,
                 const std::vector<std::int32_t>& stride, std::int32_t offset = 0) {
    // Emits the call as the machine consumes it: callable, open argument group, storage reference,
    // offset, size, stride, a false gradient flag and an empty ordered dictionary for the hooks.
    // The last 't' closes the arguments and the last 'R' makes the call, leaving one tensor on the
    // stack.
    global("torch._utils", "_rebuild_tensor_v2").op('(');
    op('(').text("storage").global("torch", "FloatStorage").text(key).text("cpu").integer(numel).op('t').op('Q');
    integer(offset).op('(');
    for (const std::int32_t s : size) integer(s);
    op('t').op('(');
    for (const std::int32_t s : stride) integer(s);
    op('t').op('\x89').global("collections", "OrderedDict").op(')').op('R').op('t').op('R');
    return *this;
  }
};

// Four bytes per number, copied as they lie in memory: six floats give a 24-byte member.
std::string floats(const std::vector<float>& v) {
  std::string out(v.size() * 4, '\0');
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// Ends the pickle with the stop opcode and files each data entry under the folder's data/ path.
// The version member shows that members the reader has no use for do no harm.
Members archive(const Pickle& p, Members data = {}) {
  Members m = {{"archive/data.pkl", p.b + "."}};
  for (auto& [key, bytes] : data) m.emplace_back("archive/data/" + key, std::move(bytes));
  m.emplace_back("archive/version", "3\n");
  return m;
}

TEST(CheckpointFile, PlainValuesAndAStridedTensorReadBack) {
  Pickle p;
  // The root dictionary is wrapped in a type tag call: its entries are set first, then the
  // dictionary and the tag text are paired by 0x86 and passed to the callable by 'R'.
  p.global("torch.jit._pickle", "restore_type_tag").op('}').op('(');
  p.text("n_feats").integer(7).text("flag").op('\x88').text("names").op(']').op('(').text("a").text("b").op('e');
  p.text("state_dict").op('}').op('(').text("w").tensor("0", 6, {3, 2}, {1, 3}).op('u');
  p.op('u').text("Dict[str, Any]").op('\x86').op('R');
  const CheckpointFile ckpt = CheckpointFile::from_members(archive(p, {{"0", floats({1, 2, 3, 4, 5, 6})}}), "test");
  EXPECT_EQ(ckpt.keys(), (std::vector<std::string>{"n_feats", "flag", "names", "state_dict"}));
  EXPECT_EQ(ckpt.get_int("n_feats"), 7);
  EXPECT_EQ(ckpt.find_bool("flag"), true);
  EXPECT_EQ(ckpt.find_int("width"), std::nullopt);
  const StoredTensors state = ckpt.get_tensors("state_dict");
  ASSERT_EQ(state.size(), 1U);
  // A transposed view: rows follow the stride of 1.
  EXPECT_EQ(state[0].second.shape, (std::vector<std::int64_t>{3, 2}));
  // Row r and column c read storage index r + 3c, so the rows are {1, 4}, {2, 5} and {3, 6}.
  EXPECT_EQ(state[0].second.values, (std::vector<float>{1, 4, 2, 5, 3, 6}));
  // A truth value is not accepted as an integer, and a missing key throws here, where find_int
  // above gives nullopt.
  EXPECT_THROW(ckpt.get_int("flag"), CheckpointFileError);
  EXPECT_THROW(ckpt.get_int("absent"), CheckpointFileError);
}

TEST(CheckpointFile, WhatIsNotPlainDataIsRefused) {
  // Builds {"k": value}, so that each case has to supply only the opcodes of the value under test.
  const auto dict_of = [](const std::function<void(Pickle&)>& value) {
    Pickle p;
    p.op('}').text("k");
    value(p);
    p.op('s');
    return p;
  };
  struct Case {
    const char* name;
    Members members;
    const char* message;
  };
  Pickle deep;
  deep.op('}').text("k");
  // Forty empty lists are pushed and then appended from the innermost outwards. The n-th append
  // gives its parent depth n, so the thirty-third passes the limit of 32.
  for (int i = 0; i < 40; ++i) deep.op(']');
  for (int i = 0; i < 39; ++i) deep.op('a');
  deep.op('s');
  Pickle truncated = dict_of([](Pickle& p) { p.text("v"); });
  // Cuts off the set-item opcode, the letter "v" and the last byte of its length. The reader then
  // finds three of the four length bytes.
  truncated.b.resize(truncated.b.size() - 3);
  // The bounds cases sit just past the limit: offset 1 with two elements reaches index 2 in a
  // storage of two, and three declared floats need 12 bytes where the member has 8.
  const std::vector<Case> cases = {
      {"a call of another callable",
       archive(dict_of([](Pickle& p) { p.global("os", "system").text("true").op('\x85').op('R'); })),
       "calls 'os system'"},
      {"an object built from state", archive(dict_of([](Pickle& p) { p.op('}').op('}').op('b'); })),
       "opcode 0x62 is not plain data"},
      {"a value that is not plain", archive(dict_of([](Pickle& p) { p.op('N'); })), "not plain data"},
      {"a pickle cut short", Members{{"archive/data.pkl", truncated.b}}, "ends early"},
      {"tensor data missing", archive(dict_of([](Pickle& p) { p.tensor("0", 2, {2}, {1}); })),
       "'0' is missing from the archive"},
      {"a tensor past its storage", archive(dict_of([](Pickle& p) { p.tensor("0", 2, {2}, {1}, 1); }), {{"0", floats({1, 2})}}),
       "reaches past its storage"},
      {"storage of another size", archive(dict_of([](Pickle& p) { p.tensor("0", 3, {2}, {1}); }), {{"0", floats({1, 2})}}),
       "does not hold 3 elements"},
      {"nesting without end", archive(deep), "nest deeper"},
      {"no pickle", Members{{"archive/version", "3\n"}}, "no data.pkl"},
      {"big-endian tensors", [] {
         // The pickle itself is a valid empty dictionary, so only the byteorder member can cause
         // the refusal.
         Members m = archive(Pickle().op('}'));
         m.emplace_back("archive/byteorder", "big");
         return m;
       }(), "byte order"},
      {"a root that is not a dictionary", archive(Pickle().integer(3)), "not a checkpoint dictionary"},
  };
  for (const Case& c : cases) {
    try {
      CheckpointFile::from_members(c.members, "checkpoint 'x.pt'");
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const CheckpointFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
      // The message must also begin with the origin, since that is what tells the user which file
      // was refused.
      EXPECT_EQ(std::string(e.what()).rfind("checkpoint 'x.pt': ", 0), 0U) << c.name << ": " << e.what();
    }
  }
}

// A flipped bit in a stored weight fails the member's checksum, so the
// network is not served with a changed weight.
TEST(CheckpointFile, ADamagedArchiveIsRefused) {
  const fs::path shipped = util::package_data_path("models") / "joint_gnn.pt";
  std::ifstream in(shipped, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 5000U);
  // Inside the first tensor member (stored, not deflated).
  const std::size_t at = bytes.find("archive/data/0") + 100;
  // XOR with a single set bit always changes the byte, whatever it held.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
  test_support::TempDir dir;
  { std::ofstream(dir.path() / "joint_gnn.pt", std::ios::binary) << bytes; }
  EXPECT_THROW(CheckpointFile::load(dir.path() / "joint_gnn.pt"), CheckpointFileError);
  EXPECT_THROW(GraphModel::load(dir.path() / "joint_gnn.pt"), CheckpointFileError);
  // The untouched file loads, so the two refusals above come from the flipped bit.
  EXPECT_NO_THROW(GraphModel::load(shipped));
}

// A graph network's checkpoint of width 2 from hand-made parameters, with
// `edit` applied to its entries before they are written.
Members graph_checkpoint(const std::function<void(std::vector<std::pair<std::string, std::vector<std::int32_t>>>&)>& edit,
                         bool has_axis_reg) {
  // The order matters: the case about a layer of another shape changes entry 6, which is
  // node0.0.weight. Entries added ahead of it would shift that index.
  std::vector<std::pair<std::string, std::vector<std::int32_t>>> shapes = {
      {"enc.0.weight", {64, 3}},   {"enc.0.bias", {64}},     {"enc.2.weight", {128, 64}}, {"enc.2.bias", {128}},
      {"enc.4.weight", {2, 128}},  {"enc.4.bias", {2}},      {"node0.0.weight", {2, 9}},  {"node0.0.bias", {2}},
      {"mp.0.0.weight", {2, 4}},   {"mp.0.0.bias", {2}},     {"mp.1.0.weight", {2, 4}},   {"mp.1.0.bias", {2}},
      {"edge.0.weight", {2, 4}},   {"edge.0.bias", {2}},     {"struct_head.weight", {1, 2}}, {"struct_head.bias", {1}},
      {"type_head.weight", {4, 2}}, {"type_head.bias", {4}}, {"axis_head.weight", {3, 2}}, {"axis_head.bias", {3}},
      {"axis_reg_head.weight", {3, 2}}, {"axis_reg_head.bias", {3}}, {"actuated_head.weight", {1, 2}},
      {"actuated_head.bias", {1}}};
  edit(shapes);
  Pickle p;
  // Two groups are open from here on, one for the root and one for state_dict. The first 'u' below
  // closes the parameters, the second the root.
  p.op('}').op('(').text("state_dict").op('}').op('(');
  Members data;
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    const auto& shape = shapes[k].second;
    const std::int32_t numel = shape.size() == 1 ? shape[0] : shape[0] * shape[1];
    // Row-major layout without gaps: shape {64, 3} has 192 elements and stride {3, 1}. Each
    // parameter gets a storage of its own, named by its position in the list.
    const std::vector<std::int32_t> stride = shape.size() == 1 ? std::vector<std::int32_t>{1}
                                                               : std::vector<std::int32_t>{shape[1], 1};
    p.text(shapes[k].first).tensor(std::to_string(k), numel, shape, stride);
    data.emplace_back(std::to_string(k), floats(std::vector<float>(static_cast<std::size_t>(numel), 0.5F)));
  }
  // has_axis_reg is always written, but no flag for the actuation head is, which is the situation
  // the second case depends on.
  p.op('u').text("n_feats").integer(7).text("width").integer(2).text("has_axis_reg").op(has_axis_reg ? '\x88' : '\x89');
  p.op('u');
  return archive(p, data);
}

// A head may be left out only as a whole and only when no flag claims it. Missing weights, half a
// head, wrong shapes and unknown names are each refused with a message naming the parameter.
TEST(CheckpointFile, GraphNetworkLoadingIsStrictExceptForTheTwoOptionalHeads) {
  using Shapes = std::vector<std::pair<std::string, std::vector<std::int32_t>>>;
  const auto drop = [](const std::string& prefix) {
    // The prefix is captured by value because the returned function outlives this call; the inner
    // lambda runs at once and can refer to it.
    return [prefix](Shapes& s) { std::erase_if(s, [&](const auto& e) { return e.first.rfind(prefix, 0) == 0; }); };
  };
  struct Case {
    const char* name;
    std::function<void(Shapes&)> edit;
    bool has_axis_reg;
    const char* message;  // nullptr: loads
  };
  const std::vector<Case> cases = {
      {"as written", [](Shapes&) {}, true, nullptr},
      {"no actuation head while its flag is absent", drop("actuated_head."), true, nullptr},
      {"no axis head while its flag is false", drop("axis_reg_head."), false, nullptr},
      {"no axis head while its flag is true", drop("axis_reg_head."), true,
       "\"has_axis_reg\" is true but the parameters of axis_reg_head are missing"},
      {"half an optional head", [](Shapes& s) { std::erase_if(s, [](const auto& e) { return e.first == "actuated_head.bias"; }); },
       false, "lacks the network parameter 'actuated_head.bias'"},
      {"a layer missing", drop("type_head.weight"), true, "lacks the network parameter 'type_head.weight'"},
      {"a layer of another shape", [](Shapes& s) { s[6].second = {2, 8}; }, true,
       "parameter 'node0.0.weight' has shape [2, 8], the network needs [2, 9]"},
      {"an unknown entry", [](Shapes& s) { s.push_back({"extra.weight", {1}}); }, true,
       "'extra.weight' belongs to no layer"},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    const fs::path file = dir.path() / "joint_gnn.pt";
    // Each case overwrites the same file, so a case sees only the checkpoint written just before
    // it.
    util::npz::write_zip(file, graph_checkpoint(c.edit, c.has_axis_reg), false);
    if (c.message == nullptr) {
      EXPECT_NO_THROW(GraphModel::load(file)) << c.name;
      continue;
    }
    try {
      GraphModel::load(file);
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const CheckpointFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace vantorel::ml
