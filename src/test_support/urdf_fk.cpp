/*
 * Places the links of a URDF through KDL. `read_tree` turns a path or XML text into a KDL tree,
 * `walk` carries frames from the root down to every segment, and the two public functions each
 * pass it a visitor that fills a map. Without KDL at build time both functions throw instead.
 */
#include "test_support/urdf_fk.h"

#include <fstream>
#include <functional>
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
  // Blank text has no first character and counts as a path, so it ends in the "cannot open" error.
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

#ifdef VANTOREL_HAVE_KDL_PARSER
namespace {

KDL::Tree read_tree(const std::string& path_or_xml) {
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
    // The argument may be a whole document, so the message keeps its first 200 characters.
    throw std::runtime_error("KDL could not read the URDF " + path_or_xml.substr(0, 200));
  }
  return tree;
}

// Visits every segment of the tree from the root, with its parent's frame
// and its own in the root's, each joint at its position (0 unless given).
using Visit = std::function<void(const std::string&, const KDL::Segment&, const KDL::Frame& parent, const KDL::Frame&)>;
void walk(const KDL::Tree& tree, const std::map<std::string, double>& joint_positions, const Visit& visit) {
  std::vector<std::pair<KDL::SegmentMap::const_iterator, KDL::Frame>> stack;
  stack.emplace_back(tree.getRootSegment(), KDL::Frame::Identity());
  while (!stack.empty()) {
    // The pair is copied, not referenced, because `pop_back` destroys the stack's entry while both
    // values are still needed below.
    const auto [element, parent_frame] = stack.back();
    stack.pop_back();
    const KDL::Segment& segment = GetTreeElementSegment(element->second);
    const auto position = joint_positions.find(segment.getJoint().getName());
    // A segment's pose holds its joint's motion and the fixed offset to its tip, so multiplying
    // down the tree gives root-frame poses. The root starts from identity: a child 1 along X whose
    // own child is 2 along X puts the latter at 3. Position names that match no joint are ignored.
    const KDL::Frame frame = parent_frame * segment.pose(position != joint_positions.end() ? position->second : 0.0);
    visit(element->first, segment, parent_frame, frame);
    for (const auto& child : GetTreeElementChildren(element->second)) stack.emplace_back(child, frame);
  }
}

}  // namespace
#endif

std::map<std::string, Eigen::Isometry3d> urdf_link_world_poses(const std::string& path_or_xml,
                                                               const std::map<std::string, double>& joint_positions) {
#ifdef VANTOREL_HAVE_KDL_PARSER
  std::map<std::string, Eigen::Isometry3d> poses;
  walk(read_tree(path_or_xml), joint_positions,
       [&](const std::string& name, const KDL::Segment&, const KDL::Frame&, const KDL::Frame& frame) {
         poses.emplace(name, to_isometry(frame));
       });
  return poses;
#else
  (void)joint_positions;
  throw std::runtime_error("this build has no KDL to read " + path_or_xml.substr(0, 200));
#endif
}

std::map<std::string, Eigen::Vector3d> urdf_joint_axes_in_root(const std::string& path_or_xml) {
#ifdef VANTOREL_HAVE_KDL_PARSER
  std::map<std::string, Eigen::Vector3d> axes;
  walk(read_tree(path_or_xml), {}, [&](const std::string& name, const KDL::Segment& segment, const KDL::Frame& parent_frame,
                                       const KDL::Frame&) {
    // KDL holds a joint's axis in its parent segment's frame.
    if (segment.getJoint().getType() == KDL::Joint::None) return;
    // Only the rotation applies, since an axis is a direction and the parent's translation must
    // not shift it.
    const KDL::Vector axis = parent_frame.M * segment.getJoint().JointAxis();
    axes.emplace(name, Eigen::Vector3d(axis.x(), axis.y(), axis.z()).normalized());
  });
  return axes;
#else
  throw std::runtime_error("this build has no KDL to read " + path_or_xml.substr(0, 200));
#endif
}

}  // namespace vantorel::test_support
