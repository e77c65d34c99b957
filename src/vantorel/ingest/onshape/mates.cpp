// Reading the mate naming convention of an Onshape assembly (see model.h):
// joints from "dof_" mates, rigid merges from "fix_" and plain fastened mates,
// link names from "link_" connectors, and joint limits from the feature list.
#include <cmath>
#include <numbers>

#include "vantorel/ingest/onshape/model.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"

namespace vantorel::ingest::onshape {
namespace {

std::vector<std::string> split_underscores(const std::string& text) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find('_', start);
    pieces.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return pieces;
    start = at + 1;
  }
}

std::string join_underscores(const std::vector<std::string>& pieces, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += (i > from ? "_" : "") + pieces[i];
  return out;
}

// The first element of a mated entity's or connector's occurrence path, or
// "" when the path is empty.
std::string first_instance(const Json& path) {
  if (!path.is_array() || path.empty()) return "";
  if (!path[0].is_string()) throw OnshapeDataError("Onshape occurrence path holds an id that is not text");
  return path[0].get<std::string>();
}

struct DofName {
  std::string joint;  // the name without "dof" and the inversion token
  std::vector<std::string> tokens;
  bool inverted = false;
};

DofName read_dof_name(const std::string& mate_name) {
  std::vector<std::string> pieces = split_underscores(mate_name);
  DofName out;
  out.tokens.assign(pieces.begin() + 1, pieces.end());
  if (!out.tokens.empty() && (out.tokens.back() == "inv" || out.tokens.back() == "inverted")) {
    out.inverted = true;
    out.tokens.pop_back();
  }
  out.joint = join_underscores(out.tokens, 0, out.tokens.size());
  if (out.joint.empty()) throw OnshapeIngestError("DOF '" + mate_name + "' must have a name");
  return out;
}

models::JointKind dof_kind(const DofName& name, const std::string& mate_type) {
  if (mate_type == "REVOLUTE" || mate_type == "CYLINDRICAL") {
    for (const std::string& token : name.tokens) {
      if (token == "wheel" || token == "continuous") return models::JointKind::CONTINUOUS;
    }
    return models::JointKind::REVOLUTE;
  }
  if (const auto kind = mate_to_kind(mate_type)) return *kind;
  throw OnshapeIngestError("DOF '" + name.joint + "' has unsupported mate type " + mate_type +
                           " (only REVOLUTE, CYLINDRICAL, SLIDER, FASTENED)");
}

