#include "vantorel/corpus/training/build_segments.h"

#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/hinge_robot.h"
#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/corpus/training/build_graphs.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/synthetic/assemblies.h"
#include "vantorel/util/files.h"

namespace vantorel::corpus::training::segments {
namespace {

namespace fs = std::filesystem;
using mesh::TriMesh;
using models::Vec3;
using util::npz::ArrayRecord;

// A box from `lo` to `hi`.
TriMesh box(const Vec3& lo, const Vec3& hi) { return test_support::box_mesh(hi - lo, (lo + hi) / 2.0); }

// Small cubes (edge 0.1) at the given centres.
std::vector<TriMesh> cubes(const std::vector<Vec3>& centres) {
  std::vector<TriMesh> out;
  for (const Vec3& c : centres) out.push_back(test_support::box_mesh(Vec3::Constant(0.1), c));
  return out;
}

std::vector<double> values(const ArrayRecord& r, const std::string& key) {
  const util::npz::NpyArray* a = r.find(key);
  if (a == nullptr) ADD_FAILURE() << "no " << key;
  return a == nullptr ? std::vector<double>{} : util::npz::as_doubles(*a);
}

std::size_t records_on_disk(const fs::path& file) {
  return fs::exists(file) ? util::npz::read_records(file).size() : 0;
}

TEST(FusePitch, BoxDiagonalOverFiftyOrAMillimetre) {
  EXPECT_NEAR(fuse_pitch({box(Vec3::Zero(), Vec3(0.5, 1, 1)), box(Vec3(0.5, 0, 0), Vec3::Ones())}), 0.034641016, 1e-9);
  TriMesh point = test_support::box_mesh();
  point.vertices.setConstant(2.0);
  EXPECT_EQ(fuse_pitch({point, point}), 0.001);
  EXPECT_EQ(fuse_pitch({TriMesh{}, TriMesh{}}), 0.001);
}

TEST(Fuse, WeldsOverlappingAndTouchingBodiesWhereTheyAre) {
  struct Case {
    const char* what;
    std::vector<TriMesh> bodies;
  };
  const std::vector<Case> cases = {
      {"overlapping", {box(Vec3::Zero(), Vec3::Ones()), box(Vec3(0.5, 0.2, 0.2), Vec3(1.8, 0.8, 0.8))}},
      {"touching", {box(Vec3(2, 3, 4), Vec3(3, 4, 5)), box(Vec3(3, 3, 4), Vec3(4, 3.5, 4.5))}},
      {"stacked off the origin", {box(Vec3(-7, 1, 1), Vec3(-6.8, 1.2, 1.5)), box(Vec3(-6.9, 1.05, 1.5), Vec3(-6.85, 1.1, 2))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<TriMesh> shell = fuse(c.bodies);
    ASSERT_TRUE(shell.has_value());
    EXPECT_LE(shell->num_faces(), MONOLITH_MAX_FACES);
    // The shell lies where the bodies are, its box theirs within one voxel.
    const double pitch = fuse_pitch(c.bodies);
    const auto bodies_box = mesh::bounds(mesh::concatenate(c.bodies));
    const auto shell_box = mesh::bounds(*shell);
    EXPECT_LE((shell_box->min - bodies_box->min).cwiseAbs().maxCoeff(), pitch);
    EXPECT_LE((shell_box->max - bodies_box->max).cwiseAbs().maxCoeff(), pitch);
  }
}

TEST(Fuse, BodiesApartOrWithoutFacesGiveNoShell) {
  EXPECT_FALSE(fuse({box(Vec3::Zero(), Vec3::Ones()), box(Vec3(3, 0, 0), Vec3(4, 1, 1))}).has_value());
  EXPECT_FALSE(fuse({TriMesh{}, TriMesh{}}).has_value());
}

TEST(CapFaces, DecimatesOnlyAboveTheCapAndKeepsTheInputOnFailure) {
  const auto with_faces = [](mesh::Index n) {
    TriMesh m;
    m.vertices = mesh::Points::Random(3, 3);
    m.faces = models::Faces::Zero(n, 3);
    m.faces.col(1).setOnes();
    m.faces.col(2).setConstant(2);
    return m;
  };
  mesh::Index asked = -1;
  const collision::Decimator to_one = [&](const TriMesh& m, mesh::Index target) -> std::optional<TriMesh> {
    asked = target;
    TriMesh out = m;
    out.faces.conservativeResize(1, 3);
    return out;
  };
  EXPECT_EQ(cap_faces(with_faces(1500), to_one).num_faces(), 1500);
  EXPECT_EQ(asked, -1);
  // A mesh within the cap comes back as it went in, its arrays not copied.
  TriMesh small = with_faces(1500);
  const double* vertex_data = small.vertices.data();
  const mesh::Index* face_data = small.faces.data();
  const TriMesh kept = cap_faces(std::move(small), to_one);
  EXPECT_EQ(kept.vertices.data(), vertex_data);
  EXPECT_EQ(kept.faces.data(), face_data);
  EXPECT_EQ(cap_faces(with_faces(1501), to_one).num_faces(), 1);
  EXPECT_EQ(asked, 1500);
  const collision::Decimator throws = [](const TriMesh&, mesh::Index) -> std::optional<TriMesh> {
    throw mesh::MeshError("no");
  };
  const collision::Decimator empty = [](const TriMesh&, mesh::Index) -> std::optional<TriMesh> { return TriMesh{}; };
  EXPECT_EQ(cap_faces(with_faces(1501), throws).num_faces(), 1501);
  EXPECT_EQ(cap_faces(with_faces(1501), empty).num_faces(), 1501);
}

TEST(Vote, NearestBodyPerPointThenMostPointsTiesToTheLowest) {
  // Each row names the body a point lies nearest to (distance 0, others 1).
  const auto votes = [](const std::vector<std::pair<int, int>>& runs, int bodies) {
    int rows = 0;
    for (const auto& [body, count] : runs) rows += count;
    Eigen::MatrixXd d = Eigen::MatrixXd::Ones(rows, bodies);
    int r = 0;
    for (const auto& [body, count] : runs) {
      for (int i = 0; i < count; ++i) d(r++, body) = 0.0;
    }
    return vote(d);
  };
  struct Case {
    std::vector<std::pair<int, int>> runs;
    int bodies;
    Vote expected;
    bool kept;
  };
  const std::vector<Case> cases = {
      {{{2, 165}, {0, 135}}, 3, {2, 0.55}, true},
      {{{2, 164}, {0, 136}}, 3, {2, 164.0 / 300.0}, false},
      {{{3, 10}, {1, 10}}, 4, {1, 0.5}, false},  // equal counts: the lower body
      {{{0, 300}}, 2, {0, 1.0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.owner);
    const Vote v = votes(c.runs, c.bodies);
    EXPECT_EQ(v, c.expected);
    EXPECT_EQ(keeps_fragment(v), c.kept);
  }
  // A point as near to body 0 as to body 1 counts for body 0.
  EXPECT_EQ(vote(Eigen::MatrixXd::Constant(4, 2, 0.5)), (Vote{0, 1.0}));
  EXPECT_EQ(vote(Eigen::MatrixXd(0, 3)), Vote{});
  EXPECT_FALSE(keeps_fragment(Vote{}));
}

TEST(LabelFragment, SeededSamplesVerticesAndEmptyFragments) {
  const std::vector<TriMesh> bodies = {box(Vec3::Zero(), Vec3::Ones()), box(Vec3(1, 0, 0), Vec3(2, 1, 1)), TriMesh{}};
  const OwnerTrees trees(bodies, 3);
  ASSERT_EQ(trees.size(), 3U);
  // The body without geometry is represented by the origin.
  EXPECT_EQ(trees.tree(2).size(), 1);
  EXPECT_EQ(trees.tree(0).size(), OWNER_SAMPLES);
  // A fragment equal to a body samples the same points under the same seed.
  EXPECT_EQ(label_fragment(bodies[1], trees, 3), (Vote{1, 1.0}));
  EXPECT_EQ(label_fragment(bodies[0], trees, 3), (Vote{0, 1.0}));
  const TriMesh far_part = box(Vec3(1.5, 0, 0), Vec3(2, 1, 1));
  EXPECT_EQ(label_fragment(far_part, trees, 3), label_fragment(far_part, trees, 3));
  EXPECT_EQ(label_fragment(far_part, trees, 3).owner, 1);
  TriMesh corners;  // vertices, no faces: they vote themselves
  corners.vertices = (mesh::Points(2, 3) << 0.01, 0.01, 0.01, 0.02, 0.0, 0.0).finished();
  EXPECT_EQ(label_fragment(corners, trees, 3), (Vote{2, 1.0}));
  EXPECT_EQ(label_fragment(TriMesh{}, trees, 3), Vote{});
}

TEST(GraphFromLabeledFragments, EdgesLabelsAndArrays) {
  struct Case {
    const char* what;
    std::vector<Vec3> centres;
    std::vector<std::int64_t> labels;
    std::vector<double> edges;
    std::vector<double> same;
  };
  const std::vector<Case> cases = {
      {"two", {Vec3(0, 0, 0), Vec3(1, 0, 0)}, {0, 1}, {0, 1}, {0}},
      {"three", {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 2, 0)}, {0, 2, 2}, {0, 1, 0, 2, 1, 2}, {0, 0, 1}},
      {"five",
       {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(1, 1, 1)},
       {0, 0, 1, 1, 1},
       {0, 1, 0, 2, 0, 3, 0, 4, 1, 2, 1, 3, 1, 4, 2, 3, 2, 4, 3, 4},
       {1, 0, 0, 0, 0, 0, 0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto n = static_cast<std::int64_t>(c.centres.size());
    const auto e = static_cast<std::int64_t>(c.same.size());
    const auto record = graph_from_labeled_fragments(cubes(c.centres), c.labels, "robot x", "src", 41, 5);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->fields.dump(), R"({"robot":"robot x","source":"src","robot_id":41})");
    EXPECT_EQ(values(*record, "edges"), c.edges);
    EXPECT_EQ(values(*record, "same_part"), c.same);
    EXPECT_EQ(values(*record, "frag_label"), std::vector<double>(c.labels.begin(), c.labels.end()));
    const std::vector<std::tuple<std::string, std::string, std::vector<std::int64_t>>> keys = {
        {"node_points", "<f2", {n, POINTS_PER_NODE, 3}}, {"node_feats", "<f4", {n, 7}}, {"frag_label", "<i8", {n}},
        {"edges", "<i8", {e, 2}}, {"same_part", "|b1", {e}}, {"edge_feats", "<f4", {e, 3}}};
    ASSERT_EQ(record->arrays.size(), keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
      EXPECT_EQ(record->arrays[k].first, std::get<0>(keys[k]));
      EXPECT_EQ(record->arrays[k].second.descr, std::get<1>(keys[k]));
      EXPECT_EQ(record->arrays[k].second.shape, std::get<2>(keys[k]));
    }
    // "frag_<i>" is no fastener name: the third edge feature is 0 everywhere.
    const std::vector<double> feats = values(*record, "edge_feats");
    for (std::size_t r = 0; r < feats.size() / 3; ++r) EXPECT_EQ(feats[r * 3 + 2], 0.0);
    // Node clouds come from the seed alone.
    EXPECT_EQ(values(*record, "node_points"),
              values(*graph_from_labeled_fragments(cubes(c.centres), c.labels, "", "", 0, 5), "node_points"));
  }
}

TEST(GraphFromLabeledFragments, SixOrMoreJoinFourNearest) {
  std::vector<Vec3> line;
  for (int i = 0; i < 8; ++i) line.emplace_back(i, 0, 0);
  const auto record = graph_from_labeled_fragments(cubes(line), {0, 0, 0, 0, 1, 1, 1, 1}, "", "", 0, 0);
  ASSERT_TRUE(record.has_value());
  const std::vector<double> edges = values(*record, "edges");
  // Each node's four nearest (two on each side inside the line, reaching
  // further in from the ends), every pair once: 19 pairs, none tied at the
  // fourth place.
  EXPECT_EQ(edges.size() / 2, 19U);
  for (std::size_t r = 0; r < edges.size(); r += 2) EXPECT_LT(edges[r], edges[r + 1]);
}

TEST(GraphFromLabeledFragments, TooFewFragmentsOrLabelsGiveNothing) {
  EXPECT_FALSE(graph_from_labeled_fragments(cubes({Vec3::Zero()}), {0}, "", "", 0, 0).has_value());
  EXPECT_FALSE(graph_from_labeled_fragments(cubes({Vec3::Zero(), Vec3::Ones(), Vec3(2, 0, 0)}), {3, 3, 3}, "", "", 0, 0)
                   .has_value());
  EXPECT_FALSE(graph_from_labeled_fragments({}, {}, "", "", 0, 0).has_value());
  EXPECT_THROW(graph_from_labeled_fragments(cubes({Vec3::Zero(), Vec3::Ones()}), {0}, "", "", 0, 0),
               std::invalid_argument);
}

TEST(GraphFromBodies, FusesCutsAndLabelsByOwner) {
  const std::vector<TriMesh> touching = {box(Vec3::Zero(), Vec3::Ones()), box(Vec3(1, 0, 0), Vec3(2, 0.5, 1))};
  const auto cut_into = [](std::vector<TriMesh> pieces) -> collision::Decomposer {
    return [pieces](const TriMesh&, const collision::DecompositionSettings&) { return pieces; };
  };
  // Fragments equal to the bodies are owned outright by them.
  const BodiesGraph both = graph_from_bodies(touching, "r", "s", 2, 9, cut_into({touching[1], touching[0]}));
  EXPECT_TRUE(both.voxel_shell);
  ASSERT_TRUE(both.record.has_value());
  EXPECT_EQ(values(*both.record, "frag_label"), (std::vector<double>{1, 0}));
  EXPECT_EQ(values(*both.record, "same_part"), (std::vector<double>{0}));

  struct Case {
    const char* what;
    std::vector<TriMesh> bodies;
    std::vector<TriMesh> pieces;
    bool shell;
  };
  const std::vector<Case> refused = {
      {"one body", {touching[0]}, {touching[0], touching[0]}, false},
      {"bodies apart", {touching[0], box(Vec3(4, 0, 0), Vec3(5, 1, 1))}, touching, false},
      {"fewer fragments than bodies", touching, {touching[0]}, true},
      {"every fragment from one body", touching, {touching[0], touching[0]}, true},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const BodiesGraph made = graph_from_bodies(c.bodies, "r", "s", 0, 9, cut_into(c.pieces));
    EXPECT_FALSE(made.record.has_value());
    EXPECT_EQ(made.voxel_shell, c.shell);
  }
}

// A builder that stores two labelled cubes, refuses the robots named in
// `refuse`, stops the run with an error at the robot named `stop`, and notes at each call the robot id it was given and how many
// records the file held then.
struct FakeBuilder {
  fs::path file;
  std::vector<std::string> refuse = {};
  std::string stop = "";
  std::vector<std::int64_t> rids = {};
  std::vector<std::size_t> on_disk = {};

  BodiesGraphBuilder builder() {
    return [this](const std::vector<TriMesh>& bodies, const std::string& name, const std::string& source,
                  std::int64_t rid) {
      EXPECT_GE(bodies.size(), MIN_PARTS);
      rids.push_back(rid);
      on_disk.push_back(records_on_disk(file));
      if (name == stop) throw std::runtime_error("stopped");
      BodiesGraph made;
      if (std::find(refuse.begin(), refuse.end(), name) != refuse.end()) return made;
      made.voxel_shell = true;
      made.record = graph_from_labeled_fragments(cubes({Vec3::Zero(), Vec3::Ones()}), {0, 1}, name, source, rid, 0);
      return made;
    };
  }
};

TEST(BuildSegments, CheckpointsEveryThirdGraphAndKeepsIdsConsecutive) {
  const test_support::TempDir root;
  for (int i = 0; i < 8; ++i) root.write("A/r" + std::to_string(i) + ".urdf", test_support::hinge_robot_urdf("revolute", "r" + std::to_string(i)));
  const fs::path out = root.path() / "out";
  FakeBuilder fake{.file = out / "segments" / "graphs.npz", .refuse = {"r0"}};
  const Json s = build_segments(root.path(), out, std::nullopt, fake.builder());
  EXPECT_EQ(s.dump(),
            R"({"n_graphs":7,"n_edges":7,"n_same_part":0,"robots_failed":1,"fused_fallback":7,"points_per_node":256})");
  EXPECT_EQ(fake.rids, (std::vector<std::int64_t>{0, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(fake.on_disk, (std::vector<std::size_t>{0, 0, 0, 0, 3, 3, 3, 6}));
  const auto records = util::npz::read_records(fake.file);
  ASSERT_EQ(records.size(), 7U);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].fields["robot_id"], static_cast<std::int64_t>(i));
    EXPECT_EQ(records[i].fields["robot"], "r" + std::to_string(i + 1));
  }
  // Only the finished file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(fake.file.parent_path()), fs::directory_iterator()), 1);

  // A run stopped after its first checkpoint keeps the graphs written there.
  const fs::path stopped = root.path() / "stopped";
  FakeBuilder stopping{.file = stopped / "segments" / "graphs.npz", .stop = "r5"};
  EXPECT_THROW(build_segments(root.path(), stopped, std::nullopt, stopping.builder()), std::runtime_error);
  const auto kept = util::npz::read_records(stopping.file);
  ASSERT_EQ(kept.size(), 3U);
  EXPECT_EQ(kept[2].fields["robot"], "r2");
}

TEST(BuildSegments, WalksEverySourceFolderAndNamesSourcesLikeTheGraphs) {
  const test_support::TempDir root;
  root.write("Mini-Arm-main/urdf_files/x/a.urdf", test_support::hinge_robot_urdf("revolute", "a"));
  root.write("synthetic/b.urdf", test_support::hinge_robot_urdf("fixed", "b"));
  root.write("urdf_files_dataset-main/urdf_files/oem/c.urdf", test_support::hinge_robot_urdf("prismatic", "c"));
  root.write("synthetic/d.urdf", "<robot name='d'><link name='a'/></robot>");  // fewer than two parts: counted
  root.write("synthetic/e.urdf", "<robot name='e'");                          // does not parse: skipped
  root.write("synthetic/f.urdf", "<robot name='f'><link name='a'/><joint name='j' type='fixed'><parent link='a'/>"
                                 "<child link='b'/></joint></robot>");        // fails to load: counted
  const fs::path out = root.path() / "out";
  FakeBuilder fake{.file = out / "segments" / "graphs.npz"};
  const Json s = build_segments(root.path(), out, std::nullopt, fake.builder());
  EXPECT_EQ(s["n_graphs"], 3);
  EXPECT_EQ(s["robots_failed"], 2);
  const auto records = util::npz::read_records(fake.file);
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(records[0].fields.dump(), R"({"robot":"a","source":"Mini-Arm-main","robot_id":0})");
  EXPECT_EQ(records[1].fields.dump(), R"({"robot":"b","source":"synthetic","robot_id":1})");
  EXPECT_EQ(records[2].fields.dump(), R"({"robot":"c","source":"oem","robot_id":2})");
}

TEST(BuildSegments, FolderAndRobotNamesThatAreNotUtf8StillWrite) {
  const test_support::TempDir root;
  root.write("lab\xff/r.urdf", test_support::hinge_robot_urdf("revolute", "r"));
  const fs::path out = root.path() / "out";
  FakeBuilder fake{.file = out / "segments" / "graphs.npz"};
  EXPECT_EQ(build_segments(root.path(), out, std::nullopt, fake.builder())["n_graphs"], 1);
  EXPECT_EQ(util::npz::read_records(fake.file)[0].fields["source"], "lab\xef\xbf\xbd");
  const auto record = graph_from_labeled_fragments(cubes({Vec3::Zero(), Vec3::Ones()}), {0, 1}, "arm\xc3", "s", 0, 0);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->fields["robot"], "arm\xef\xbf\xbd");
}

TEST(BuildSegments, LimitCapsStoredGraphsAndNothingStoredRaises) {
  const test_support::TempDir root;
  for (int i = 0; i < 4; ++i) root.write("A/r" + std::to_string(i) + ".urdf", test_support::hinge_robot_urdf("revolute", "r" + std::to_string(i)));
  const fs::path out = root.path() / "out";
  FakeBuilder fake{.file = out / "segments" / "graphs.npz", .refuse = {"r1"}};
  EXPECT_EQ(build_segments(root.path(), out, 2, fake.builder())["n_graphs"], 2);
  EXPECT_EQ(fake.rids.size(), 3U);  // the refused robot does not count towards the limit

  const fs::path older = root.write("old/segments/graphs.npz", "older");
  for (const std::int64_t limit : {0, -1}) {
    FakeBuilder none{.file = older};
    try {
      build_segments(root.path(), root.path() / "old", limit, none.builder());
      ADD_FAILURE() << "expected no graphs";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "no segmentation graphs extracted");
    }
    EXPECT_TRUE(none.rids.empty());
  }
  EXPECT_EQ(util::read_text_file(older), "older");
  FakeBuilder unused{.file = older};
  EXPECT_THROW(build_segments(root.path() / "missing", out, std::nullopt, unused.builder()), std::runtime_error);
}

TEST(BuildSegmentsSynthetic, NamesCheckpointsAndTheFastPath) {
  const test_support::TempDir root;
  FakeBuilder fake{.file = root.path() / "segments" / "graphs.npz"};
  const Json s = build_segments_synthetic(25, root.path(), 3, true, fake.builder());
  EXPECT_EQ(s.dump(), R"({"n_graphs":25,"n_edges":25,"n_same_part":0,"robots_failed":0,"points_per_node":256})");
  EXPECT_EQ(fake.on_disk[10], 10U);
  EXPECT_EQ(fake.on_disk[20], 20U);
  EXPECT_EQ(fake.on_disk[9], 0U);
  const auto records = util::npz::read_records(fake.file);
  ASSERT_EQ(records.size(), 25U);
  EXPECT_EQ(records[0].fields.dump(), R"({"robot":"synthetic_0000","source":"synthetic","robot_id":0})");
  EXPECT_EQ(records[24].fields["robot"], "synthetic_0024");

  // Without decomposition the labelled primitives are the fragments.
  const Json fast = build_segments_synthetic(2, root.path() / "fast", 5, false);
  EXPECT_EQ(fast["n_graphs"], 2);
  const auto fast_records = util::npz::read_records(root.path() / "fast" / "segments" / "graphs.npz");
  const synthetic::LabeledAssembly first = synthetic::generate_labeled_assembly(5);
  EXPECT_EQ(values(fast_records[0], "frag_label"), std::vector<double>(first.labels.begin(), first.labels.end()));

  for (const std::int64_t n : {0, -3}) {
    try {
      build_segments_synthetic(n, root.path() / "none");
      ADD_FAILURE() << "expected no graphs";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "no synthetic segmentation graphs extracted");
    }
  }
  EXPECT_FALSE(fs::exists(root.path() / "none" / "segments" / "graphs.npz"));
}

TEST(SegmentsMain, ReportLineAndParserErrors) {
  const test_support::TempDir root;
  const fs::path out = root.path() / "out";
  std::ostringstream text, err;
  EXPECT_EQ(segments_main({"--out", out.string()}, text, err), 2);
  EXPECT_EQ(err.str(),
            "usage: vantorel-segments [-h] [--datasets DATASETS] [--out OUT] [--limit LIMIT] [--synthetic SYNTHETIC] "
            "[--seed SEED]\nvantorel-segments: error: pass --datasets <root> or --synthetic N\n");
  EXPECT_FALSE(fs::exists(out));
  std::ostringstream text2, err2;
  EXPECT_EQ(segments_main({"--datasets", root.path().string(), "--limit", "two"}, text2, err2), 2);
  EXPECT_NE(err2.str().find("argument --limit: invalid int value: 'two'"), std::string::npos);
  std::ostringstream text_negative, err_negative;
  EXPECT_EQ(segments_main({"--datasets", root.path().string(), "--limit", "-1", "--out", out.string()}, text_negative,
                          err_negative),
            2);
  EXPECT_NE(err_negative.str().find("vantorel-segments: error: argument --limit: invalid non-negative int value: '-1'"),
            std::string::npos)
      << err_negative.str();
  std::ostringstream text3, err3;
  EXPECT_EQ(segments_main({"--synthetic=-3", "--out", out.string()}, text3, err3), 2);
  EXPECT_NE(err3.str().find("argument --synthetic: invalid non-negative int value: '-3'"), std::string::npos)
      << err3.str();
  EXPECT_THROW(segments_main({"--datasets", root.path().string(), "--limit", "0", "--out", out.string()}, text3, err3),
               std::runtime_error);

  // The whole road on a few synthetic assemblies: fuse, cut, label, write.
  std::ostringstream ok, ok_err;
  ASSERT_EQ(segments_main({"--synthetic", "6", "--out", out.string(), "--seed", "0"}, ok, ok_err), 0) << ok_err.str();
  std::smatch m;
  const std::string line = ok.str();
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(\[OK\] (\d+) segmentation graphs, \d+ edges \(\d+ same-part\) \((\d+) failed\)\.\n)")))
      << line;
  EXPECT_EQ(std::stoi(m[1]) + std::stoi(m[2]), 6);
  EXPECT_EQ(util::npz::read_records(out / "segments" / "graphs.npz").size(), static_cast<std::size_t>(std::stoi(m[1])));
}

TEST(BuildSegmentsRealInput, EverySharedRobotFusesWhereItsBodiesAre) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const test_support::TempDir out;
  long fused = 0;
  const BodiesGraphBuilder check = [&](const std::vector<TriMesh>& bodies, const std::string& name, const std::string&,
                                       std::int64_t) {
    const std::optional<TriMesh> shell = fuse(bodies);
    if (!shell) return BodiesGraph{};
    fused += 1;
    const double pitch = fuse_pitch(bodies);
    const auto want = mesh::bounds(mesh::concatenate(bodies));
    const auto got = mesh::bounds(*shell);
    EXPECT_LE((got->min - want->min).cwiseAbs().maxCoeff(), pitch) << name;
    EXPECT_LE((got->max - want->max).cwiseAbs().maxCoeff(), pitch) << name;
    return BodiesGraph{};
  };
  EXPECT_THROW(build_segments(data / "robots", out.path(), std::nullopt, check), std::runtime_error);
  EXPECT_GT(fused, 0);
}

}  // namespace
}  // namespace vantorel::corpus::training::segments
