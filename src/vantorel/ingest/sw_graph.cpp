/*
 * Reads an exported URDF package into parts, joints and port frames. The constructor finds and
 * parses the description and poses its links; read() then turns links with readable meshes into
 * parts, connects them, and last picks out the ports. The later steps depend on the part index and
 * link sets that read_parts fills, so their order is fixed. Links without geometry are bridged: a
 * part below one is hung from its nearest ancestor that is a part. Vertices, joint origins, axes
 * and ports all use the frame of the link poses. Losses that do not stop the read are mostly told
 * as warnings.
 */
#include "vantorel/ingest/sw_graph.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>

#include <Eigen/Geometry>

#include "vantorel/corpus/urdf_model.h"
#include "vantorel/mesh/euler.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::ingest {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;

// The separator goes in front of an item once there is text, so none trails: "a" and "b" with "; "
// give "a; b". An empty list gives an empty string.
std::string join(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

// Holds the state of a single read. read() moves the result out, so a reader serves for one call.
class PackageReader {
 public:
  PackageReader(const fs::path& pkg_dir_or_urdf, const DeclaredReadOptions& options)
      : options_(options),
        urdf_path_(resolve_urdf_path(pkg_dir_or_urdf)),
        urdf_dir_(urdf_path_.has_parent_path() ? urdf_path_.parent_path() : fs::path(".")),
        root_(package_root(urdf_path_)) {
    // A size that cannot be had skips only this check; the parse below then meets the same file
    // and reports its own failure.
    std::error_code ec;
    if (const std::uintmax_t size = fs::file_size(urdf_path_, ec); !ec) {
      ceilings::check_file_size(urdf_path_.filename().string(), size, options_.max_file_mb);
    }
    // Posing the links sits inside the try as well, so a failure there also reaches the caller as
    // an SwGraphIngestError naming the URDF, with the first exception nested in it.
    try {
      model_ = corpus::read_urdf_model(urdf_path_);
      poses_ = model_.link_transforms();
    } catch (const std::exception& e) {
      std::throw_with_nested(SwGraphIngestError("failed to parse " + std::string(SWEXPORTER_NAME) + " URDF '" +
                                                urdf_path_.string() + "': " + e.what()));
    }
    // emplace keeps the first joint for a child that several joints name. The stored indices hold
    // because model_.joints is not changed afterwards.
    for (std::size_t i = 0; i < model_.joints.size(); ++i) joint_of_child_.emplace(model_.joints[i].child, i);
  }

  SwPackage read() {
    // Before any mesh is read: a package of too many parts costs nothing.
    const auto bearing = std::count_if(model_.links.begin(), model_.links.end(), [](const corpus::UrdfLink& link) {
      // One mesh visual is enough, and a link with three still counts once, since its pieces are
      // merged into one part. Links not connected to the root are counted too, so the count is an
      // upper bound on the parts.
      return std::any_of(link.visuals.begin(), link.visuals.end(), [](const corpus::Visual& v) {
        return v.geometry && v.geometry->kind == "mesh" && v.geometry->mesh_file;
      });
    });
    ceilings::check_part_count(static_cast<std::size_t>(bearing), options_.max_parts,
                               ceilings::PIPELINE_MAX_PARTS_SETTING);
    read_parts();
    if (out_.parts.empty()) throw SwGraphIngestError("'" + urdf_path_.string() + "' yielded no parts with geometry");
    read_joints();
    read_ports();
    return std::move(out_);
  }

 private:
  void warn(const std::string& text) { out_.warnings.push_back("[WARNING] " + text); }

  // A link without a pose gets the identity, so callers need no check of their own.
  Eigen::Matrix4d pose_of(const std::string& link) const {
    const auto found = poses_.find(link);
    return found == poses_.end() ? Eigen::Matrix4d::Identity() : found->second;
  }

  // The link's mesh visuals, each scaled and placed in the link frame; what
  // could not be read goes into `problems`.
  std::vector<mesh::TriMesh> link_pieces(const corpus::UrdfLink& link, bool& any_mesh,
                                         std::vector<std::string>& problems) const {
    // any_mesh is only ever set to true here, so the caller must start it at false.
    std::vector<mesh::TriMesh> pieces;
    for (const corpus::Visual& visual : link.visuals) {
      if (!visual.geometry || visual.geometry->kind != "mesh" || !visual.geometry->mesh_file) continue;
      // Set before loading, so the caller can tell a link whose meshes all failed from one that
      // names no mesh.
      any_mesh = true;
      const std::string& reference = *visual.geometry->mesh_file;
      // Filled by whichever step fails: finding the file or loading it. Loading is not tried
      // without a path.
      std::string why;
      const auto path = resolve_mesh_reference(reference, urdf_dir_, root_, why);
      std::optional<mesh::TriMesh> piece = path ? load_link_mesh(*path, why, options_.max_file_mb) : std::nullopt;
      if (!piece) {
        // A link without its mesh would weld the joints around it into a
        // robot that is not the one exported: a failure, unless asked for.
        if (!options_.skip_unreadable_meshes) {
          throw SwMeshUnreadableError("link '" + link.name + "': mesh '" + reference + "' cannot be read (" + why +
                                   "); fix the package, or go on without such links (--skip-unreadable-meshes)");
        }
        problems.push_back("mesh '" + reference + "' (" + why + ")");
        continue;
      }
      if (visual.mesh_scale) {
        const std::vector<double>& s = *visual.mesh_scale;
        // A single number scales all three axes alike: 0.001 becomes (0.001, 0.001, 0.001).
        const Eigen::Vector3d factors = s.size() == 1 ? Eigen::Vector3d::Constant(s[0]) : Eigen::Vector3d(s[0], s[1], s[2]);
        Eigen::Matrix4d scale = Eigen::Matrix4d::Identity();
        scale.topLeftCorner<3, 3>() = factors.asDiagonal();
        mesh::apply_transform(*piece, scale);
      }
      // After the scale, because the origin is not itself scaled: a vertex at x = 1000 with scale
      // 0.001 and an offset of 0.2 lands at 1.2, while the other order would put it at 1.0002.
      mesh::apply_transform(*piece, visual.origin);
      pieces.push_back(std::move(*piece));
    }
    return pieces;
  }

  // Each link takes one of three ways: into left_out_ with a warning, into port_candidates_, or
  // into the parts and index_of_. The joint and port steps tell links apart by these.
  void read_parts() {
    const corpus::UrdfLink* base = model_.root();
    for (const corpus::UrdfLink& link : model_.links) {
      const auto pose = poses_.find(link.name);
      if (pose == poses_.end()) {
        warn("link '" + link.name + "' left out: it is not connected to the root link '" +
             (base != nullptr ? base->name : std::string()) + "'");
        left_out_.insert(link.name);
        continue;
      }
      // Not a loss, so it gets no warning and stays out of left_out_; otherwise the joint leading
      // to a port frame would be reported as dropped.
      if (link.visuals.empty()) {
        port_candidates_.emplace_back(link.name, pose->second);
        continue;
      }
      bool any_mesh = false;
      std::vector<std::string> problems;
      std::vector<mesh::TriMesh> pieces = link_pieces(link, any_mesh, problems);
      if (pieces.empty()) {
        warn("link '" + link.name + "' left out: " +
             (any_mesh ? "no mesh could be read: " + join(problems, "; ")
                       : std::string("it has no mesh geometry (box, cylinder and sphere visuals are not read)")));
        left_out_.insert(link.name);
        continue;
      }
      // Reached with problems only when another piece of the link was read: the part exists but is
      // incomplete.
      if (!problems.empty()) warn("link '" + link.name + "' lost a visual: " + join(problems, "; "));
      mesh::TriMesh merged = pieces.size() == 1 ? std::move(pieces.front()) : mesh::concatenate(pieces);
      // From the link's frame into the frame shared by all parts, the one prediction() uses for
      // origins and axes.
      mesh::apply_transform(merged, pose->second);
      const bool watertight = mesh::is_watertight(merged);
      // Taken before the push, so the current size is the index the new part will get; the first
      // part is 0.
      index_of_.emplace(link.name, static_cast<int>(out_.parts.size()));
      out_.parts.push_back(models::AssemblyPart{.mesh = models::PartMesh{.name = link.name,
                                                                         .vertices = std::move(merged.vertices),
                                                                         .faces = std::move(merged.faces),
                                                                         .is_watertight = watertight}});
    }
  }

  // The declared joint `source` as the joint from `parent` to `child`.
  JointPrediction prediction(const corpus::Joint& source, const std::string& parent, const std::string& child) {
    // A joint type that sw_joint_kind does not know becomes a fixed joint. Both parent and child
    // must already be parts, or the lookups at the end throw.
    JointPrediction out{.parent = parent, .child = child, .kind = sw_joint_kind(source.type).value_or(JointKind::FIXED)};
    // The frame of the joint's own child link, which in URDF is the joint's frame. For a hung part
    // this may be a link without a mesh further up, not the part itself.
    const Eigen::Matrix4d pose = pose_of(source.child);
    out.origin_xyz = pose.topRightCorner<3, 1>();
    if (out.kind != JointKind::FIXED) {
      // URDF's axis defaults to x.
      const corpus::Triple v = source.axis.value_or(corpus::Triple{1.0, 0.0, 0.0});
      // The axis is given in the joint's frame, so only the rotation applies. With a pose turned
      // 90 degrees about x, (0, 0, 2) becomes (0, -2, 0) and is stored as (0, -1, 0). An axis of
      // near zero length has no direction and is left unset.
      const Eigen::Vector3d a = pose.topLeftCorner<3, 3>() * Eigen::Vector3d(v[0], v[1], v[2]);
      if (a.norm() > 1e-9) out.axis = models::Vec3(a / a.norm());
    }
    // Limits are kept only as a pair; a joint that declares just one bound gets none.
    if (source.limit && source.limit->lower && source.limit->upper &&
        !is_placeholder_limits(out.kind, *source.limit->lower, *source.limit->upper)) {
      out.limits = std::pair{*source.limit->lower, *source.limit->upper};
    }
    if (source.mimic && source.mimic->joint) {
      // Records the index the joint will have once the caller pushes it, so the caller must push
      // this result before any other joint.
      pending_mimics_.push_back({out_.joints.size(), *source.mimic->joint, source.mimic->multiplier.value_or(1.0)});
    }
    out.confidence = 1.0;
    out.source = "sw:mate-" + source.type;
    out_.parts[static_cast<std::size_t>(index_of_.at(child))].parent_index = index_of_.at(parent);
    return out;
  }

  // A part whose parent link is no part: hung from its nearest part
  // ancestor, carrying the one movable joint on the way.
  void hang_from_ancestor(std::size_t first) {
    // Example: part A, a revolute joint to frame F, a fixed joint to part B. The walk from B
    // collects both joints, finds one that moves, and writes a single revolute joint from A to B.
    const std::string& child = model_.joints[first].child;
    std::vector<std::size_t> chain{first};
    std::string at = model_.joints[first].parent;
    while (!index_of_.contains(at)) {
      // Climbs one joint at a time. A chain longer than the list of joints must have repeated one,
      // so the length test ends a loop in the description.
      const auto up = joint_of_child_.find(at);
      if (up == joint_of_child_.end() || chain.size() > model_.joints.size()) return;  // no part above: a root
      chain.push_back(up->second);
      at = model_.joints[up->second].parent;
    }
    std::vector<std::size_t> movable;
    for (const std::size_t j : chain) {
      if (sw_joint_kind(model_.joints[j].type).value_or(JointKind::FIXED) != JointKind::FIXED) movable.push_back(j);
    }
    // These joints are accounted for by the hung part, so read_joints must not report them as
    // dropped.
    consumed_.insert(chain.begin(), chain.end());
    if (movable.size() == 1) {
      // Replaces the mesh-less link recorded for this joint, so that a follower's mimic names a
      // part and not a link that is none.
      leader_child_[model_.joints[movable.front()].name] = child;
      // Built from the moving joint, not from the child's own one, so origin, axis and limits are
      // those of the motion.
      out_.joints.push_back(prediction(model_.joints[movable.front()], at, child));
      return;
    }
    JointPrediction welded = prediction(model_.joints[first], at, child);
    // prediction() may have queued a mimic for this joint, recognisable by the index not yet
    // pushed. A weld follows nothing, so it is taken back.
    if (!pending_mimics_.empty() && pending_mimics_.back().joint == out_.joints.size()) pending_mimics_.pop_back();
    welded.kind = JointKind::FIXED;
    welded.axis.reset();
    welded.limits.reset();
    welded.source = "sw:mate-fixed";
    out_.joints.push_back(std::move(welded));
    // With no moving joint in the chain the weld loses nothing and needs no warning.
    if (movable.size() > 1) {
      // Their motion is gone, so nothing can follow it any more.
      for (const std::size_t j : movable) lost_leaders_.insert(model_.joints[j].name);
      std::vector<std::string> names;
      // From the ancestor down, as the description reads.
      for (auto j = movable.rbegin(); j != movable.rend(); ++j) names.push_back("'" + model_.joints[*j].name + "'");
      warn("link '" + child + "' hangs from '" + at + "' through mesh-less links with " +
           std::to_string(movable.size()) + " moving joints (" + join(names, ", ") + "): welded, their motion is lost");
    }
  }

  void read_joints() {
    // Starts with each joint's own child; hang_from_ancestor overwrites entries whose motion ends
    // at a part further down.
    for (const corpus::Joint& joint : model_.joints) leader_child_.emplace(joint.name, joint.child);
    for (std::size_t i = 0; i < model_.joints.size(); ++i) {
      const corpus::Joint& joint = model_.joints[i];
      // The child is no part. Parts below it pick this joint up when they are hung, and the last
      // loop reports it if its link was left out.
      if (!index_of_.contains(joint.child)) continue;
      if (index_of_.contains(joint.parent)) {
        out_.joints.push_back(prediction(joint, joint.parent, joint.child));
      } else {
        hang_from_ancestor(i);
      }
    }
    // Only after all joints are placed: a leader may be declared after its follower, and hanging a
    // part can redirect or lose a leader.
    for (const PendingMimic& pending : pending_mimics_) {
      JointPrediction& follower = out_.joints[pending.joint];
      if (lost_leaders_.contains(pending.leader)) {
        // A mimic of the weld in its place would say the follower follows a
        // joint that never moves.
        warn("joint '" + follower.parent + "' -> '" + follower.child + "' mimicked '" + pending.leader +
             "', whose motion is lost: it moves on its own");
        continue;
      }
      const auto leader = leader_child_.find(pending.leader);
      // A leader name that no joint bears leaves the follower without a mimic.
      if (leader != leader_child_.end()) follower.mimic = std::pair{leader->second, pending.multiplier};
    }
    for (std::size_t i = 0; i < model_.joints.size(); ++i) {
      const corpus::Joint& joint = model_.joints[i];
      if (left_out_.contains(joint.child) && !consumed_.contains(i)) {
        warn("joint '" + joint.name + "' (" + joint.parent + " -> " + joint.child + ") dropped: its child link was left out");
      }
    }
  }

  void read_ports() {
    for (const auto& [name, pose] : port_candidates_) {
      const auto joint = joint_of_child_.find(name);
      // A port needs a joint above it whose parent is a part. A root link without visuals has no
      // such joint and gives no port.
      if (joint == joint_of_child_.end() || !index_of_.contains(model_.joints[joint->second].parent)) continue;
      // The position and angles come from the link's pose in the shared frame, not relative to the
      // parent named here.
      out_.ports.push_back(models::PortFrame{.name = name,
                                             .parent = model_.joints[joint->second].parent,
                                             .xyz = pose.topRightCorner<3, 1>(),
                                             .rpy = mesh::euler_from_matrix_sxyz(pose.topLeftCorner<3, 3>())});
    }
  }

  struct PendingMimic {
    std::size_t joint;   // in out_.joints
    std::string leader;  // the leader joint's name
    double multiplier;
  };

  // Members are initialised in this order: urdf_dir_ and root_ are worked out from urdf_path_,
  // which must stay ahead of them.
  DeclaredReadOptions options_;
  fs::path urdf_path_;
  fs::path urdf_dir_;
  fs::path root_;
  corpus::UrdfModel model_;
  std::map<std::string, Eigen::Matrix4d> poses_;
  std::map<std::string, std::size_t> joint_of_child_;  // the first joint naming each child
  SwPackage out_;
  // Link name to index in out_.parts; being in here is what makes a link a part for the joint and
  // port steps.
  std::map<std::string, int> index_of_;
  std::set<std::string> left_out_;
  std::vector<std::pair<std::string, Eigen::Matrix4d>> port_candidates_;
  std::map<std::string, std::string> leader_child_;  // joint name -> the part its motion reaches
  std::vector<PendingMimic> pending_mimics_;
  std::set<std::size_t> consumed_;  // joints carried by a hung part
  std::set<std::string> lost_leaders_;  // moving joints welded away with a hung part
};

}  // namespace

SwPackage load_sw_package(const fs::path& pkg_dir_or_urdf, const DeclaredReadOptions& options) {
  return PackageReader(pkg_dir_or_urdf, options).read();
}

}  // namespace vantorel::ingest
