#include "vantorel/ingest/onshape/model.h"

#include <algorithm>
#include <set>

#include "vantorel/util/pyformat.h"
#include "vantorel/util/regex.h"
#include "vantorel/util/unicase.h"

namespace vantorel::ingest::onshape {
namespace {

const Json& need_list(const Json& map, std::string_view key, std::string_view where) {
  const Json& value = need(map, key, where);
  if (!value.is_array()) throw OnshapeDataError("Onshape " + std::string(where) + " '" + std::string(key) + "' is not a list");
  return value;
}

// Three numbers of a coordinate-system entry.
Eigen::Vector3d triple(const Json& cs, std::string_view key) {
  const Json& value = need(cs, key, "mate connector coordinate system");
  if (!value.is_array() || value.size() != 3) {
    throw OnshapeDataError("Onshape mate connector '" + std::string(key) + "' must hold 3 numbers");
  }
  return {as_float(value[0], "coordinate"), as_float(value[1], "coordinate"), as_float(value[2], "coordinate")};
}

std::vector<std::string> occurrence_path(const Json& occurrence) {
  const Json& path = need_list(occurrence, "path", "occurrence");
  std::vector<std::string> out;
  for (const Json& id : path) {
    if (!id.is_string()) throw OnshapeDataError("Onshape occurrence path holds an id that is not text");
    out.push_back(id.get<std::string>());
  }
  return out;
}

}  // namespace

void Dof::flip(bool flip_limits) {
  if (flip_limits && limits) limits = std::pair{-limits->second, -limits->first};
  T_world_mate.block<3, 1>(0, 1) = -T_world_mate.block<3, 1>(0, 1).eval();
  T_world_mate.block<3, 1>(0, 2) = -T_world_mate.block<3, 1>(0, 2).eval();
}

int Dof::other(int body) const { return body == body1 ? body2 : body1; }

std::optional<models::JointKind> mate_to_kind(std::string_view mate_type) {
  if (mate_type == "REVOLUTE" || mate_type == "CYLINDRICAL") return models::JointKind::REVOLUTE;
  if (mate_type == "SLIDER") return models::JointKind::PRISMATIC;
  if (mate_type == "FASTENED") return models::JointKind::FIXED;
  return std::nullopt;
}

std::string slug(std::string_view value) {
  static const util::Regex not_alphanumeric("[^\\p{L}\\p{N}]");
  static const util::Regex runs("_+");
  std::string out = runs.sub("_", not_alphanumeric.sub("_", value));
  const std::size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

std::string link_name(const Json& instance) {
  std::string name = "part";
  if (const Json& given = entry(instance, "name"); !given.is_null()) {
    if (!given.is_string()) throw OnshapeDataError("Onshape instance 'name' is not text");
    name = given.get<std::string>();
  }
  // Single blanks split; the instance index "<n>" goes when it is not all.
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t blank = name.find(' ', start);
    pieces.push_back(name.substr(start, blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  if (pieces.size() > 1 && pieces.back().starts_with("<")) pieces.pop_back();
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i ? "_" : "") + pieces[i];
  std::string out = slug(util::py_lower(joined));
  return out.empty() ? "part" : out;
}

Eigen::Matrix4d cs_to_T(const Json& cs) {
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.block<3, 1>(0, 0) = triple(cs, "xAxis");
  t.block<3, 1>(0, 1) = triple(cs, "yAxis");
  t.block<3, 1>(0, 2) = triple(cs, "zAxis");
  t.block<3, 1>(0, 3) = triple(cs, "origin");
  return t;
}

OnshapeAssembly::OnshapeAssembly(Json assembly_data, std::optional<Json> features_in, bool ignore)
    : features(std::move(features_in)), ignore_limits(ignore), data_(std::move(assembly_data)) {
  const Json& root = need(data_, "rootAssembly", "assembly definition");
  instances_ = &need_list(root, "instances", "root assembly");
  features_list_ = &need_list(root, "features", "root assembly");
  for (const Json& occurrence : need_list(root, "occurrences", "root assembly")) {
    std::vector<std::string> path = occurrence_path(occurrence);
    // A repeated path keeps its first position and takes the later map.
    if (const auto seen = occurrence_at_.find(path); seen != occurrence_at_.end()) {
      occurrences_[seen->second].second = &occurrence;
    } else {
      occurrence_at_.emplace(path, occurrences_.size());
      occurrences_.emplace_back(std::move(path), &occurrence);
    }
  }
  for (const Json& instance : *instances_) instance_by_id_[need_text(instance, "id", "instance")] = &instance;
  process_mates();
  build_trees();
  assign_link_names();
  warn_about_subassemblies();
}

void OnshapeAssembly::make_body(const std::string& instance_id) {
  if (instance_body.contains(instance_id)) return;
  instance_body[instance_id] = next_body++;
}

void OnshapeAssembly::merge(const std::string& a, const std::string& b) {
  make_body(a);
  make_body(b);
  const int b1 = std::min(instance_body.at(a), instance_body.at(b));
  const int b2 = std::max(instance_body.at(a), instance_body.at(b));
  for (auto& [id, body] : instance_body) {
    if (body == b2) body = b1;
  }
  for (Dof& dof : dofs) {
    if (dof.body1 == b2) dof.body1 = b1;
    if (dof.body2 == b2) dof.body2 = b1;
  }
}

Eigen::Matrix4d occurrence_transform(const Json& occurrence) {
  const Json& transform = need(occurrence, "transform", "occurrence");
  if (!transform.is_array() || transform.size() != 16) {
    throw OnshapeDataError("Onshape occurrence transform must hold 16 numbers");
  }
  Eigen::Matrix4d t;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) t(r, c) = as_float(transform[static_cast<std::size_t>(4 * r + c)], "transform entry");
  }
  return t;
}

Eigen::Matrix4d OnshapeAssembly::occurrence_T(const std::string& instance_id) const {
  const auto found = occurrence_at_.find({instance_id});
  if (found == occurrence_at_.end()) return Eigen::Matrix4d::Identity();
  return occurrence_transform(*occurrences_[found->second].second);
}

void OnshapeAssembly::build_trees() {
  std::set<int> bodies;
  for (const auto& [id, body] : instance_body) bodies.insert(body);
  // Each body's DOFs in list order: a tree meets them in that order without
  // scanning every DOF at every body it expands.
  DofIndex index{.incident = std::vector<std::vector<std::size_t>>(static_cast<std::size_t>(std::max(next_body, 0))),
                 .taken = std::vector<char>(dofs.size(), 0)};
  for (std::size_t i = 0; i < dofs.size(); ++i) {
    for (const int end : {dofs[i].body1, dofs[i].body2}) {
      if (end < 0 || end >= next_body) continue;
      std::vector<std::size_t>& list = index.incident[static_cast<std::size_t>(end)];
      if (list.empty() || list.back() != i) list.push_back(i);
    }
  }
  std::set<int> seen;
  for (const int body : bodies) {
    if (body != INSTANCE_IGNORE && !seen.contains(body)) build_tree(body, seen, index);
  }
}

void OnshapeAssembly::build_tree(int root, std::set<int>& seen, DofIndex& index) {
  root_nodes.push_back(root);
  std::vector<int> exploring = {root};
  std::set<int> queued = {root};
  while (!exploring.empty()) {
    const int current = exploring.back();
    exploring.pop_back();
    seen.insert(current);
    std::vector<int> children;
    // A DOF is taken by the first of its ends to be expanded; both ends of a
    // taken DOF are in this tree, so no later tree could meet it.
    if (current >= 0 && current < next_body) {
      for (const std::size_t i : index.incident[static_cast<std::size_t>(current)]) {
        if (index.taken[i]) continue;
        index.taken[i] = 1;
        Dof& dof = dofs[i];
        if (dof.body1 == current) {
          // Against the tree: the child is the other end; the limits stay.
          dof.flip(/*flip_limits=*/false);
          children.push_back(dof.body2);
        } else {
          children.push_back(dof.body1);
        }
      }
    }
    tree_children.emplace_back(current, children);
    // A body reached twice (a ring, or two DOFs on one pair) would get two
    // parents; a DOF on one body would be its own parent.
    for (const int child : children) {
      if (seen.contains(child) || queued.contains(child)) throw OnshapeIngestError("DOF graph has a loop; not a tree");
      queued.insert(child);
      exploring.push_back(child);
    }
  }
}

// The occurrence with its instance when it is a top-level part occurrence.
std::optional<OccurrenceOfPart> OnshapeAssembly::top_level_part(const std::vector<std::string>& path,
                                                                const Json* occurrence) const {
  if (path.size() != 1) return std::nullopt;
  const auto instance = instance_by_id_.find(path.front());
  if (instance == instance_by_id_.end() || entry(*instance->second, "type") != "Part") return std::nullopt;
  return OccurrenceOfPart{occurrence, instance->second};
}

std::vector<OccurrenceOfPart> OnshapeAssembly::body_part_occurrences(int body) const {
  std::vector<OccurrenceOfPart> out;
  for (const auto& [path, occurrence] : occurrences_) {
    const auto part = top_level_part(path, occurrence);
    if (!part) continue;
    const auto owner = instance_body.find(path.front());
    if (owner != instance_body.end() && owner->second == body) out.push_back(*part);
  }
  return out;
}

std::map<int, std::vector<OccurrenceOfPart>> OnshapeAssembly::part_occurrences_by_body() const {
  std::map<int, std::vector<OccurrenceOfPart>> out;
  for (const auto& [path, occurrence] : occurrences_) {
    const auto part = top_level_part(path, occurrence);
    if (!part) continue;
    const auto owner = instance_body.find(path.front());
    if (owner != instance_body.end()) out[owner->second].push_back(*part);
  }
  return out;
}

std::string OnshapeAssembly::base_link_name(int body) const {
  if (const auto named = link_names.find(body); named != link_names.end()) return named->second;
  for (const Json& instance : *instances_) {
    const auto owner = instance_body.find(need_text(instance, "id", "instance"));
    if (owner != instance_body.end() && owner->second == body) return link_name(instance);
  }
  return "link_" + std::to_string(body);
}

std::string OnshapeAssembly::body_link_name(int body) const {
  if (const auto unique = unique_names_.find(body); unique != unique_names_.end()) return unique->second;
  return base_link_name(body);
}

void OnshapeAssembly::assign_link_names() {
  std::set<int> bodies;
  for (const auto& [id, body] : instance_body) {
    if (body != INSTANCE_IGNORE) bodies.insert(body);
  }
  std::set<std::string> taken;
  const auto claim = [&](int body, const std::string& wanted) {
    std::string name = wanted;
    for (int n = 2; taken.contains(name); ++n) name = wanted + "_" + std::to_string(n);
    taken.insert(name);
    unique_names_[body] = name;
    return name;
  };
  // Names the designer gave come first, in body order; derived ones after.
  for (const int body : bodies) {
    const auto named = link_names.find(body);
    if (named == link_names.end()) continue;
    const std::string name = claim(body, named->second);
    if (name != named->second) {
      warnings_.push_back("[WARNING] Onshape link name " + util::py_repr_str(named->second) +
                          " is given to more than one body; this one is named " + util::py_repr_str(name));
    }
  }
  // The first instance of each body names it, found in one pass.
  std::map<int, const Json*> first_instance;
  for (const Json& instance : *instances_) {
    const auto owner = instance_body.find(need_text(instance, "id", "instance"));
    if (owner != instance_body.end()) first_instance.emplace(owner->second, &instance);
  }
  for (const int body : bodies) {
    if (link_names.contains(body)) continue;
    const auto first = first_instance.find(body);
    claim(body, first != first_instance.end() ? link_name(*first->second) : "link_" + std::to_string(body));
  }
}

void OnshapeAssembly::warn_about_subassemblies() {
  for (const Json& instance : *instances_) {
    if (entry(instance, "type") != "Assembly" || truthy(entry(instance, "suppressed"))) continue;
    const Json& name = entry(instance, "name");
    warnings_.push_back("[WARNING] Onshape sub-assembly " +
                        util::py_repr_str(name.is_string() ? name.get<std::string>() : need_text(instance, "id", "instance")) +
                        " is not read: only top-level parts become links, so its parts are left out");
  }
}

const std::vector<int>& OnshapeAssembly::children_of(int body) const {
  static const std::vector<int> none;
  for (const auto& [parent, children] : tree_children) {
    if (parent == body) return children;
  }
  return none;
}

}  // namespace vantorel::ingest::onshape
