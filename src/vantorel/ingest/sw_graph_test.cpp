/*
 * Builds small URDF packages in a temporary folder, loads them and checks the parts, joints, ports
 * and warnings that come back, or the exception. Bodies are strung together from link and joint
 * snippets; the fixture's load wraps them in a robot element, writes the file where the loader
 * looks for it and calls load_sw_package on the folder. SetUp's meshes serve all loads of one
 * test, so a second load differs from the first only in its URDF text and options. Expected
 * positions and axes follow from the origins and scales in the snippets.
 */
#include "vantorel/ingest/sw_graph.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "test_support/threedxml_fixtures.h"
#include "vantorel/errors.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::ingest {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::Vec3;
using test_support::TempDir;

// Roll-pitch-yaw text for a quarter turn about z. It carries x onto y, but the cosine of this
// double is not exactly zero, so axes turned by it are compared with isApprox and not for
// equality.
const std::string kQuarterZ = "0 0 1.5707963267948966";

std::string mesh_link(const std::string& name, const std::string& file = "package://pkg/meshes/box.stl",
                      const std::string& visual_extra = "") {
  return "<link name='" + name + "'><visual>" + visual_extra + "<geometry><mesh filename='" + file +
         "'/></geometry></visual></link>";
}

// `extra` lands inside the joint element and carries the origin, axis, limit or mimic a case
// needs. Without an origin the child frame coincides with its parent's.
std::string joint(const std::string& name, const std::string& type, const std::string& parent, const std::string& child,
                  const std::string& extra = "") {
  return "<joint name='" + name + "' type='" + type + "'><parent link='" + parent + "'/><child link='" + child + "'/>" +
         extra + "</joint>";
}

// GoogleTest makes a new fixture for each test, so every test starts from the meshes SetUp writes.
class SwGraphTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path pkg;
  void SetUp() override {
    pkg = dir.path() / "pkg";
    fs::create_directories(pkg / "meshes");
    mesh::export_stl(test_support::box_mesh(), pkg / "meshes/box.stl");
    mesh::export_stl(test_support::lone_triangle(Vec3(1, 0, 0)), pkg / "meshes/tri.stl");
    // The size of 1000 is in millimetres: load_link_mesh scales this file type by 0.001, which
    // makes it 1 m.
    test_support::write_3dxml(pkg / "meshes/cube.3dxml", {{"Product.3dxml", test_support::product_document({{"P", ""}})},
                                                          {"P.3DRep", test_support::cube_rep_triangles(1000.0)}});
    // The copy comes before the cut, so cube.3dxml stays whole. The shortened copy exists but
    // cannot be read, which is a different failure from a missing file.
    fs::copy_file(pkg / "meshes/cube.3dxml", pkg / "meshes/cut.3dxml");
    fs::resize_file(pkg / "meshes/cut.3dxml", 40);
  }
  // Each call writes the same r.urdf, so in a test with several loads the latest body is the one
  // read. Passing the folder also exercises the search of its "urdf" subfolder.
  SwPackage load(const std::string& body, const DeclaredReadOptions& options = {}) {
    dir.write("pkg/urdf/r.urdf", "<robot name='r'>" + body + "</robot>");
    dir.write("pkg/graph.json", "{}");
    return load_sw_package(pkg, options);
  }
};

TEST_F(SwGraphTest, ScaleThenVisualOriginThenLinkPose) {
  // The triangle's first corner (1, 0, 0): scaled by (2, 1, 1), moved up by
  // the visual origin, then along x by the link's pose.
  const SwPackage p = load(mesh_link("base") +
                           "<link name='arm'><visual><origin xyz='0 0 1'/><geometry><mesh "
                           "filename='../meshes/tri.stl' scale='2 1 1'/></geometry></visual></link>" +
                           joint("j", "fixed", "base", "arm", "<origin xyz='1 0 0'/>"));
  // ASSERT ends the test on a wrong count, so the indexing below cannot run past the vector.
  ASSERT_EQ(p.parts.size(), 2u);
  // Scaling gives (2, 0, 0), the visual origin (2, 0, 1) and the link pose (3, 0, 1). With the
  // pose applied before the scale, x would come out as (1 + 1) * 2 = 4.
  EXPECT_TRUE(Vec3(p.parts[1].mesh.vertices.row(0)).isApprox(Vec3(3, 0, 1))) << p.parts[1].mesh.vertices;
  EXPECT_EQ(p.parts[1].parent_index, 0);
  EXPECT_TRUE(p.warnings.empty());
}

