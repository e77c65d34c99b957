#include "test_support/urdf_fk.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#ifdef VANTOREL_HAVE_KDL_PARSER
#include <kdl/frames.hpp>
#include <kdl/tree.hpp>
#include <kdl_parser/kdl_parser.hpp>
#endif

namespace vantorel::test_support {

#ifdef VANTOREL_HAVE_KDL_PARSER
namespace {

bool looks_like_xml(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  return first != std::string::npos && text[first] == '<';
}

Eigen::Isometry3d to_isometry(const KDL::Frame& f) {
  Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
  for (int r = 0; r < 3; ++r) {
    out.translation()[r] = f.p(r);
    for (int c = 0; c < 3; ++c) out.linear()(r, c) = f.M(r, c);
  }
  return out;
}

}  // namespace
#endif

std::map<std::string, Eigen::Isometry3d> urdf_link_world_poses(const std::string& path_or_xml,
                                                               const std::map<std::string, double>& joint_positions) {
#ifdef VANTOREL_HAVE_KDL_PARSER
  // The file is read here: KDL's own file reader crashes on a missing file.
  std::string xml = path_or_xml;
  if (!looks_like_xml(path_or_xml)) {
    std::ifstream in(path_or_xml, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the URDF file " + path_or_xml);
    std::ostringstream text;
    text << in.rdbuf();
    xml = text.str();
  }
  KDL::Tree tree;
  if (!kdl_parser::treeFromString(xml, tree)) {
    throw std::runtime_error("KDL could not read the URDF " + path_or_xml.substr(0, 200));
  }

  std::map<std::string, Eigen::Isometry3d> poses;
  std::vector<std::pair<KDL::SegmentMap::const_iterator, KDL::Frame>> stack;
  stack.emplace_back(tree.getRootSegment(), KDL::Frame::Identity());
  while (!stack.empty()) {
    const auto [element, parent_frame] = stack.back();
    stack.pop_back();
    const KDL::Segment& segment = GetTreeElementSegment(element->second);
    const auto position = joint_positions.find(segment.getJoint().getName());
    const KDL::Frame frame = parent_frame * segment.pose(position != joint_positions.end() ? position->second : 0.0);
    poses.emplace(element->first, to_isometry(frame));
    for (const auto& child : GetTreeElementChildren(element->second)) stack.emplace_back(child, frame);
  }
  return poses;
#else
  (void)joint_positions;
  throw std::runtime_error("this build has no KDL to read " + path_or_xml.substr(0, 200));
#endif
}

}  // namespace vantorel::test_support
