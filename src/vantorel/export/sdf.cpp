#include "vantorel/export/sdf.h"

#include "vantorel/assemble/visual_meshes.h"
#include "vantorel/export/link_plan.h"
#include "vantorel/export/number_text.h"
#include "vantorel/export/sdf_joint.h"
#include "vantorel/export/sdf_link.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/writer.h"

namespace vantorel::exporters {

namespace fs = std::filesystem;

fs::path export_sdf(const std::string& robot_name, std::vector<models::AssemblyPart>& parts,
                    const std::vector<models::JointPrediction>& joints, const fs::path& mesh_dir,
                    const fs::path& out_path, const std::vector<models::JointPrediction>& loop_joints,
                    const MassPropertiesFn& mass_properties, const RobotSetup& setup) {
  fs::create_directories(mesh_dir);
  const LinkPlan plan = plan_links(parts, joints, "SDF export", setup.root_origin);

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
    sdf_detail::emit_visual_collision(link, part, name, fo, mesh_dir, stem == stems.end() ? name : stem->second);
  }
  if (setup.fixed_base == true) {
    xml::Element& weld = xml::add_child(model, "joint", {{"name", assemble::joint_name(plan.root_name)}, {"type", "fixed"}});
    xml::add_child(weld, "parent", "world");
    xml::add_child(weld, "child", plan.root_name);
  }
  for (const std::string& name : plan.order) {
    if (name != plan.root_name) sdf_detail::emit_joint(model, plan.joint_by_child.at(name), plan.frame);
  }
  for (const NamedLoop& loop : written_loops(loop_joints, plan)) {
    sdf_detail::emit_joint(model, loop.joint, plan.frame, loop.suffix);
  }
  xml::indent(sdf);
  util::write_file_atomic(out_path, xml::document_text(sdf));
  return out_path;
}

}  // namespace vantorel::exporters