TEST_F(SwGraphTest, OneLinkTwoVisualsAndMillimetreMeshes) {
  const SwPackage one = load("<link name='solo'><visual><geometry><mesh filename='package://pkg/meshes/box.stl'/>"
                             "</geometry></visual><visual><origin xyz='5 0 0'/><geometry><mesh "
                             "filename='package://pkg/meshes/cube.3dxml'/></geometry></visual></link>");
  ASSERT_EQ(one.parts.size(), 1u);
  // No joint names this link as a child, so nothing sets its parent_index.
  EXPECT_EQ(one.parts[0].parent_index, -1);
  EXPECT_TRUE(one.joints.empty());
  EXPECT_TRUE(one.ports.empty());
  const models::PartMesh& m = one.parts[0].mesh;
  ASSERT_EQ(m.vertices.rows(), 16);
  EXPECT_EQ(m.faces->maxCoeff(), 15);  // the second piece's faces moved past the first's vertices
  // The second piece ends at 1000 * 0.001 + 5 = 6 along x. Unscaled it would end at 1005, and with
  // the factor applied after the visual origin at 1.005.
  EXPECT_TRUE(Vec3(m.vertices.colwise().maxCoeff()).isApprox(Vec3(6, 1, 1)));  // 1000 mm read as 1 m
}

TEST_F(SwGraphTest, JointKindsAxesLimitsAndMimic) {
  const SwPackage p = load(
      mesh_link("base") + mesh_link("a") + mesh_link("b") + mesh_link("c") + mesh_link("d") + mesh_link("e") +
      mesh_link("f") +
      joint("ja", "revolute", "base", "a", "<origin rpy='" + kQuarterZ + "'/><axis xyz='1 0 0'/><limit lower='-3.14159' upper='3.14159'/>") +
      joint("jb", "revolute", "base", "b", "<axis xyz='0 0 2'/><limit lower='-1.0' upper='2.0'/><mimic joint='ja'/>") +
      joint("jc", "continuous", "base", "c", "<axis xyz='0 0 0'/><limit lower='-1'/>") +
      joint("jd", "fixed", "base", "d", "<axis xyz='0 0 1'/><limit lower='0' upper='1'/>") +
      joint("je", "floating", "base", "e", "<mimic joint='nope' multiplier='2'/>") +
      joint("jf", "prismatic", "base", "f", "<origin xyz='0 2 0'/><limit lower='-0.05' upper='0.05'/><mimic joint='jb' multiplier='-0.5'/>"));
  // Joints keep their URDF order and none is dropped here, so indices 0 to 5 are ja to jf.
  ASSERT_EQ(p.joints.size(), 6u);
  const auto& ja = p.joints[0];
  EXPECT_EQ(ja.kind, JointKind::REVOLUTE);
  EXPECT_TRUE(ja.axis->isApprox(Vec3(0, 1, 0), 1e-12));  // the child is turned a quarter about z
  EXPECT_EQ(ja.limits, std::nullopt);                   // the exporter's placeholder
  EXPECT_EQ(ja.source, "sw:mate-revolute");
  EXPECT_EQ(ja.confidence, 1.0);
  const auto& jb = p.joints[1];
  // The declared axis has length 2; the loader returns it as a unit vector.
  EXPECT_EQ(jb.axis, Vec3(0, 0, 1));
  EXPECT_EQ(jb.limits, (std::pair<double, double>{-1.0, 2.0}));
  EXPECT_EQ(jb.mimic, (std::pair<std::string, double>{"a", 1.0}));  // the leader by its child link
  const auto& jc = p.joints[2];
  // A zero vector has no direction, so the joint stays movable but reports no axis.
  EXPECT_EQ(jc.axis, std::nullopt);
  EXPECT_EQ(jc.limits, std::nullopt);  // no upper bound
  EXPECT_EQ(jc.source, "sw:mate-continuous");
  const auto& jd = p.joints[3];
  EXPECT_EQ(jd.axis, std::nullopt);
  // A fixed joint loses its axis but not its limits: is_placeholder_limits answers false for
  // FIXED, so the declared 0 to 1 passes through.
  EXPECT_EQ(jd.limits, (std::pair<double, double>{0.0, 1.0}));
  const auto& je = p.joints[4];
  // sw_joint_kind has no value for "floating", so the kind falls back to FIXED while the source
  // keeps the URDF's own word for the type.
  EXPECT_EQ(je.kind, JointKind::FIXED);
  EXPECT_EQ(je.source, "sw:mate-floating");
  // No joint is called 'nope', so there is no leader whose child link could name the mimic.
  EXPECT_EQ(je.mimic, std::nullopt);
  const auto& jf = p.joints[5];
  // The range -0.05 to 0.05 is the placeholder for prismatic joints; the pair compared against
  // depends on the joint's kind.
  EXPECT_EQ(jf.limits, std::nullopt);
  EXPECT_EQ(jf.origin_xyz, Vec3(0, 2, 0));
  EXPECT_EQ(jf.mimic, (std::pair<std::string, double>{"b", -0.5}));
  for (std::size_t i = 1; i < p.parts.size(); ++i) EXPECT_EQ(p.parts[i].parent_index, 0);
}