bool starts_with_any(const std::string& text, std::initializer_list<std::string_view> prefixes) {
  for (const std::string_view prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

double read_quantity(const Json& parameter) {
  static const util::Regex quantity("^(-?[\\d.eE+]+)\\s*([a-zA-Z]*)$");
  const Json& message = need(parameter, "message", "quantity parameter");
  const Json& expression = entry(message, "expression");
  if (expression.is_string()) {
    const std::string text(util::py_strip(expression.get<std::string>()));
    if (const auto match = quantity.fullmatch(text)) {
      const std::string number = *match->group(1);
      const std::optional<double> value = util::parse_py_float(number);
      if (!value) throw std::invalid_argument("could not convert string to float: " + util::py_repr_str(number));
      return match->group(2) == "deg" ? *value * (std::numbers::pi / 180.0) : *value;
    }
  }
  const Json& value = entry(message, "value");
  return value.is_null() ? 0.0 : as_float(value, "quantity value");
}

std::vector<OnshapeAssembly::MatePair> OnshapeAssembly::mating_pairs() const {
  std::vector<MatePair> out;
  for (const Json& feature : *features_list_) {
    if (entry(feature, "featureType") != "mate") continue;
    if (truthy(entry(feature, "suppressed"))) continue;
    const Json& data = need(feature, "featureData", "mate feature");
    const Json& entities = entry(data, "matedEntities");
    if (!entities.is_array() || entities.size() != 2) continue;
    const std::string first = first_instance(need(entities[0], "matedOccurrence", "mated entity"));
    const std::string second = first_instance(need(entities[1], "matedOccurrence", "mated entity"));
    if (first.empty() || second.empty()) continue;
    out.push_back({&data, first, second});
  }
  return out;
}

void OnshapeAssembly::process_mates() {
  // The first instance is body 0.
  if (!instances_->empty()) make_body(need_text((*instances_)[0], "id", "instance"));

  // Joints, in mate order.
  for (const MatePair& mate : mating_pairs()) {
    const std::string name = need_text(*mate.data, "name", "mate");
    if (!name.starts_with("dof_")) continue;
    const DofName dof_name = read_dof_name(name);
    const models::JointKind kind = dof_kind(dof_name, need_text(*mate.data, "mateType", "mate"));
    std::optional<std::pair<double, double>> limits;
    if ((kind == models::JointKind::REVOLUTE || kind == models::JointKind::PRISMATIC) && !ignore_limits) {
      limits = get_limits(kind, name);
    }
    // The first mated entity's connector, placed by its occurrence.
    const Json& first_entity = need(*mate.data, "matedEntities", "mate")[0];
    const Eigen::Matrix4d frame =
        occurrence_T(mate.first) * cs_to_T(need(first_entity, "matedCS", "mated entity"));
    make_body(mate.first);
    make_body(mate.second);
    Dof dof{instance_body.at(mate.first), instance_body.at(mate.second), dof_name.joint, kind, frame, limits};
    if (dof_name.inverted) dof.flip(/*flip_limits=*/true);
    dofs.push_back(std::move(dof));
  }

  // Rigid merges, after every DOF exists: merging rewrites their ends.
  for (const MatePair& mate : mating_pairs()) {
    const std::string name = need_text(*mate.data, "name", "mate");
    const bool merges = name.starts_with("fix_") ||
                        (need_text(*mate.data, "mateType", "mate") == "FASTENED" &&
                         !starts_with_any(name, {"dof_", "closing_", "frame_"}));
    if (merges) merge(mate.first, mate.second);
  }

  // Every other instance that is not suppressed.
  for (const Json& instance : *instances_) {
    const std::string id = need_text(instance, "id", "instance");
    if (!instance_body.contains(id) && !truthy(entry(instance, "suppressed"))) make_body(id);
  }
  read_link_connectors();
}

void OnshapeAssembly::read_link_connectors() {
  for (const Json& feature : *features_list_) {
    if (entry(feature, "featureType") != "mateConnector") continue;
    const Json& data = need(feature, "featureData", "mate connector");
    const std::string name = need_text(data, "name", "mate connector");
    if (!name.starts_with("link_")) continue;
    const std::string instance = first_instance(need(data, "occurrence", "mate connector"));
    if (instance.empty()) throw OnshapeDataError("Onshape mate connector " + util::py_repr_str(name) + " has an empty 'occurrence'");
    const auto body = instance_body.find(instance);
    if (body == instance_body.end()) continue;
    const std::vector<std::string> pieces = split_underscores(name);
    const std::string link = join_underscores(pieces, 1, pieces.size());
    if (link.empty()) {
      // Nothing after the prefix: the body keeps the name it has.
      warnings_.push_back("[WARNING] Onshape mate connector 'link_' names no link; the body keeps its derived name");
      continue;
    }
    link_names[body->second] = link;
  }
}

std::optional<std::pair<double, double>> OnshapeAssembly::get_limits(models::JointKind kind,
                                                                     const std::string& name) const {
  if (!features || features->is_null() || features->empty()) return std::nullopt;
  const Json& records = entry(*features, "features");
  const Json* parameters = nullptr;
  for (const Json& record : records) {
    const Json& message = need(record, "message", "feature record");
    if (need(message, "name", "feature record message") == name) {
      parameters = &need(message, "parameters", "feature record message");
      break;
    }
  }
  if (parameters == nullptr) return std::nullopt;
  bool enabled = false;
  for (const Json& parameter : *parameters) {
    const Json& message = need(parameter, "message", "feature parameter");
    if (need(message, "parameterId", "feature parameter") == "limitsEnabled" &&
        truthy(need(message, "value", "limitsEnabled parameter"))) {
      enabled = true;
      break;
    }
  }
  if (!enabled) return std::nullopt;
  const bool revolute = kind == models::JointKind::REVOLUTE;
  const std::string lower_id = revolute ? "limitAxialZMin" : "limitZMin";
  const std::string upper_id = revolute ? "limitAxialZMax" : "limitZMax";
  std::pair<double, double> limits{0.0, 0.0};
  for (const Json& parameter : *parameters) {
    const Json& id = need(need(parameter, "message", "feature parameter"), "parameterId", "feature parameter");
    if (id == lower_id) limits.first = read_quantity(parameter);
    if (id == upper_id) limits.second = read_quantity(parameter);
  }
  return limits;
}

const Dof& OnshapeAssembly::get_dof(int a, int b) const {
  for (const Dof& dof : dofs) {
    if ((dof.body1 == a && dof.body2 == b) || (dof.body1 == b && dof.body2 == a)) return dof;
  }
  throw OnshapeIngestError("No DOF between bodies " + std::to_string(a) + " and " + std::to_string(b));
}

}  // namespace vantorel::ingest::onshape
