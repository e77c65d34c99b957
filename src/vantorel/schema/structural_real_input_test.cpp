// Structural roles and the skeleton transplant on real robots placed at rest
// pose, with every link renamed "part_000", ... so that no name helps.
#include <cstdio>
#include <iostream>
#include <map>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/benchmark/samples.h"
#include "vantorel/joints/inference.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/schema/structural_roles.h"
#include "vantorel/schema/transplant.h"
#include "vantorel/util/pytext.h"

namespace vantorel::schema {
namespace {

namespace fs = std::filesystem;

std::string anonymous(std::size_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "part_%03zu", i);
  return buf;
}

struct Renamed {
  Parts parts;
  Joints truth;                              // the description's tree on the new names
  std::map<std::string, std::string> real;  // new name -> link name
};

Renamed renamed_sample(const fs::path& urdf) {
  const benchmark::RobotSample sample = benchmark::load_sample_from_file(urdf.string());
  Renamed out;
  std::map<std::string, std::string> to_new;
  for (std::size_t i = 0; i < sample.parts.size(); ++i) {
    models::AssemblyPart part = sample.parts[i];
    to_new[part.mesh.name] = anonymous(i);
    out.real[anonymous(i)] = part.mesh.name;
    part.mesh.name = anonymous(i);
    out.parts.push_back(std::move(part));
  }
  // The description's tree collapsed onto the links that have geometry:
  // each part hangs from its nearest ancestor that is a part.
  const benchmark::Description description =
      benchmark::read_description(urdf, benchmark::contained_mesh_resolver(urdf, urdf.parent_path().parent_path()));
  std::map<std::string, std::string> up;
  for (const corpus::Joint& j : description.joints) up[j.child] = j.parent;
  for (const auto& part : sample.parts) {
    std::string cur = part.mesh.name;
    for (auto it = up.find(cur); it != up.end(); it = up.find(cur)) {
      cur = it->second;
      if (!to_new.contains(cur)) continue;
      models::JointPrediction p;
      p.parent = to_new.at(cur);
      p.child = to_new.at(part.mesh.name);
      out.truth.push_back(p);
      break;
    }
  }
  return out;
}

// The link-name words that show each archetype role is right (HAA, HFE and
// KFE name the hip abduction, hip flexion and knee flexion drives; the shell
// is the trunk's body).
bool role_matches(const std::string& role, std::string link) {
  for (char& c : link) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::map<std::string, std::vector<std::string>> words = {
      {"pelvis", {"BASE"}},           {"trunk", {"BASE", "SHELL"}},          {"hip_yaw", {"SHOULDER", "HIP"}},
      {"hip_abduction", {"SHOULDER", "HIP", "HAA"}}, {"hip_pitch", {"UPPER_LEG", "THIGH"}},
      {"hip_flexion", {"UPPER_LEG", "THIGH", "HFE"}}, {"knee", {"LOWER_LEG", "SHANK", "KFE"}},
      {"ankle", {"FOOT"}},            {"foot", {"FOOT"}}};
  const auto it = words.find(role);
  if (it == words.end()) return false;
  for (const std::string& w : it->second) {
    if (link.find(w) != std::string::npos) return true;
  }
  return false;
}

struct RoleScore {
  std::size_t parts = 0, found = 0, correct = 0;
};

RoleScore score(const StructuralLayout& layout, const Renamed& robot, const std::string& label) {
  RoleScore s;
  s.parts = robot.parts.size();
  for (const auto& [name, role] : layout.roles) {
    ++s.found;
    const bool ok = role_matches(role, robot.real.at(name));
    s.correct += ok;
    std::cout << "  " << label << " " << name << " (" << robot.real.at(name) << ") -> " << role << (ok ? "" : "  [wrong]")
              << "\n";
  }
  std::cout << label << ": " << s.found << " roles on " << s.parts << " parts, " << s.correct << " correct\n";
  return s;
}

TEST(StructuralRealInput, RolesOfABipedAndAQuadrupedWithoutNames) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  struct Case {
    std::string urdf;
    std::string archetype;
    std::size_t min_correct_truth;
    bool all_correct;  // every role found on the description tree is right
  };
  const std::vector<Case> cases = {
      {"bolt_description/robots/bolt.urdf", "biped", 9, true},
      {"solo_description/robots/solo12.urdf", "quadruped", 17, true},
      // Drives, brackets and covers ride along each leg: the largest parts
      // are not always the segments.
      {"anymal_c_simple_description/urdf/anymal.urdf", "quadruped", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.urdf);
    const Renamed robot = renamed_sample(data / "robots" / c.urdf);
    const auto arch = get_archetype(c.archetype);
    ASSERT_TRUE(arch);
    const StructuralLayout on_truth = assign_roles_structural(robot.parts, robot.truth, *arch);
    ASSERT_TRUE(on_truth.lateral);
    const RoleScore truth = score(on_truth, robot, c.archetype + " (description tree)");
    EXPECT_GE(truth.correct, c.min_correct_truth);
    if (c.all_correct) {
      EXPECT_EQ(truth.correct, truth.found);
    }

    Parts inferred_parts = robot.parts;
    const Joints inferred = joints::infer_joints(inferred_parts);
    score(assign_roles_structural(inferred_parts, inferred, *arch), robot, c.archetype + " (inferred tree)");
  }
}

