#include "vantorel/export/sim/sdf.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "vantorel/assemble/visual_meshes.h"
#include "vantorel/export/sim/link_plan.h"
#include "vantorel/export/number_text.h"
#include "vantorel/export/sim/sdf_joint.h"
#include "vantorel/export/sim/sdf_link.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/xml/writer.h"

namespace vantorel::exporters {

namespace fs = std::filesystem;

namespace {

bool is_white(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// `text` with every run of white space one space and none at either end.
std::string collapsed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  for (const char c : text) {
    if (is_white(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += c;
  }
  return out;
}

// libsdformat collapses the white space of element text (a run of spaces,
// line feeds, returns or tabs becomes one space, the ends are trimmed) but
// keeps attributes as they stand, so a link named over two lines would not
// be the link its joints name in <parent>/<child>. Every name in the
// document is written as the reader takes the text: collapsed. Mesh URIs
// name files and are left alone.
void collapse_names(xml::Element& root) {
  std::vector<xml::Element*> stack = {&root};
  while (!stack.empty()) {
    xml::Element* e = stack.back();
    stack.pop_back();
    for (auto& [key, value] : e->attributes) value = collapsed(value);
    if (e->tag != "uri") e->text = collapsed(e->text);
    for (xml::Element& child : e->children) stack.push_back(&child);
  }
}

// Two links whose names differ only in white space would be one name to the
// reader: refused, naming both.
void refuse_names_alike(const std::vector<std::string>& order) {
  std::map<std::string, std::string> seen;
  for (const std::string& name : order) {
    const auto [it, fresh] = seen.emplace(collapsed(name), name);
    if (!fresh) {
      throw std::invalid_argument("SDF export: links " + util::py_repr_str(it->second) + " and " +
                                  util::py_repr_str(name) +
                                  " differ only in white space (line breaks, tabs, repeated spaces), which an SDF "
                                  "reader does not tell apart; rename one of the parts");
    }
  }
}

}  // namespace

fs::path export_sdf(const std::string& robot_name, std::vector<models::AssemblyPart>& parts,
                    const std::vector<models::JointPrediction>& joints, const fs::path& mesh_dir,
                    const fs::path& out_path, const std::vector<models::JointPrediction>& loop_joints,
                    const MassPropertiesFn& mass_properties, const RobotSetup& setup) {
  fs::create_directories(mesh_dir);
  const LinkPlan plan = plan_links(parts, joints, "SDF export", setup.root_origin);
  refuse_names_alike(plan.order);

  xml::Element sdf("sdf");
  sdf.attributes = {{"version", "1.9"}};
  xml::Element& model = xml::add_child(sdf, "model", {{"name", robot_name}});
  // The stems the URDF gave the visual files, so a merged file written here
  // never takes another link's file name.
  std::vector<std::string> link_names;
  link_names.reserve(parts.size());
  for (const auto& part : parts) link_names.push_back(plan.link_name(part.mesh.name));
  const std::map<std::string, std::string> stems = assemble::visual_file_stems(link_names);
  for (const std::string& name : plan.order) {
    models::PartMesh& part = parts[plan.part_index.at(name)].mesh;
    const models::Vec3& fo = plan.frame.at(name);
    xml::Element& link = xml::add_child(model, "link", {{"name", name}});
    xml::add_child(link, "pose", pose_text(fo));
    sdf_detail::emit_inertial(link, part, fo, mass_properties);
    const auto stem = stems.find(name);
    sdf_detail::emit_visual_collision(link, part, name, fo, mesh_dir, stem == stems.end() ? std::string() : stem->second);
  }
  if (setup.fixed_base == true) {
    xml::Element& weld = xml::add_child(model, "joint", {{"name", assemble::joint_name(plan.root_name)}, {"type", "fixed"}});
    xml::add_child(weld, "parent", "world");
    xml::add_child(weld, "child", plan.root_name);
  }
  for (const std::string& name : plan.order) {
    if (name != plan.root_name) {
      sdf_detail::emit_joint(model, plan.joint_by_child.at(name), plan.frame, {}, setup.joint_rates);
    }
  }
  for (const NamedLoop& loop : written_loops(loop_joints, plan)) {
    sdf_detail::emit_joint(model, loop.joint, plan.frame, loop.suffix);
  }
  collapse_names(sdf);
  xml::indent(sdf);
  util::write_file_atomic(out_path, xml::document_text(sdf));
  return out_path;
}

}  // namespace vantorel::exporters
