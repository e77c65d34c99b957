// Robot assembly and URDF writing: the model through the backend boundary,
// validation lines, inertia grades, the system banner and user sensors.

#include <algorithm>
#include <cstdio>

#include "vantorel/assemble/build_robot.h"
#include "vantorel/assemble/visual_meshes.h"
#include "vantorel/engine/engine.h"
#include "vantorel/export/urdf_text.h"
#include "vantorel/library/sensors.h"
#include "vantorel/finish/run.h"
#include "vantorel/util/clock.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/element_tree.h"
#include "vantorel/xml/writer.h"

namespace vantorel::finish {

namespace {

// Share of its bounding box above which inertia_lines names a part; the report text spells it out
// as "95%", so the two have to change together.
constexpr double kOverfullFraction = 0.95;

// Three fixed decimals, so 0.41237 reads "0.412". snprintf is bounded by the buffer: a value too
// long for it is cut, not written past the end.
std::string mass_text(double kg) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", kg);
  return buf;
}

// A missing key or a value of another type reads as empty text, so a row without a method joins
// neither the hull nor the voxel group and raises no error.
std::string text_field(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// Falls back to 0.0 in the same way: a row without "bbox_fill_fraction" can't pass the overfull
// limit, and one without a mass prints as "0.000 kg".
double number_field(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The count goes between the prefix and the fixed text, then come the entries joined by commas and
// the closing: two voxel entries give "[WARNING] 2 part(s) used ...: a (0.100 kg), b (0.200 kg)".
std::string group_line(const char* prefix, const std::vector<std::string>& entries, const char* fixed,
                       const char* closing) {
  std::string line = prefix + std::to_string(entries.size()) + fixed;
  for (std::size_t i = 0; i < entries.size(); ++i) line += (i ? ", " : "") + entries[i];
  return line + closing;
}

std::vector<std::string> validation_lines(const engine::RobotBuilder::Robot& model) {
  const auto report = engine::validate_robot(model);
  std::vector<std::string> lines;
  // Errors come before warnings in the report, each list in the order the validator gave it.
  for (const auto* findings : {&report.errors, &report.warnings}) {
    for (const auto& f : *findings) {
      if (f.severity != engine::Severity::ERROR && f.severity != engine::Severity::WARNING) continue;
      lines.push_back("[" + std::string(to_string(f.severity)) + "] " + f.title + ": " + f.message);
    }
  }
  return lines;
}

Json port_record(const models::PortFrame& p) {
  Json r = Json::object();
  r["name"] = p.name;
  r["parent"] = p.parent;
  r["xyz"] = util::vec3_to_json(p.xyz);
  r["rpy"] = util::vec3_to_json(p.rpy);
  return r;
}

// Absent and null both mean "not given". A value that is no string makes get throw, which
// user_sensor_hits turns into a skipped record.
std::optional<std::string> optional_text(const Json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// XML forbids "--" inside a comment: a robot name carrying it (or "-->")
// would end the banner early and put its rest into the document.
std::string comment_safe(std::string text) {
  // "a---b" becomes "a- - -b". The search resumes at the same dash, which now has a space after
  // it, so it moves on to the next pair and comes to an end.
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at)) text.insert(at + 1, " ");
  return text;
}

}  // namespace

// Takes the naming rule of the mesh files, so the description and its meshes derive their names
// from the robot name in the same way.
Path output_file(const Path& out_dir, const std::string& robot_name, std::string_view suffix) {
  return assemble::mesh_file(out_dir, robot_name, suffix);
}

// Sorts the rows into three groups and gives one line for each group that isn't empty, in the
// order hull, voxel, overfull. Rows that fit no group add nothing.
std::vector<std::string> inertia_lines(const std::vector<Json>& rows) {
  std::vector<std::string> hull, voxel, overfull;
  for (const auto& row : rows) {
    const std::string method = text_field(row, "method");
    const std::string name = text_field(row, "name");
    const std::string entry = name + " (" + mass_text(number_field(row, "mass_kg")) + " kg)";
    if (method == "hull_fallback") hull.push_back(entry);
    if (method == "mirtich_voxelized") voxel.push_back(entry);
    // Independent of the two tests above: a "hull_fallback" part that fills 0.97 of its box is
    // named in two lines. Repaired meshes are exempt, and a fraction of exactly 0.95 doesn't
    // count.
    if (method != "mirtich_repaired" && number_field(row, "bbox_fill_fraction") > kOverfullFraction) {
      overfull.push_back(name);
    }
  }
  std::vector<std::string> lines;
  // An over-approximated mass is an estimate to review, as a voxel one is:
  // the description still loads and moves, so it is no error of the file.
  if (!hull.empty()) {
    lines.push_back(group_line(
        "[WARNING] ", hull,
        " part(s) have UNRELIABLE mass/inertia (convex-hull-over-approximated -- fills every cavity/pocket with solid "
        "material; both hole-fill repair and voxel reconstruction failed first): ",
        ". Treat these links' dynamics as untrustworthy until reviewed."));
  }
  if (!voxel.empty()) {
    lines.push_back(group_line("[WARNING] ", voxel,
                               " part(s) used a voxel-reconstructed mass estimate (mesh wasn't watertight, so this is "
                               "a grid-resolution approximation, not exact): ",
                               ""));
  }
  if (!overfull.empty()) {
    lines.push_back(group_line("[WARNING] ", overfull,
                               " part(s) fill over 95% of their own bounding box despite an approximated mass -- real "
                               "mechanical parts (ribs, bores, cavities) rarely do; mass is likely still an "
                               "overestimate: ",
                               ""));
  }
  return lines;
}

// Replaces the first comment of the text, but only if it names the backend, ignoring ASCII case.
// With no comment, an unclosed one or one about something else the text comes back unchanged, so a
// foreign comment isn't lost.
std::string rebrand_urdf(const std::string& xml, const std::string& robot_name) {
  const std::size_t open = xml.find("<!--");
  if (open == std::string::npos) return xml;
  // Starts after the four characters of "<!--", so that its own dashes can't be taken for part of
  // the end mark, as they would in "<!-->".
  const std::size_t close = xml.find("-->", open + 4);
  if (close == std::string::npos) return xml;
  const std::string comment = xml.substr(open, close + 3 - open);
  if (util::ascii_lower(comment).find(util::ascii_lower(engine::BACKEND)) == std::string::npos) return xml;
  // The date is the local time of this call, so two exports of the same robot differ here.
  const std::string banner = "<!--\n  Robot: " + comment_safe(robot_name) + "\n  Generated by: vantorel\n  Date: " +
                             util::format_output_time("%Y-%m-%d %H:%M:%S", util::TimeZone::Local) + "\n-->";
  return xml.substr(0, open) + banner + xml.substr(close + 3);
}

namespace {

// The user-mounted sensors as made by the sensor tools; records that cannot
// be read or made are skipped.
std::vector<SensorHit> user_sensor_hits(const std::vector<Json>& user_sensors, const FinishServices& services) {
  // Asked for outside the try block, so a failure here reaches the caller instead of passing for a
  // bad record.
  const auto& make = require(services.make_sensor, "the sensor tools");
  std::vector<SensorHit> hits;
  for (const auto& record : user_sensors) {
    try {
      const std::string link = optional_text(record, "link").value_or("");
      const std::string type = optional_text(record, "type").value_or("");
      const auto spec_it = record.find("spec");
      // An explicit null counts as no spec, just like a missing key.
      const std::optional<Json> spec =
          spec_it == record.end() || spec_it->is_null() ? std::nullopt : std::optional<Json>(*spec_it);
      hits.push_back(make(link, type, optional_text(record, "name"), spec));
    } catch (const std::exception&) {
      // An unsupported type, an empty link or a malformed record is skipped.
    }
  }
  return hits;
}

}  // namespace

std::string inject_user_sensors(const std::string& urdf_text, const std::vector<Json>& user_sensors,
                                const FinishServices& services) {
  // Returns before the sensor tools are asked for, so a run without user sensors doesn't depend on
  // them.
  if (user_sensors.empty()) return urdf_text;
  const auto& inject = require(services.inject_sensor_blocks, "the sensor tools");
  std::vector<SensorHit> hits = user_sensor_hits(user_sensors, services);
  const std::vector<std::string> links = exporters::declared_link_names(urdf_text);
  // Drops sensors whose link the text doesn't declare. Names are compared exactly, so a record
  // that still uses the old name of a renamed link is dropped too.
  std::erase_if(hits, [&](const SensorHit& h) { return std::find(links.begin(), links.end(), h.link) == links.end(); });
  return inject(urdf_text, hits);
}

// Extends the SDF in place: the sensors are made as for the URDF, but added to the parsed tree
// instead of going through the injection service. Links are matched by exact name, and a sensor
// whose link isn't found is passed over.
void inject_user_sensors_into_sdf(const Path& sdf_path, const std::vector<Json>& user_sensors,
                                  const FinishServices& services) {
  if (user_sensors.empty()) return;
  const std::vector<SensorHit> hits = user_sensor_hits(user_sensors, services);
  xml::Element root = xml::parse(util::read_text_file(sdf_path));
  xml::Element* model = nullptr;
  for (xml::Element& child : root.children) {
    // The pointer leads into root.children, which must not grow or shrink while it is in use.
    if (child.tag == "model") model = &child;
  }
  if (model == nullptr) return;
  bool added = false;
  for (const SensorHit& hit : hits) {
    for (xml::Element& link : model->children) {
      if (link.tag != "link" || link.get("name") == nullptr || *link.get("name") != hit.link) continue;
      // A sensor of the same name on this link is kept. A second run on the same file therefore
      // adds no duplicates, and of two hits with equal link and name only the first goes in.
      const bool there = std::any_of(link.children.begin(), link.children.end(), [&](const xml::Element& e) {
        return e.tag == "sensor" && e.get("name") != nullptr && *e.get("name") == hit.name;
      });
      if (there) break;
      // The block's <sensor> element is SDFormat as it stands.
      const std::string block = library::gazebo_sensor_block(hit);
      // Cuts from the opening tag to the last closing one, leaving out whatever the block wraps
      // around the sensor.
      const std::size_t open = block.find("<sensor");
      const std::size_t close = block.rfind("</sensor>");
      if (open == std::string::npos || close == std::string::npos) break;
      // 9 is the length of "</sensor>". This grows the children of the link, not those of the
      // model, so the loop over the model's children stays valid.
      link.children.push_back(xml::parse(block.substr(open, close + 9 - open)));
      added = true;
      break;
    }
  }
  // With nothing added the file isn't rewritten and keeps its formatting.
  if (!added) return;
  xml::indent(root);
  util::write_file_atomic(sdf_path, xml::document_text(root));
}

std::pair<models::ConversionResult, Path> assemble_and_export(const std::string& robot_name,
                                                              std::vector<models::AssemblyPart>& parts,
                                                              const std::vector<models::JointPrediction>& joints,
                                                              const Path& out_dir, const Path& mesh_dir,
                                                              const AssemblyArgs& args,
                                                              const FinishServices& services) {
  std::vector<Json> inertia_rows;
  std::vector<std::string> model_warnings;
  // The inertia rows and model warnings are filled through the pointers passed here, so both lists
  // are declared first and read only once the model is built.
  const auto builder = assemble::build_robot(robot_name, parts, joints, mesh_dir,
                                             {.ports = args.ports.value_or(std::vector<models::PortFrame>{}),
                                              .inertia_warnings = &inertia_rows,
                                              .visual_simplify = args.visual_simplify,
                                              .robot_class = args.robot_class,
                                              .static_base = args.static_base,
                                              .up = args.up,
                                              .root_origin = args.root_origin,
                                              .warnings = &model_warnings},
                                             services.assembly);
  const auto model = builder.build(true);
  std::vector<std::string> warnings = validation_lines(model);
  // Has to read the rows before they are moved into the result further down.
  for (auto& line : inertia_lines(inertia_rows)) warnings.push_back(std::move(line));
  // What the model could not keep of the input (unreached parts, renamed
  // links) follows the grades, so nothing of it is lost.
  for (auto& line : model_warnings) warnings.push_back(std::move(line));

  // The banner is replaced first, while the text is still the backend's own: rebrand_urdf looks
  // only at the first comment, and injected sensor text might bring one.
  std::string text = inject_user_sensors(rebrand_urdf(builder.export_urdf(), robot_name), args.user_sensors, services);
  // MuJoCo looks for a URDF's meshes beside it unless told where they are.
  const Path meshdir = mesh_dir.lexically_normal().lexically_relative(out_dir.lexically_normal());
  // The path is worked out from the text of both paths alone. Meshes in "out/r/meshes" for an
  // output in "out/r" give "meshes/"; meshes in "out/meshes" give "../meshes" and no compiler
  // entry. An empty result means that no relative path exists, as between an absolute and a
  // relative one.
  if (!meshdir.empty() && *meshdir.begin() != "..") text = add_mujoco_compiler(text, meshdir.generic_string() + "/");
  const Path urdf_path = output_file(out_dir, robot_name, ".urdf");
  util::write_text_file(urdf_path, text);

  // The counts are those of the built model, which can differ from the parts and joints passed in.
  models::ConversionResult result{.robot_name = robot_name,
                                  .urdf_path = urdf_path,
                                  .mesh_dir = mesh_dir,
                                  .num_links = static_cast<int>(model.links.size()),
                                  .num_joints = static_cast<int>(model.joints.size())};
  result.validation_warnings = std::move(warnings);
  result.inertia_quality = std::move(inertia_rows);
  result.joints = joints;
  // Without ports in the arguments the result's list stays empty; otherwise it records the same
  // ports the builder was given.
  if (args.ports) {
    for (const auto& p : *args.ports) result.ports.push_back(port_record(p));
  }
  return {std::move(result), urdf_path};
}

}  // namespace vantorel::finish