TEST_F(SwGraphTest, MeshlessLinksBecomePorts) {
  const SwPackage p = load("<link name='world'/>" + mesh_link("base") + mesh_link("arm") + "<link name='tool0'/>" +
                           "<link name='tip'/>" + joint("anchor", "fixed", "world", "base") +
                           joint("j", "revolute", "base", "arm", "<origin xyz='0 0 1'/>") +
                           joint("to_tool", "fixed", "arm", "tool0", "<origin xyz='0 0 0.5' rpy='0.1 0.2 0.3'/>") +
                           joint("to_tip", "fixed", "tool0", "tip"));
  ASSERT_EQ(p.ports.size(), 1u);  // neither the mesh-less root nor the port of a port
  const models::PortFrame& tool = p.ports[0];
  EXPECT_EQ(tool.name, "tool0");
  EXPECT_EQ(tool.parent, "arm");
  // The arm's height of 1 plus the joint's 0.5: the position is in the world frame, not in the
  // arm's.
  EXPECT_TRUE(tool.xyz.isApprox(Vec3(0, 0, 1.5)));
  // No frame above the tool is turned, so the world angles equal those the joint declares.
  EXPECT_TRUE(tool.rpy.isApprox(Vec3(0.1, 0.2, 0.3), 1e-12));
  ASSERT_EQ(p.joints.size(), 1u);  // the port's joint is not among them
  EXPECT_EQ(p.joints[0].child, "arm");
  EXPECT_EQ(p.parts[0].parent_index, -1);  // base hangs from the mesh-less root
  // Neither 'world' nor 'tip' becomes a part or a port, yet a mesh-less link of this sort is not
  // reported as a loss.
  EXPECT_TRUE(p.warnings.empty());
}