// The biped fused into one mesh and split into islands, through the
// transplant in three poses: every island lands on one output link; the
// report names the guessed directions.
TEST(StructuralRealInput, FusedBipedThroughTheTransplant) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const benchmark::RobotSample sample = benchmark::load_sample_from_file((data / "robots/bolt_description/robots/bolt.urdf").string());
  std::vector<mesh::TriMesh> meshes;
  std::map<std::array<double, 3>, std::string> origin_of;  // vertex -> link
  for (const auto& part : sample.parts) {
    meshes.push_back({part.mesh.vertices, *part.mesh.faces});
    for (Eigen::Index r = 0; r < part.mesh.vertices.rows(); ++r) {
      origin_of.try_emplace({part.mesh.vertices(r, 0), part.mesh.vertices(r, 1), part.mesh.vertices(r, 2)},
                            part.mesh.name);
    }
  }
  mesh::TriMesh fused = mesh::concatenate(meshes);
  mesh::merge_vertices(fused);
  const std::vector<mesh::TriMesh> islands = mesh::split_components(fused);
  struct Pose {
    std::string what;
    Eigen::Isometry3d transform;
  };
  const std::vector<Pose> poses = {
      {"upright", Eigen::Isometry3d::Identity()},
      {"upside down", Eigen::Isometry3d(Eigen::AngleAxisd(M_PI, models::Vec3::UnitX()))},
      {"facing -x", Eigen::Isometry3d(Eigen::AngleAxisd(M_PI, models::Vec3::UnitZ()))},
  };
  for (const Pose& pose : poses) {
    SCOPED_TRACE(pose.what);
    Parts parts;
    std::vector<std::string> source;
    for (std::size_t i = 0; i < islands.size(); ++i) {
      models::AssemblyPart p;
      p.mesh.name = anonymous(i);
      const auto& v = islands[i].vertices;
      source.push_back(origin_of.at({v(0, 0), v(0, 1), v(0, 2)}));
      p.mesh.vertices = v;
      for (Eigen::Index r = 0; r < v.rows(); ++r) {
        p.mesh.vertices.row(r) = (pose.transform * v.row(r).transpose()).transpose();
      }
      p.mesh.faces = islands[i].faces;
      parts.push_back(std::move(p));
    }
    const auto t = transplant_skeleton(parts, "biped");
    ASSERT_TRUE(t);
    std::map<std::string, std::string> landed;
    for (const auto& p : t->parts) {
      for (const auto& island : p.mesh.merged_from) landed[island] = p.mesh.name;
    }
    std::map<std::string, std::map<std::string, int>> table;  // source link -> output link -> islands
    for (std::size_t i = 0; i < parts.size(); ++i) ++table[source[i]][landed.at(anonymous(i))];
    std::cout << "fused bolt, " << pose.what << ": " << islands.size() << " islands; report "
              << util::json_dumps(t->report) << "\n";
    for (const auto& [link, outs] : table) {
      std::cout << "  " << link << ":";
      for (const auto& [out, n] : outs) std::cout << " " << out << " x" << n;
      std::cout << "\n";
    }
    EXPECT_EQ(t->report.at("islands_registered"), islands.size());
    // A legs-only biped is no humanoid: its hips sit high on the skeleton's
    // scale, so upper legs reach the elbows; shanks and feet still land on
    // knees and ankles, each leg on its own side. Which side the skeleton
    // calls left is the guess the report names.
    const auto side = [](const std::string& link) { return link.substr(0, link.find('_')); };
    for (const char* leg : {"FL_", "FR_"}) {
      std::string leg_side;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!source[i].starts_with(leg)) continue;
        const std::string& out = landed.at(anonymous(i));
        if (leg_side.empty()) leg_side = side(out);
        EXPECT_EQ(side(out), leg_side) << source[i];
        if (source[i].ends_with("LOWER_LEG")) {
          EXPECT_TRUE(out.ends_with("_knee")) << out;
        }
        if (source[i].ends_with("FOOT")) {
          EXPECT_TRUE(out.ends_with("_ankle_pitch")) << out;
        }
      }
      if (pose.what == "upright") {
        EXPECT_EQ(leg_side, std::string(leg) == "FL_" ? "left" : "right");
      }
    }
  }
}

}  // namespace
}  // namespace vantorel::schema
