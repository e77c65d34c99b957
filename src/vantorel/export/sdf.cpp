#include "vantorel/export/sdf.h"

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
                    const MassPropertiesFn& mass_properties) {
  fs::create_directories(mesh_dir);
  const LinkPlan plan = plan_links(parts, joints, "SDF export");

  xml::Element sdf("sdf");
  sdf.attributes = {{"version", "1.9"}};
  xml::Element& model = xml::add_child(sdf, "model", {{"name", robot_name}});
  for (const std::string& name : plan.order) {
    models::PartMesh& part = parts[plan.part_index.at(name)].mesh;
    const models::Vec3& fo = plan.frame.at(name);
    xml::Element& link = xml::add_child(model, "link", {{"name", name}});
    xml::add_child(link, "pose", pose_text(fo));
    sdf_detail::emit_inertial(link, part, fo, mass_properties);
    sdf_detail::emit_visual_collision(link, part, name, fo, mesh_dir);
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