// A part below mesh-less links hangs from the nearest part above it.
TEST_F(SwGraphTest, PartsBelowMeshlessLinksHangFromTheirAncestor) {
  const std::string frames = "<link name='f1'/><link name='f2'/>";
  const struct {
    const char* name;
    std::string j1, j2, j3;  // base -> f1 -> f2 -> tip
    JointKind kind;
    std::string source;
    bool warned;
  } cases[] = {
      {"one movable", "fixed", "revolute", "fixed", JointKind::REVOLUTE, "sw:mate-revolute", false},
      {"none movable", "fixed", "fixed", "fixed", JointKind::FIXED, "sw:mate-fixed", false},
      {"two movable", "revolute", "fixed", "prismatic", JointKind::FIXED, "sw:mate-fixed", true},
  };
  // The frames are the same in all three cases: f1 at (1, 0, 0), f2 at (1, 1, 0) and tip at (1, 1,
  // 1). Only the joint types change, so any difference in the result comes from which joints can
  // move.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SwPackage p =
        load(mesh_link("base") + frames + mesh_link("tip") +
             joint("j1", c.j1, "base", "f1", "<origin xyz='1 0 0'/><axis xyz='0 0 1'/>") +
             joint("j2", c.j2, "f1", "f2", "<origin xyz='0 1 0' rpy='" + kQuarterZ +
                                               "'/><axis xyz='1 0 0'/><limit lower='-0.5' upper='0.5'/>") +
             joint("j3", c.j3, "f2", "tip", "<origin xyz='0 0 1'/><axis xyz='1 0 0'/>"));
    ASSERT_EQ(p.joints.size(), 1u);
    const auto& hung = p.joints[0];
    EXPECT_EQ(hung.parent, "base");
    EXPECT_EQ(hung.child, "tip");
    EXPECT_EQ(hung.kind, c.kind);
    EXPECT_EQ(hung.source, c.source);
    EXPECT_EQ(p.parts[1].parent_index, 0);
    EXPECT_EQ(p.warnings.size(), c.warned ? 1u : 0u);
    // The axis runs along y, so its height matters: turning about a line through (1, 1, 1) instead
    // of (1, 1, 0) would be another motion. That is why the origin is that of j2 and not of the
    // tip.
    if (c.kind == JointKind::REVOLUTE) {
      EXPECT_TRUE(hung.origin_xyz.isApprox(Vec3(1, 1, 0)));   // where the moving joint sits
      EXPECT_TRUE(hung.axis->isApprox(Vec3(0, 1, 0), 1e-12));  // its own axis in the world
      EXPECT_EQ(hung.limits, (std::pair<double, double>{-0.5, 0.5}));
    } else {
      EXPECT_TRUE(hung.origin_xyz.isApprox(Vec3(1, 1, 1)));  // the part's own frame
      EXPECT_EQ(hung.axis, std::nullopt);
    }
    // One joint cannot stand for two independent motions. The warning names both movable joints
    // and passes over j2, which is fixed in this case.
    if (c.warned) {
      EXPECT_NE(p.warnings[0].find("'j1', 'j3'"), std::string::npos) << p.warnings[0];
    }
  }
}

// A joint that mimicked a moving joint welded away with a hung part follows
// nothing: no mimic of the weld in its place (a mimic of a joint that never
// moves), a warning instead; a mimic of a leader that kept its motion stays.
TEST_F(SwGraphTest, AMimicOfALostMotionIsDroppedAndSaid) {
  const SwPackage p =
      load(mesh_link("base") + "<link name='f1'/>" + mesh_link("tip") + mesh_link("piston") + mesh_link("rod") +
           joint("j1", "revolute", "base", "f1", "<axis xyz='0 0 1'/>") +
           joint("j2", "revolute", "f1", "tip", "<axis xyz='1 0 0'/>") +
           joint("jp", "revolute", "base", "piston", "<axis xyz='1 0 0'/><mimic joint='j2' multiplier='0.5'/>") +
           joint("jr", "prismatic", "piston", "rod", "<axis xyz='1 0 0'/><mimic joint='jp'/>"));
  ASSERT_EQ(p.joints.size(), 3u);
  EXPECT_EQ(p.joints[0].kind, JointKind::FIXED);  // base -> tip, through two moving joints
  EXPECT_EQ(p.joints[1].child, "piston");
  EXPECT_EQ(p.joints[1].kind, JointKind::REVOLUTE);
  EXPECT_EQ(p.joints[1].mimic, std::nullopt);
  // jp lost its mimic but still turns, so jr can go on following it.
  EXPECT_EQ(p.joints[2].mimic, (std::pair<std::string, double>{"piston", 1.0}));
  // The weld is reported before the lost mimic, and the index below relies on that order.
  ASSERT_EQ(p.warnings.size(), 2u);
  EXPECT_EQ(p.warnings[1], "[WARNING] joint 'base' -> 'piston' mimicked 'j2', whose motion is lost: it moves on its own");
}

