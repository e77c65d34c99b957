/*
 * Names hull tables by a digest of their mesh file, splits the packed form of such tables, and
 * turns model files, compiled tables and screen inputs into JSON and back. A reader takes the same
 * keys its writers put in, and a required key that is absent throws. File bytes either go into the
 * JSON as binary values or, in the overloads with `blocks`, pass through mesh::request_bytes,
 * which may leave them as views into the caller's model. The readers expect binary values for file
 * bytes.
 */
#include "vantorel/validate/physics_model.h"

#include <cstdint>
#include <cstring>
#include <numeric>

#include "vantorel/mesh/reader_worker.h"

#include "vantorel/util/pytext.h"
#include "vantorel/util/sha256.h"

namespace vantorel::validate {

std::string hull_table_key(std::string_view file_name, std::string_view bytes) {
  const std::size_t dot = file_name.find_last_of('.');
  const std::string extension =
      util::ascii_lower(dot == std::string_view::npos ? std::string_view() : file_name.substr(dot + 1));
  util::Sha256 digest;
  digest.update(extension);
  digest.update(std::string_view("\0", 1));
  digest.update(bytes);
  return digest.digest();
}

std::vector<PackedTable> packed_tables(std::string_view packed) {
  std::vector<PackedTable> out;
  // The results are views into `packed`, which must outlive them. With 4-byte ints, an entry with
  // a count of 3 takes 32 + 4 + 12 = 48 bytes, so the next one starts 48 bytes on.
  for (std::size_t at = 0; at + kHullTableKeyBytes + sizeof(std::uint32_t) <= packed.size();) {
    std::uint32_t count = 0;
    std::memcpy(&count, packed.data() + at + kHullTableKeyBytes, sizeof count);
    const std::size_t ints_at = at + kHullTableKeyBytes + sizeof count;
    const std::size_t bytes = std::size_t{count} * sizeof(int);
    // Compared with what is left rather than added to the offset, so a huge count cannot wrap; the
    // loop condition has already put ints_at within `packed`.
    if (bytes > packed.size() - ints_at) break;
    out.push_back(PackedTable{.key = packed.substr(at, kHullTableKeyBytes),
                              .entry = packed.substr(at, ints_at + bytes - at),
                              .ints = packed.data() + ints_at,
                              .count = count});
    at = ints_at + bytes;
  }
  return out;
}

namespace {

Json vec_json(const Eigen::Vector3d& v) { return Json::array({v.x(), v.y(), v.z()}); }

// Throws when there are fewer than three elements; further ones are ignored.
Eigen::Vector3d vec_from(const Json& j) {
  return {j.at(0).get<double>(), j.at(1).get<double>(), j.at(2).get<double>()};
}

// Mesh bytes need not be valid UTF-8, which a JSON string must be, so they travel as a binary
// value, the one kind bytes_from accepts.
Json bytes_json(const std::string& bytes) {
  return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::string bytes_from(const Json& j) {
  const auto& binary = j.get_binary();
  return std::string(binary.begin(), binary.end());
}

}  // namespace

Json to_json(const LinkBox& value) {
  return Json{{"link", value.link}, {"min", vec_json(value.min)}, {"max", vec_json(value.max)}};
}

void from_json(const Json& j, LinkBox& value) {
  value.link = j.at("link").get<std::string>();
  value.min = vec_from(j.at("min"));
  value.max = vec_from(j.at("max"));
}

namespace {

// Shared by the writers of ModelFiles, so from_json finds the same keys whichever of them made the
// JSON.
Json model_json(const std::string& main_name, const std::string& main_text, Json files) {
  return Json{{"main_name", main_name}, {"main_text", main_text}, {"files", std::move(files)}};
}

}  // namespace

Json to_json(const ModelFiles& value) {
  Json files = Json::array();
  // Pairs in an array keep the files' order and any repeated name, which an object keyed by name
  // would lose.
  for (const auto& [name, bytes] : value.files) files.push_back(Json::array({name, bytes_json(bytes)}));
  return model_json(value.main_name, value.main_text, std::move(files));
}

Json to_json(const ModelFiles& value, std::vector<std::string_view>& blocks) {
  std::vector<std::size_t> all(value.files.size());
  // With three files `all` is 0, 1, 2: the whole model is the picked form with nothing left out.
  std::iota(all.begin(), all.end(), std::size_t{0});
  return to_json(value, value.main_text, all, blocks);
}

Json to_json(const ModelFiles& value, const std::string& main_text, std::span<const std::size_t> picked,
             std::vector<std::string_view>& blocks) {
  Json files = Json::array();
  for (const std::size_t i : picked) {
    // Bound by reference: request_bytes may keep a view of `bytes`, which must point into `value`
    // and not into a copy gone after this pass. An index out of range throws.
    const auto& [name, bytes] = value.files.at(i);
    files.push_back(Json::array({name, mesh::request_bytes(bytes, blocks)}));
  }
  return model_json(value.main_name, main_text, std::move(files));
}

void from_json(const Json& j, ModelFiles& value) {
  value.main_name = j.at("main_name").get<std::string>();
  value.main_text = j.at("main_text").get<std::string>();
  // The target may have been used before; without this its old files would stay in front of the
  // new ones.
  value.files.clear();
  for (const Json& f : j.at("files")) value.files.emplace_back(f.at(0).get<std::string>(), bytes_from(f.at(1)));
}

Json to_json(const ModelTables& value) {
  Json bodies = Json::array();
  for (const BodyRow& b : value.bodies) {
    bodies.push_back(Json{{"name", b.name},
                          {"parent", b.parent},
                          {"geom_count", b.geom_count},
                          {"home_pos", vec_json(b.home_pos)},
                          {"home_quat", Json::array({b.home_quat[0], b.home_quat[1], b.home_quat[2], b.home_quat[3]})}});
  }
  Json joints = Json::array();
  for (const JointRow& r : value.joints) {
    joints.push_back(Json{{"name", r.name},
                          {"type", r.type},
                          {"body", r.body},
                          {"pos", vec_json(r.pos)},
                          {"axis", vec_json(r.axis)},
                          {"limited", r.limited},
                          {"range", Json::array({r.range.first, r.range.second})}});
  }
  return Json{{"version", value.version},
              {"bodies", std::move(bodies)},
              {"joints", std::move(joints)},
              {"warnings", value.warnings}};
}

void from_json(const Json& j, ModelTables& value) {
  value.version = j.at("version").get<int>();
  value.bodies.clear();
  for (const Json& b : j.at("bodies")) {
    value.bodies.push_back(BodyRow{.name = b.at("name").get<std::string>(),
                                   .parent = b.at("parent").get<int>(),
                                   .geom_count = b.at("geom_count").get<int>(),
                                   .home_pos = vec_from(b.at("home_pos"))});
    // Unlike the other fields, the orientation may be absent: without an array of four the row
    // keeps its default, the identity (1, 0, 0, 0).
    if (const auto q = b.find("home_quat"); q != b.end() && q->is_array() && q->size() == 4) {
      value.bodies.back().home_quat = Eigen::Vector4d(q->at(0).get<double>(), q->at(1).get<double>(),
                                                      q->at(2).get<double>(), q->at(3).get<double>());
    }
  }
  value.joints.clear();
  for (const Json& r : j.at("joints")) {
    value.joints.push_back(JointRow{.name = r.at("name").get<std::string>(),
                                    .type = r.at("type").get<std::string>(),
                                    .body = r.at("body").get<int>(),
                                    .pos = vec_from(r.at("pos")),
                                    .axis = vec_from(r.at("axis")),
                                    .limited = r.at("limited").get<bool>(),
                                    .range = {r.at("range").at(0).get<double>(), r.at("range").at(1).get<double>()}});
  }
  value.warnings = j.at("warnings").get<std::vector<std::string>>();
}

namespace {

Json screen_json(const ScreenModel& value, Json model) {
  Json com = Json::object();
  for (const auto& [link, offset] : value.com_in_link) com[link] = vec_json(offset);
  Json joints = Json::array();
  for (const ScreenJointInfo& info : value.joints) {
    // null stands for no limits given, which differs from the pair (0, -1): that goes out as [0,
    // -1] and comes back as a pair.
    const Json limits =
        info.limits ? Json::array({info.limits->first, info.limits->second}) : Json(nullptr);
    joints.push_back(Json{{"name", info.name},
                          {"child", info.child},
                          {"type", info.type},
                          {"limits", limits},
                          {"zero_axis", info.zero_axis}});
  }
  return Json{{"model", std::move(model)},
              {"root_link", value.root_link},
              {"com_in_link", std::move(com)},
              {"joints", std::move(joints)}};
}

}  // namespace

Json to_json(const ScreenModel& value) { return screen_json(value, to_json(value.model)); }

Json to_json(const ScreenModel& value, std::vector<std::string_view>& blocks) {
  return screen_json(value, to_json(value.model, blocks));
}

// Fields are replaced one after another, so a throw on a missing key leaves `value` partly filled.
void from_json(const Json& j, ScreenModel& value) {
  from_json(j.at("model"), value.model);
  value.root_link = j.at("root_link").get<std::string>();
  value.com_in_link.clear();
  for (const auto& [link, offset] : j.at("com_in_link").items()) value.com_in_link[link] = vec_from(offset);
  value.joints.clear();
  for (const Json& info : j.at("joints")) {
    std::optional<std::pair<double, double>> limits;
    if (const Json& l = info.at("limits"); !l.is_null()) limits = std::pair{l.at(0).get<double>(), l.at(1).get<double>()};
    value.joints.push_back(ScreenJointInfo{.name = info.at("name").get<std::string>(),
                                           .child = info.at("child").get<std::string>(),
                                           .type = info.at("type").get<std::string>(),
                                           .limits = limits,
                                           .zero_axis = info.at("zero_axis").get<bool>()});
  }
}

}  // namespace vantorel::validate
