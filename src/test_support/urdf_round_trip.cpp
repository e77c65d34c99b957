#include "test_support/urdf_round_trip.h"

#include <mujoco/mujoco.h>
#include <urdf_parser/urdf_parser.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>

namespace vantorel::test_support {

namespace fs = std::filesystem;

namespace {

Eigen::Vector3d triple(const pugi::xml_node& node, const char* attribute) {
  Eigen::Vector3d out = Eigen::Vector3d::Zero();
  const std::string text = node.attribute(attribute).as_string("0 0 0");
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  if (!(in >> out.x() >> out.y() >> out.z())) throw std::runtime_error("bad " + std::string(attribute) + ": " + text);
  return out;
}

Eigen::Isometry3d origin_of(const pugi::xml_node& parent) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  const pugi::xml_node origin = parent.child("origin");
  if (!origin) return pose;
  const Eigen::Vector3d rpy = triple(origin, "rpy");
  pose.linear() =
      (Eigen::AngleAxisd(rpy.z(), Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(rpy.y(), Eigen::Vector3d::UnitY()) *
       Eigen::AngleAxisd(rpy.x(), Eigen::Vector3d::UnitX()))
          .toRotationMatrix();
  pose.translation() = triple(origin, "xyz");
  return pose;
}

pugi::xml_document parse(const std::string& text) {
  pugi::xml_document doc;
  if (!doc.load_string(text.c_str())) throw std::runtime_error("not XML");
  return doc;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

// Corner points of a binary STL file, as floats widened to doubles.
std::vector<Eigen::Vector3d> stl_points(const fs::path& path) {
  const std::string data = read_file(path);
  if (data.size() < 84) throw std::runtime_error("short STL " + path.string());
  std::uint32_t count = 0;
  std::memcpy(&count, data.data() + 80, 4);
  if (data.size() < 84 + std::size_t{count} * 50) throw std::runtime_error("truncated STL " + path.string());
  std::vector<Eigen::Vector3d> points;
  points.reserve(std::size_t{count} * 3);
  for (std::uint32_t f = 0; f < count; ++f) {
    const char* face = data.data() + 84 + std::size_t{f} * 50 + 12;
    for (int corner = 0; corner < 3; ++corner) {
      float xyz[3];
      std::memcpy(xyz, face + corner * 12, 12);
      points.emplace_back(xyz[0], xyz[1], xyz[2]);
    }
  }
  return points;
}

std::string vec_text(const Eigen::Vector3d& v) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(9);
  out << "(" << v.x() << ", " << v.y() << ", " << v.z() << ")";
  return out.str();
}

}  // namespace

std::map<std::string, Eigen::Isometry3d> zero_pose_links(const std::string& urdf_text) {
  const pugi::xml_document doc = parse(urdf_text);
  const pugi::xml_node robot = doc.child("robot");
  std::map<std::string, std::pair<std::string, Eigen::Isometry3d>> parent_of;  // child -> (parent, origin)
  for (const pugi::xml_node joint : robot.children("joint")) {
    parent_of[joint.child("child").attribute("link").as_string()] = {
        joint.child("parent").attribute("link").as_string(), origin_of(joint)};
  }
  std::map<std::string, Eigen::Isometry3d> world;
  std::vector<std::string> roots;
  for (const pugi::xml_node link : robot.children("link")) {
    const std::string name = link.attribute("name").as_string();
    if (!parent_of.contains(name)) roots.push_back(name);
  }
  if (roots.size() != 1) throw std::runtime_error("expected one root link, found " + std::to_string(roots.size()));
  world[roots.front()] = Eigen::Isometry3d::Identity();
  // Each pass places the children of placed links; a tree needs at most depth passes.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [child, edge] : parent_of) {
      if (world.contains(child)) continue;
      const auto parent = world.find(edge.first);
      if (parent == world.end()) continue;
      world[child] = parent->second * edge.second;
      grew = true;
    }
  }
  if (world.size() != parent_of.size() + 1) throw std::runtime_error("joints do not form one tree from the root");
  return world;
}

std::vector<std::string> round_trip_mismatches(const fs::path& urdf, const std::map<std::string, ExpectedBody>& bodies,
                                               double tolerance) {
  const std::string text = read_file(urdf);
  const auto world = zero_pose_links(text);
  const pugi::xml_document doc = parse(text);
  std::vector<std::string> out;
  std::map<std::string, pugi::xml_node> links;
  for (const pugi::xml_node link : doc.child("robot").children("link"))
    links[link.attribute("name").as_string()] = link;
  for (const auto& [name, body] : bodies) {
    const auto link = links.find(name);
    if (link == links.end()) {
      out.push_back("link " + name + " is missing");
      continue;
    }
    const Eigen::Isometry3d& link_world = world.at(name);
    Eigen::AlignedBox3d box;
    for (const pugi::xml_node visual : link->second.children("visual")) {
      const std::string file = visual.child("geometry").child("mesh").attribute("filename").as_string();
      if (file.empty()) continue;
      const Eigen::Isometry3d placed = link_world * origin_of(visual);
      for (const auto& p : stl_points(urdf.parent_path() / file)) box.extend(placed * p);
    }
    if (box.isEmpty() && body.box_min != body.box_max) {
      out.push_back("link " + name + " has no visual mesh");
    } else if (!box.isEmpty() && ((box.min() - body.box_min).cwiseAbs().maxCoeff() > tolerance ||
                                  (box.max() - body.box_max).cwiseAbs().maxCoeff() > tolerance)) {
      out.push_back("link " + name + " visual box " + vec_text(box.min()) + "-" + vec_text(box.max()) + ", expected " +
                    vec_text(body.box_min) + "-" + vec_text(body.box_max));
    }
    if (body.com) {
      const pugi::xml_node inertial = link->second.child("inertial");
      const Eigen::Vector3d com = link_world * origin_of(inertial).translation();
      if (!inertial || (com - *body.com).cwiseAbs().maxCoeff() > tolerance) {
        out.push_back("link " + name + " centre of mass " + vec_text(com) + ", expected " + vec_text(*body.com));
      }
    }
  }
  return out;
}

std::string urdfdom_error(const std::string& urdf_text) {
  return urdf::parseURDF(urdf_text) ? "" : "urdfdom could not parse the description";
}

std::string mujoco_error(const fs::path& urdf, const fs::path& mesh_dir) {
  // MuJoCo keeps only the file name of a mesh reference and looks for it in
  // its virtual file system first.
  auto vfs = std::make_unique<mjVFS>();
  mj_defaultVFS(vfs.get());
  std::string error;
  for (const auto& entry : fs::directory_iterator(mesh_dir)) {
    const std::string data = read_file(entry.path());
    const std::string name = entry.path().filename().string();
    if (mj_makeEmptyFileVFS(vfs.get(), name.c_str(), static_cast<int>(data.size())) != 0) {
      error = "cannot hand " + name + " to MuJoCo";
      break;
    }
    std::memcpy(vfs->filedata[vfs->nfile - 1], data.data(), data.size());
  }
  if (error.empty()) {
    char message[1000] = "";
    mjModel* model = mj_loadXML(urdf.c_str(), vfs.get(), message, sizeof message);
    if (model) {
      mj_deleteModel(model);
    } else {
      error = message[0] ? message : "MuJoCo could not compile the description";
    }
  }
  mj_deleteVFS(vfs.get());
  return error;
}

}  // namespace vantorel::test_support