TEST_F(SwGraphTest, LeftOutLinksAndTheirJointsAreReportedWhenAskedToGoOn) {
  const SwPackage p = load(mesh_link("base") + mesh_link("gone", "package://pkg/meshes/missing.stl") +
                           mesh_link("cut", "package://pkg/meshes/cut.3dxml") +
                           "<link name='boxy'><visual><geometry><box size='1 1 1'/></geometry></visual></link>" +
                           mesh_link("escape", "../../outside.stl") +
                           "<link name='half'><visual><geometry><mesh filename='package://pkg/meshes/box.stl'/>"
                           "</geometry></visual><visual><geometry><mesh filename='package://pkg/meshes/missing.stl'/>"
                           "</geometry></visual></link>" +
                           joint("j1", "revolute", "base", "gone") + joint("j2", "revolute", "base", "cut") +
                           joint("j3", "fixed", "base", "boxy") + joint("j4", "fixed", "base", "escape") +
                           joint("j5", "fixed", "base", "half"),
                           {.skip_unreadable_meshes = true});
  ASSERT_EQ(p.parts.size(), 2u);  // base and half
  ASSERT_EQ(p.joints.size(), 1u);
  // Looks for the text inside any prefixed line, so the checks below do not depend on the order of
  // the warnings.
  const auto has = [&](const std::string& text) {
    return std::any_of(p.warnings.begin(), p.warnings.end(), [&](const std::string& w) {
      return w.starts_with("[WARNING] ") && w.find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(has("link 'gone' left out: no mesh could be read: mesh 'package://pkg/meshes/missing.stl'"));
  EXPECT_TRUE(has("link 'cut' left out: no mesh could be read: mesh 'package://pkg/meshes/cut.3dxml' (cannot read 3D XML file 'cut.3dxml'"));
  EXPECT_TRUE(has("link 'boxy' left out: it has no mesh geometry"));
  EXPECT_TRUE(has("link 'escape' left out: no mesh could be read: mesh '../../outside.stl' (it lies outside the package folder)"));
  EXPECT_TRUE(has("link 'half' lost a visual"));
  for (const char* dropped : {"j1", "j2", "j3", "j4"}) {
    EXPECT_TRUE(has("joint '" + std::string(dropped) + "' (base -> ")) << dropped;
  }
  // Four links left out, four joints dropped with them and one lost visual: 4 + 4 + 1 = 9. The
  // searches above prove only presence, so this count is what catches a surplus line.
  EXPECT_EQ(p.warnings.size(), 9u);
}

TEST_F(SwGraphTest, Refusals) {
  // rfind from position 0 can match only at the very start, so the rest of the message is left
  // open. An exception of another type is not caught here and fails the test.
  const auto refused = [&](const std::string& body, const std::string& start) {
    try {
      load(body);
      ADD_FAILURE() << "loaded";
    } catch (const SwGraphIngestError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(start, 0), 0u) << e.what();
    }
  };
  const std::string urdf = (pkg / "urdf/r.urdf").string();
  refused("<link name='a'/><link name='b'/>", "'" + urdf + "' yielded no parts with geometry");
  refused(mesh_link("a", "package://pkg/meshes/missing.stl"), "link 'a': mesh 'package://pkg/meshes/missing.stl'");
  refused("<link name='a'>", "failed to parse swexport URDF '" + urdf + "': xml parse error: ");
  // Links a and b are each the other's parent, so neither has a place below a root, though base is
  // a valid root on its own.
  refused(mesh_link("base") + mesh_link("a") + mesh_link("b") + joint("j1", "fixed", "a", "b") + joint("j2", "fixed", "b", "a"),
          "failed to parse swexport URDF '" + urdf + "': joint cycle through link ");
  try {
    load("<link name='a'>");
  } catch (const SwGraphIngestError& e) {
    try {
      // Throws the cause held in `e`. If none is nested the call simply returns, and the next line
      // records the failure.
      std::rethrow_if_nested(e);
      ADD_FAILURE() << "no cause";
    } catch (const std::runtime_error& cause) {
      EXPECT_EQ(std::string(cause.what()).rfind("xml parse error", 0), 0u);
    }
  }
}

// A link whose mesh cannot be read fails the load, naming the link and the
// file, unless the caller asks to go on: welding the joints around a lost
// link made a different robot and reported success.
TEST_F(SwGraphTest, AnUnreadableLinkMeshFailsTheLoadNamingLinkAndFile) {
  // Opening a FIFO for reading normally blocks until a writer appears, so the loader has to notice
  // the file's kind and answer with a message instead of waiting.
  ASSERT_EQ(::mkfifo((pkg / "meshes/pipe.stl").c_str(), 0600), 0);
  const struct {
    const char* file;
    const char* why;
  } cases[] = {
      {"package://pkg/meshes/missing.stl", "cannot read mesh file 'missing.stl'"},
      {"package://pkg/meshes/cut.3dxml", "cannot read 3D XML file 'cut.3dxml'"},
      {"../../outside.stl", "it lies outside the package folder"},
      {"package://pkg/meshes/pipe.stl", "not a regular file"},
      {"package:///etc/passwd", "cannot read mesh file 'passwd'"},  // below the package, not the root
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string body = mesh_link("base") + mesh_link("arm", c.file) + joint("j", "revolute", "base", "arm");
    try {
      load(body);
      ADD_FAILURE() << "loaded";
    } catch (const SwGraphIngestError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("link 'arm': mesh '" + std::string(c.file) + "' cannot be read ("), std::string::npos) << what;
      EXPECT_NE(what.find(c.why), std::string::npos) << what;
    }
    // The same package with the option set: arm is left out and base alone remains.
    EXPECT_EQ(load(body, {.skip_unreadable_meshes = true}).parts.size(), 1u);
  }
}

TEST_F(SwGraphTest, CeilingsAndAUrdfThatIsNoRegularFile) {
  const std::string three = mesh_link("a") + mesh_link("b") + "<link name='port'/>" + joint("j", "fixed", "a", "b") +
                            joint("p", "fixed", "b", "port");
  // Two mesh-bearing links against a ceiling of 2: the ceiling itself is still allowed, and one
  // less is refused.
  EXPECT_EQ(load(three, {.max_parts = 2}).parts.size(), 2u);  // the mesh-less link is no part
  EXPECT_THROW(load(three, {.max_parts = 1}), errors::InputTooLargeError);
  // A ceiling of about one byte, which the URDF itself exceeds.
  EXPECT_THROW(load(three, {.max_file_mb = 1e-6}), errors::InputTooLargeError);
  // A FIFO where the URDF goes never blocks the reader.
  fs::remove(pkg / "urdf/r.urdf");
  // The loads above have already created the "urdf" folder. The folder search picks its file by
  // name without asking its type, so the FIFO is chosen and has to be refused when it comes to
  // reading.
  ASSERT_EQ(::mkfifo((pkg / "urdf/r.urdf").c_str(), 0600), 0);
  try {
    load_sw_package(pkg);
    ADD_FAILURE() << "loaded";
  } catch (const SwGraphIngestError& e) {
    EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vantorel::ingest
