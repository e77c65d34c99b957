// A converted robot behaves as the real one would in every format the finish
// writes: one base in all of them, calm contacts at rest, joints a drive can
// move and a passive limb that swings, each file read by its consumer and
// the URDF and MJCF run in MuJoCo.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <mujoco/mujoco.h>
#include <urdf_parser/urdf_parser.h>

#include "test_support/mujoco_check.h"
#include "test_support/export_checks.h"
#include "test_support/test_support.h"
#include "vantorel/assemble/frames.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/finish/fixtures_test.h"
#include "vantorel/pipeline/real_input_fixtures_test.h"
#include "vantorel/util/files.h"
#include "vantorel/validate/motion.h"
#include "vantorel/validate/mujoco_model.h"
#include "vantorel/validate/physics_worker.h"

namespace vantorel::finish {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using testing::box_part;
using testing::joint;

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& l : v) out += l + "\n";
  return out;
}

JointPrediction hinge(const std::string& parent, const std::string& child, const Vec3& at, const Vec3& axis) {
  JointPrediction j = joint(parent, child, JointKind::REVOLUTE, at);
  j.axis = axis;
  j.limits = std::pair{-2.5, 2.5};
  j.limits_source = "human:review";
  return j;
}

PipelineOptions every_format() {
  PipelineOptions o;
  o.export_sdf = o.export_world = o.export_usd = o.export_drake = true;
  o.export_mjcf = validate::physics_worker_present();
  o.validate_sim = false;
  o.write_zip = o.log_dataset = o.collect_uploads = o.write_review = false;
  return o;
}


// A model MuJoCo loads from disk.
struct Loaded {
  mjModel* m = nullptr;
  explicit Loaded(const fs::path& file) {
    test_support::quiet_mujoco();
    char error[1000] = "";
    m = mj_loadXML(file.c_str(), nullptr, error, sizeof error);
    if (m == nullptr) ADD_FAILURE() << file << ": " << error;
  }
  ~Loaded() {
    if (m) mj_deleteModel(m);
  }
  int free_joints() const {
    int n = 0;
    for (int j = 0; m && j < m->njnt; ++j) n += m->jnt_type[j] == mjJNT_FREE;
    return n;
  }
};

const Json* motion_of(const models::ConversionResult& r, const std::string& fmt) {
  if (!r.roundtrip || !r.roundtrip->contains("motion")) return nullptr;
  for (const Json& check : r.roundtrip->at("motion").at("checks")) {
    if (check.at("format") == fmt) return &check;
  }
  return nullptr;
}

const Json* joint_motion(const Json& check, const std::string& name) {
  for (const Json& j : check.at("joints")) {
    if (j.at("name") == name) return &j;
  }
  return nullptr;
}

// An arm on a floor plate and a quadruped on its feet: the one welded to
// the world in every format, the other free in every one.
TEST(FinishBehaviour, OneBaseInEveryFormat) {
  struct Case {
    const char* name;
    std::vector<models::AssemblyPart> parts;
    std::vector<JointPrediction> joints;
    bool anchored;
  };
  std::vector<models::AssemblyPart> legs = {box_part("trunk", Vec3(0, 0, 0.45), Vec3(0.6, 0.3, 0.1))};
  std::vector<JointPrediction> leg_joints;
  for (const auto& [name, x, y] : {std::tuple{"fl", 0.25, 0.2}, std::tuple{"fr", 0.25, -0.2},
                                   std::tuple{"hl", -0.25, 0.2}, std::tuple{"hr", -0.25, -0.2}}) {
    const std::string leg(name);
    legs.push_back(box_part(leg + "_thigh", Vec3(x, y, 0.3), Vec3(0.04, 0.04, 0.18)));
    legs.push_back(box_part(leg + "_shank", Vec3(x, y, 0.1), Vec3(0.03, 0.03, 0.18)));
    leg_joints.push_back(hinge("trunk", leg + "_thigh", Vec3(x, y, 0.4), Vec3::UnitY()));
    leg_joints.push_back(hinge(leg + "_thigh", leg + "_shank", Vec3(x, y, 0.2), Vec3::UnitY()));
  }
  const std::vector<Case> cases = {
      {"arm",
       {box_part("plate", Vec3(0, 0, 0.02), Vec3(0.3, 0.3, 0.04)), box_part("column", Vec3(0, 0, 0.25), Vec3(0.06, 0.06, 0.4)),
        box_part("forearm", Vec3(0.2, 0, 0.5), Vec3(0.3, 0.05, 0.05))},
       {hinge("plate", "column", Vec3(0, 0, 0.045), Vec3::UnitZ()), hinge("column", "forearm", Vec3(0, 0, 0.5), Vec3::UnitY())},
       true},
      {"quadruped", legs, leg_joints, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir tmp;
    auto parts = c.parts;
    auto joints = c.joints;
    const fs::path out = tmp.path() / "out";
    const auto result = finalize(c.name, parts, joints, out, every_format(), std::nullopt, std::nullopt,
                                 pipeline::testing::hull_collision_services());
    const Vec3 root_origin = assemble::root_frame_origin(
        c.parts.front().mesh, c.anchored ? assemble::RootMount::kFloor : assemble::RootMount::kFree);
    // URDF: the world link, the root's frame on its part.
    const auto urdf = urdf::parseURDF(util::read_text_file(result.urdf_path));
    ASSERT_TRUE(urdf);
    EXPECT_EQ(urdf->getLink("world") != nullptr, c.anchored);
    // SDF, its world and USD, each by its reader, with the same frames.
    const std::vector<JointPrediction> no_loops;
    const test_support::ExportedRobot robot{.parts = &parts, .joints = &result.joints, .loops = &no_loops,
                                            .root_origin = root_origin, .welded = c.anchored};
    EXPECT_EQ(joined(test_support::sdf_mismatches(*result.sdf_path, robot)), "");
    EXPECT_EQ(joined(test_support::world_mismatches(*result.world_path, c.name, robot)), "");
    EXPECT_EQ(joined(test_support::usd_mismatches(*result.usd_path, robot)), "");
    // Drake: welded by the URDF's world link, never twice.
    EXPECT_EQ(util::read_text_file(*result.drake_path).find("add_weld"), std::string::npos);
    if (!validate::physics_worker_present()) continue;
    // MJCF: a free joint exactly when free, the free root where the URDF's is.
    ASSERT_TRUE(result.mjcf_path);
    const Loaded mjcf(*result.mjcf_path);
    EXPECT_EQ(mjcf.free_joints(), c.anchored ? 0 : 1);
    if (!c.anchored && mjcf.m) {
      EXPECT_NEAR(mjcf.m->body_pos[3 * 1 + 2], root_origin.z(), 1e-6);
    }
    const Loaded scene(out / (std::string(c.name) + ".scene.xml"));
    EXPECT_GT(scene.m ? scene.m->ngeom : 0, mjcf.m ? mjcf.m->ngeom : 0);  // the floor besides
    EXPECT_EQ(mjcf.m ? mjcf.m->nu : 0, static_cast<int>(c.joints.size()));  // a motor per joint
    // The round trip says the same base in each format, and every check holds.
    ASSERT_TRUE(result.roundtrip);
    for (const Json& other : result.roundtrip->at("others")) {
      if (!other.at("base").is_null()) {
        EXPECT_EQ(other.at("base"), c.anchored ? "fixed" : "free") << other.dump();
      }
    }
    EXPECT_TRUE(result.roundtrip->at("ok").get<bool>()) << result.roundtrip->dump(1);
  }
}

// A passive pendulum held out level swings down in the URDF as written and
// in the MJCF: no friction holds it.
TEST(FinishBehaviour, APassivePendulumSwings) {
  if (!validate::physics_worker_present()) GTEST_SKIP() << "the physics worker is not built";
  test_support::TempDir tmp;
  std::vector<models::AssemblyPart> parts = {box_part("stand", Vec3(0, 0, 0.3), Vec3(0.1, 0.1, 0.6)),
                                             box_part("bob", Vec3(0.3, 0.12, 0.55), Vec3(0.5, 0.04, 0.04))};
  JointPrediction pivot = joint("stand", "bob", JointKind::CONTINUOUS, Vec3(0, 0.12, 0.55));
  pivot.axis = Vec3::UnitY();
  std::vector<JointPrediction> joints = {pivot};
  const auto result = finalize("pendulum", parts, joints, tmp.path(), every_format(), std::nullopt, std::nullopt,
                               pipeline::testing::hull_collision_services());
  for (const char* fmt : {"urdf", "mjcf"}) {
    SCOPED_TRACE(fmt);
    const Json* check = motion_of(result, fmt);
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->at("ok").get<bool>()) << check->dump(1);
    const Json* j = joint_motion(*check, "j_bob");
    ASSERT_TRUE(j);
    EXPECT_GT(j->at("peak_speed").get<double>(), 1.0);
    EXPECT_FALSE(j->at("locked").get<bool>());
  }
}

// A three-link arm folded so its tip lies on its base plate: the two touch
// at rest, neither parent nor child. Their contact is trimmed or spared, so
// nothing is flung and every joint moves in MuJoCo.
TEST(FinishBehaviour, LinksTouchingAtRestStayCalm) {
  if (!validate::physics_worker_present()) GTEST_SKIP() << "the physics worker is not built";
  test_support::TempDir tmp;
  std::vector<models::AssemblyPart> parts = {box_part("plate", Vec3(0, 0, 0.02), Vec3(0.4, 0.2, 0.04)),
                                             box_part("upper", Vec3(0.1, 0, 0.25), Vec3(0.04, 0.04, 0.42)),
                                             box_part("fore", Vec3(0.1, 0.05, 0.25), Vec3(0.04, 0.04, 0.46))};
  std::vector<JointPrediction> joints = {hinge("plate", "upper", Vec3(0.1, 0, 0.04), Vec3::UnitY()),
                                         hinge("upper", "fore", Vec3(0.1, 0.05, 0.46), Vec3::UnitY())};
  const auto result = finalize("folded", parts, joints, tmp.path(), every_format(), std::nullopt, std::nullopt,
                               pipeline::testing::hull_collision_services());
  ASSERT_TRUE(result.roundtrip);
  const Json& motion = result.roundtrip->at("motion");
  EXPECT_TRUE(motion.at("ok").get<bool>()) << motion.dump(1);
  EXPECT_TRUE(result.loop_joints.empty());
}

// Links the joint stage found touching with no joint between them (a loop
// the chain could not move in) are kept from colliding in the MJCF, however
// far apart their collision hulls sit at rest.
TEST(FinishBehaviour, ContactsTheJointStageLeftOutAreExcluded) {
  if (!validate::physics_worker_present()) GTEST_SKIP() << "the physics worker is not built";
  for (const bool handed : {false, true}) {
    SCOPED_TRACE(handed ? "handed on" : "none handed on");
    test_support::TempDir tmp;
    std::vector<models::AssemblyPart> parts = {box_part("plate", Vec3(0, 0, 0.02), Vec3(0.4, 0.2, 0.04)),
                                               box_part("upper", Vec3(0, 0, 0.25), Vec3(0.04, 0.04, 0.4)),
                                               box_part("fore", Vec3(0, 0, 0.65), Vec3(0.04, 0.04, 0.4))};
    std::vector<JointPrediction> joints = {hinge("plate", "upper", Vec3(0, 0, 0.05), Vec3::UnitY()),
                                           hinge("upper", "fore", Vec3(0, 0, 0.45), Vec3::UnitY())};
    InputRecord record;
    if (handed) record.excluded_contacts = {{"fore", "plate"}};
    const auto result = finalize("arm", parts, joints, tmp.path(), every_format(), std::nullopt, std::nullopt,
                                 pipeline::testing::hull_collision_services(), record);
    ASSERT_TRUE(result.mjcf_path);
    const Loaded mjcf(*result.mjcf_path);
    ASSERT_TRUE(mjcf.m);
    const std::string text = util::read_text_file(*result.mjcf_path);
    const bool excluded = text.find("body1=\"fore\" body2=\"plate\"") != std::string::npos ||
                          text.find("body1=\"plate\" body2=\"fore\"") != std::string::npos;
    EXPECT_EQ(excluded, handed) << text;
  }
}

// A column of three: the plate, the lower link hinged on it, the upper link
// hinged on the lower one's top; two cheeks hang from the upper on slides
// guessed for want of evidence, centred at `cheek_y` (the lower link spans
// |y| <= 0.02).
std::pair<std::vector<models::AssemblyPart>, std::vector<JointPrediction>> clevis(double cheek_y) {
  std::vector<models::AssemblyPart> parts;
  std::vector<JointPrediction> joints;
  for (const auto& [name, z, height] : {std::tuple{"plate", 0.02, 0.04}, std::tuple{"lower", 0.25, 0.4},
                                        std::tuple{"upper", 0.6, 0.3}}) {
    const bool base = std::string_view(name) == "plate";
    parts.push_back(box_part(name, Vec3(0, 0, z), base ? Vec3(0.3, 0.3, height) : Vec3(0.04, 0.04, height)));
    if (!base) joints.push_back(hinge(parts[parts.size() - 2].mesh.name, name, Vec3(0, 0, z - height / 2), Vec3::UnitY()));
  }
  for (const double side : {1.0, -1.0}) {
    const std::string name = side > 0 ? "cheek_a" : "cheek_b";
    parts.push_back(box_part(name, Vec3(side * 0.0295, cheek_y, 0.3), Vec3(0.02, 0.03, 0.3)));
    JointPrediction guess = joint("upper", name, JointKind::PRISMATIC, Vec3(side * 0.0295, cheek_y, 0.45));
    guess.axis = Vec3::UnitZ();
    guess.source = "guess:no-motion(held)";
    joints.push_back(guess);
  }
  return {parts, joints};
}

// A clevis: two cheeks of the upper link, each on a hinge guessed for want
// of evidence, hang beside the lower link's end and reach a little into it.
// Trimmed apart across their least overlap at rest, the upper joint's turn
// and the cheeks' own run them into the lower link and lock; a weld would
// spare those contacts, so they are first cut apart along the turn, and the
// cheeks stay movable. Cheeks set deep into the lower link have no such cut
// and are written fixed after that check. Either way the files as written
// settle and move in MuJoCo.
TEST(FinishBehaviour, AGuessLockedOnlyByAContactAWeldWouldSpareStaysMovable) {
  if (!validate::physics_worker_present()) GTEST_SKIP() << "the physics worker is not built";
  struct Case {
    const char* label;
    double cheek_y;  // the cheeks' centre; the lower link spans |y| <= 0.02
    JointKind cheeks;
    const char* said;
    const char* also;
  };
  const Case cases[] = {
      {"cheeks reaching 4 mm into the lower link", 0.031, JointKind::PRISMATIC,
       "[WARNING] simulation: 2 joint(s) guessed for want of evidence sat beside a joint that locked",
       "(cheek_a, cheek_b); each stays in review"},
      {"cheeks set in the lower link", 0.0, JointKind::FIXED,
       "[WARNING] simulation: 2 joint(s) guessed for want of evidence are written fixed",
       "(cheek_a, cheek_b); 2 of them only after a check with the contacts a weld would spare cut apart; each"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir tmp;
    auto [parts, joints] = clevis(c.cheek_y);
    PipelineOptions options = every_format();
    options.validate_sim = true;
    const auto result = finalize("clevis", parts, joints, tmp.path(), options, std::nullopt, std::nullopt,
                                 pipeline::testing::hull_collision_services());
    for (const auto& j : result.joints) {
      if (j.child.starts_with("cheek")) {
        EXPECT_EQ(j.kind, c.cheeks) << j.child;
        EXPECT_EQ(j.source, "guess:no-motion(held)");  // in review either way
      }
    }
    EXPECT_EQ(std::ranges::count_if(result.validation_warnings, [&](const std::string& w) {
                return w.starts_with(c.said) && w.find(c.also) != std::string::npos;
              }),
              1)
        << joined(result.validation_warnings);
    // The MJCF spares the cheeks that stay movable their contacts with the
    // lower link.
    ASSERT_TRUE(result.mjcf_path);
    const std::string mjcf = util::read_text_file(*result.mjcf_path);
    const bool spared = mjcf.find(R"(body1="cheek_a" body2="lower")") != std::string::npos ||
                        mjcf.find(R"(body1="lower" body2="cheek_a")") != std::string::npos;
    EXPECT_EQ(spared, c.cheeks != JointKind::FIXED) << mjcf;
    for (const char* fmt : {"urdf", "mjcf"}) {
      SCOPED_TRACE(fmt);
      const Json* check = motion_of(result, fmt);
      ASSERT_TRUE(check);
      EXPECT_TRUE(check->at("ok").get<bool>()) << check->dump(1);
    }
  }
}

// The clevis whose cheeks stayed movable, given again as its conversion
// wrote it (a review applied with no row edited): every joint stands as
// given, so no check of guesses runs to find the cheeks locked again. The
// pairs the conversion's check cut apart are cut again from its record, and
// the files behave as the conversion's did; without them the cheeks run
// into the lower link once more.
TEST(FinishBehaviour, PairsTheConversionCutApartAreCutAgainForJointsThatStand) {
  if (!validate::physics_worker_present()) GTEST_SKIP() << "the physics worker is not built";
  PipelineOptions options = every_format();
  options.validate_sim = true;
  test_support::TempDir converted;
  auto [parts, joints] = clevis(0.031);
  const auto first = finalize("clevis", parts, joints, converted.path(), options, std::nullopt, std::nullopt,
                              pipeline::testing::hull_collision_services());
  ASSERT_FALSE(first.cut_apart.empty());
  std::vector<SparedPair> recorded;
  for (const Json& entry : first.cut_apart) recorded.push_back(entry.get<SparedPair>());
  const std::set<std::string> all = {"lower", "upper", "cheek_a", "cheek_b"};
  // A cheek's row edited is a guess again: the check retries it with its
  // own pairs cut, while the other cheek's are cut again as recorded.
  const struct {
    const char* label;
    std::set<std::string> settled;
    bool handed;
    bool cut_again;
    bool behaves;
  } cases[] = {
      {"every row as converted", all, true, true, true},
      {"no record of the cuts", all, false, false, false},
      {"a cheek's row edited", {"lower", "upper", "cheek_b"}, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir tmp;
    auto again_parts = clevis(0.031).first;
    std::vector<JointPrediction> given = first.joints;
    const auto again = finalize("clevis", again_parts, given, tmp.path(), options, std::nullopt, std::nullopt,
                                pipeline::testing::hull_collision_services(),
                                InputRecord{.settled = c.settled, .spared = c.handed ? recorded : std::vector<SparedPair>{}});
    const bool said = std::ranges::any_of(again.validation_warnings, [](const std::string& w) {
      return w.starts_with("[WARNING] simulation: 1 joint(s) locked or were thrown about in the conversion's check") &&
             w.ends_with("(j_upper)");
    });
    EXPECT_EQ(said, c.cut_again) << joined(again.validation_warnings);
    ASSERT_TRUE(again.mjcf_path);
    const std::string mjcf = util::read_text_file(*again.mjcf_path);
    const bool spared = mjcf.find(R"(body1="cheek_a" body2="lower")") != std::string::npos ||
                        mjcf.find(R"(body1="lower" body2="cheek_a")") != std::string::npos;
    EXPECT_EQ(spared, c.cut_again) << mjcf;
    if (c.settled == all && c.handed) {
      EXPECT_EQ(again.cut_apart, first.cut_apart);
    }
    const Json* check = motion_of(again, "urdf");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->at("ok").get<bool>(), c.behaves) << check->dump(1);
  }
}

// A lever on a hinge guessed for want of evidence, its foot a millimetre
// into the plate it stands on (the root, welded to the world, whose contacts
// a simulator never spares). No cut normal to the hinge parts the two, so
// they are cut across its turn. A slender lever hung from a pivot at its top
// swings its foot clear of the cut and the hinge stays as guessed; a broad
// block turning on its foot drives a corner into the plate at once, the
// check in MuJoCo finds it locked, and it is written fixed and said. With
// no MuJoCo run to judge it, the cut's word stands and the lever is fixed.
TEST(FinishBehaviour, AGuessRunningIntoTheCutFromItsParentIsJudgedByItsDrive) {
  if (!validate::physics_worker_present()) GTEST_SKIP() << "the physics worker is not built";
  struct Case {
    const char* label;
    double width;
    double pivot_z;
    JointKind written;
    const char* said;  // a warning that names the lever
    bool unjudged = false;  // the check cannot run MuJoCo
    // The check finds the lever locked in its first runs, the next pass is
    // begun on that, and then the check dies: no run judged the cut.
    bool dies = false;
  };
  const Case cases[] = {
      {"a lever hung from its top", 0.02, 0.439, JointKind::REVOLUTE, nullptr},
      {"a block turning on its foot", 0.2, 0.04, JointKind::FIXED,
       "[WARNING] simulation: 1 joint(s) guessed for want of evidence are written fixed"},
      {"a lever no MuJoCo run judges", 0.02, 0.439, JointKind::FIXED,
       "[WARNING] collision geometry: 1 joint(s) guessed for want of evidence are written fixed", true},
      {"a lever whose check dies after its first faults", 0.02, 0.439, JointKind::FIXED,
       "[WARNING] collision geometry: 1 joint(s) guessed for want of evidence are written fixed", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir tmp;
    FinishServices services = pipeline::testing::hull_collision_services();
    if (c.dies) {
      services.start_verify = [](const models::ConversionResult& result, const Path&) {
        RoundTripReport first{.reference = {.fmt = "urdf", .path = "", .parsed = true, .ok = true, .message = "parsed"}};
        first.motion.push_back({.fmt = "urdf",
                                .path = result.urdf_path.string(),
                                .joints = {{.name = "j_lever", .type = "hinge", .locked = true}}});
        return FinishServices::VerifyAhead{
            .early = [first] { return std::optional(first); },
            .whole = []() -> RoundTripReport { throw std::runtime_error("the worker died"); }};
      };
    } else if (c.unjudged) {
      services.start_verify = nullptr;
      services.verify_result = [](const models::ConversionResult& result, const Path&) {
        RoundTripReport report{.reference = {.fmt = "urdf", .path = "", .parsed = true, .ok = true, .message = "parsed"}};
        report.motion.push_back({.fmt = "urdf", .path = result.urdf_path.string(), .available = false});
        return report;
      };
    }
    std::vector<models::AssemblyPart> parts = {box_part("plate", Vec3(0, 0, 0.02), Vec3(0.3, 0.3, 0.04)),
                                               box_part("lever", Vec3(0, 0, 0.239), Vec3(c.width, 0.04, 0.4))};
    JointPrediction guess = joint("plate", "lever", JointKind::REVOLUTE, Vec3(0, 0, c.pivot_z));
    guess.axis = Vec3::UnitY();
    guess.source = "guess:no-motion(held)";
    std::vector<JointPrediction> joints = {guess};
    PipelineOptions options = every_format();
    options.validate_sim = true;
    options.static_base = true;
    const auto result = finalize("lever", parts, joints, tmp.path(), options, std::nullopt, std::nullopt, services);
    ASSERT_EQ(result.joints.size(), 1u);
    EXPECT_EQ(result.joints[0].kind, c.written);
    EXPECT_EQ(result.joints[0].source, "guess:no-motion(held)");  // in review either way
    const auto names_lever = [&](const char* start) {
      return std::ranges::count_if(result.validation_warnings, [&](const std::string& w) {
        return w.starts_with(start) && w.find("(lever)") != std::string::npos;
      });
    };
    const char* welded_by_the_cut = "[WARNING] collision geometry: 1 joint(s) guessed for want of evidence are written fixed";
    EXPECT_EQ(names_lever(welded_by_the_cut), c.unjudged ? 1 : 0) << joined(result.validation_warnings);
    if (c.said) {
      EXPECT_EQ(names_lever(c.said), 1) << joined(result.validation_warnings);
    }
    // A check that ran nothing says so, in its runs' words, and only then.
    const std::string unrun = std::string("[WARNING] simulation: the written robot could not be run in MuJoCo (") +
                              (c.dies ? "the worker died" : "urdf: no physics engine ran it") +
                              "), so its check of guessed joints judged none of them";
    EXPECT_EQ(std::ranges::count_if(result.validation_warnings,
                                    [](const std::string& w) { return w.find("could not be run in MuJoCo") != w.npos; }),
              c.unjudged ? 1 : 0)
        << joined(result.validation_warnings);
    if (c.unjudged) {
      EXPECT_EQ(std::ranges::count_if(result.validation_warnings,
                                      [&](const std::string& w) { return w.starts_with(unrun); }),
                1)
          << joined(result.validation_warnings);
      continue;
    }
    const Json* check = motion_of(result, "urdf");
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->at("ok").get<bool>()) << check->dump(1);
  }
}

// A wrist: the upper link turns on a hinge read from the input at the lower
// link's top, and two cheeks hang from it on hinges of their own, beside the
// lower link's end and reaching a little into it (as a palm's sit in a
// forearm whose hull spans its fork). Trimmed apart across their least
// overlap at rest, the upper joint's first turn runs the cheeks into the
// lower link, which the simulator does not spare them (they are not its
// children), and the wrist locks with no guess beside it to blame. The
// cheeks and the lower link are cut apart along the wrist's turn, and every
// joint stays as read: the lower link's guessed hinge is not welded for it.
TEST(FinishBehaviour, AReadJointLockedByItsChildsChildMovesOnceCutAlongItsTurn) {
  if (!validate::physics_worker_present()) GTEST_SKIP() << "the physics worker is not built";
  test_support::TempDir tmp;
  std::vector<models::AssemblyPart> parts = {box_part("plate", Vec3(0, 0, 0.02), Vec3(0.3, 0.3, 0.04)),
                                             box_part("lower", Vec3(0, 0, 0.25), Vec3(0.04, 0.04, 0.4)),
                                             box_part("upper", Vec3(0, 0, 0.6), Vec3(0.04, 0.04, 0.3))};
  JointPrediction guessed = joint("plate", "lower", JointKind::REVOLUTE, Vec3(0, 0, 0.05));
  guessed.axis = Vec3::UnitY();
  guessed.source = "guess:no-motion(held)";
  std::vector<JointPrediction> joints = {guessed, hinge("lower", "upper", Vec3(0, 0, 0.45), Vec3::UnitY())};
  for (const double side : {1.0, -1.0}) {
    const std::string name = side > 0 ? "cheek_a" : "cheek_b";
    parts.push_back(box_part(name, Vec3(side * 0.0295, 0.031, 0.3), Vec3(0.02, 0.03, 0.3)));
    joints.push_back(hinge("upper", name, Vec3(side * 0.0295, 0.031, 0.45), Vec3::UnitX()));
  }
  PipelineOptions options = every_format();
  options.validate_sim = true;
  const auto result = finalize("wrist", parts, joints, tmp.path(), options, std::nullopt, std::nullopt,
                               pipeline::testing::hull_collision_services());
  for (const auto& j : result.joints) EXPECT_EQ(j.kind, JointKind::REVOLUTE) << j.child;
  EXPECT_EQ(std::ranges::count_if(result.validation_warnings, [](const std::string& w) {
              return w.starts_with("[WARNING] simulation: 1 joint(s) locked or were thrown about in MuJoCo") &&
                     w.ends_with("(j_upper)");
            }),
            1)
      << joined(result.validation_warnings);
  for (const char* fmt : {"urdf", "mjcf"}) {
    SCOPED_TRACE(fmt);
    const Json* check = motion_of(result, fmt);
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->at("ok").get<bool>()) << check->dump(1);
  }
}

// A rod on a slider read from the input, with no range known, its end set a
// millimetre into the middle of the face of the stand it hangs from (the
// root, welded to the world, whose contacts a simulator never spares): no
// cut along the slide parts them, so they are cut across it, and the
// default travel along the axis as read runs the rod into the stand and
// locks it. Written the other way round, the travel leaves it.
// A rod whose travel already leaves the stand keeps its axis.
TEST(FinishBehaviour, ASliderWithoutARangeIsNotWrittenToRunIntoItsParent) {
  if (!validate::physics_worker_present()) GTEST_SKIP() << "the physics worker is not built";
  struct Case {
    const char* label;
    Vec3 axis;
    Vec3 written;
    bool said;
  };
  const Case cases[] = {
      {"read towards the stand", Vec3::UnitX(), -Vec3::UnitX(), true},
      {"read away from the stand", -Vec3::UnitX(), -Vec3::UnitX(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir tmp;
    std::vector<models::AssemblyPart> parts = {box_part("stand", Vec3(0.05, 0, 0.15), Vec3(0.1, 0.3, 0.3)),
                                               box_part("rod", Vec3(-0.099, 0, 0.15), Vec3(0.2, 0.02, 0.02))};
    JointPrediction slide = joint("stand", "rod", JointKind::PRISMATIC, Vec3(0, 0, 0.15));
    slide.axis = c.axis;
    slide.source = "geometric:screw";
    std::vector<JointPrediction> joints = {slide};
    PipelineOptions options = every_format();
    options.validate_sim = true;
    options.static_base = true;
    const auto result = finalize("rail", parts, joints, tmp.path(), options, std::nullopt, std::nullopt,
                                 pipeline::testing::hull_collision_services());
    ASSERT_EQ(result.joints.size(), 1u);
    EXPECT_EQ(result.joints[0].kind, JointKind::PRISMATIC);
    ASSERT_TRUE(result.joints[0].axis);
    EXPECT_TRUE(result.joints[0].axis->isApprox(c.written)) << result.joints[0].axis->transpose();
    EXPECT_EQ(std::ranges::count_if(result.validation_warnings, [](const std::string& w) {
                return w.starts_with("[WARNING] collision geometry: 1 slider(s) without a known range abut their "
                                     "parent") && w.ends_with("(rod); each needs its range");
              }),
              c.said ? 1 : 0)
        << joined(result.validation_warnings);
    const Json* check = motion_of(result, "urdf");
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->at("ok").get<bool>()) << check->dump(1);
  }
}

// The same rod declared by a person, by the input's own mates or by the
// motion between poses: the sign of such an axis is what the joint's
// position means to whoever drives it, so it is written as declared, with
// no line saying it was turned (its range is still wanted).
TEST(FinishBehaviour, ADeclaredSliderWithoutARangeKeepsItsAxis) {
  for (const char* source : {"human:review", "step:ap242", "multipose:prismatic"}) {
    SCOPED_TRACE(source);
    test_support::TempDir tmp;
    std::vector<models::AssemblyPart> parts = {box_part("stand", Vec3(0.05, 0, 0.15), Vec3(0.1, 0.3, 0.3)),
                                               box_part("rod", Vec3(-0.099, 0, 0.15), Vec3(0.2, 0.02, 0.02))};
    JointPrediction slide = joint("stand", "rod", JointKind::PRISMATIC, Vec3(0, 0, 0.15));
    slide.axis = Vec3::UnitX();
    slide.source = source;
    std::vector<JointPrediction> joints = {slide};
    PipelineOptions options = every_format();
    options.static_base = true;
    const auto result = finalize("rail", parts, joints, tmp.path(), options, std::nullopt, std::nullopt,
                                 pipeline::testing::hull_collision_services());
    ASSERT_EQ(result.joints.size(), 1u);
    ASSERT_TRUE(result.joints[0].axis);
    EXPECT_TRUE(result.joints[0].axis->isApprox(Vec3::UnitX())) << result.joints[0].axis->transpose();
    EXPECT_EQ(std::ranges::count_if(result.validation_warnings,
                                    [](const std::string& w) { return w.find("slider(s) without a known range") !=
                                                                      std::string::npos; }),
              0)
        << joined(result.validation_warnings);
  }
}

// A stand, a rod abutting it and the rod's twin clear of it above.
std::vector<models::AssemblyPart> rail_parts() {
  return {box_part("stand", Vec3(0.05, 0, 0.15), Vec3(0.1, 0.3, 0.3)),
          box_part("rod", Vec3(-0.099, 0, 0.15), Vec3(0.2, 0.02, 0.02)),
          box_part("twin", Vec3(-0.2, 0.1, 0.35), Vec3(0.2, 0.02, 0.02))};
}

// A rod abutting the stand on a slider read towards it, and its twin on the
// slider a mimic ties to it, clear of the stand above: turned alone, the
// rod would slide against its twin where the tie says they slide together.
// The twin turns with it, the tie as it was; where the twin may not be
// turned (declared, or a hinge the rod follows on a rack), neither is.
TEST(FinishBehaviour, SlidersAMimicTiesTurnTogetherOrNotAtAll) {
  struct Case {
    const char* label;
    JointKind kind;
    const char* source;
    bool turned;
  };
  const Case cases[] = {
      {"a twin slider read as the rod is", JointKind::PRISMATIC, "geometric:screw", true},
      {"a twin slider a person declared", JointKind::PRISMATIC, "human:review", false},
      {"a pinion the rod follows as a rack", JointKind::REVOLUTE, "geometric:screw", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir tmp;
    std::vector<models::AssemblyPart> parts = rail_parts();
    JointPrediction rod = joint("stand", "rod", JointKind::PRISMATIC, Vec3(0, 0, 0.15));
    rod.axis = Vec3::UnitX();
    rod.source = "geometric:screw";
    JointPrediction twin = joint("stand", "twin", c.kind, Vec3(0, 0.1, 0.35));
    twin.axis = Vec3::UnitX();
    twin.source = c.source;
    // The twin follows the rod; the rack follows its pinion.
    if (c.kind == JointKind::PRISMATIC) {
      twin.mimic = std::pair{std::string("rod"), 1.0};
    } else {
      rod.mimic = std::pair{std::string("twin"), 1.0};
    }
    std::vector<JointPrediction> joints = {rod, twin};
    PipelineOptions options = every_format();
    options.static_base = true;
    const auto result = finalize("rail", parts, joints, tmp.path(), options, std::nullopt, std::nullopt,
                                 pipeline::testing::hull_collision_services());
    ASSERT_EQ(result.joints.size(), 2u);
    const Vec3 written = c.turned ? Vec3(-Vec3::UnitX()) : Vec3(Vec3::UnitX());
    for (const JointPrediction& j : result.joints) {
      SCOPED_TRACE(j.child);
      ASSERT_TRUE(j.axis);
      EXPECT_TRUE(j.axis->isApprox(written)) << j.axis->transpose();
      if (j.mimic) {
        EXPECT_EQ(j.mimic->second, 1.0);
      }
    }
    EXPECT_EQ(std::ranges::count_if(result.validation_warnings, [](const std::string& w) {
                return w.starts_with("[WARNING] collision geometry: 1 slider(s) without a known range abut their "
                                     "parent") && w.ends_with("(rod), with the 1 slider(s) a mimic ties to them "
                                                              "(twin); each needs its range");
              }),
              c.turned ? 1 : 0)
        << joined(result.validation_warnings);
  }
}

// A twin tied to a joint that reaches the finish fixed moves on its own, and
// the result says the tie went.
TEST(FinishBehaviour, ATieToAFixedJointIsDroppedAndSaid) {
  test_support::TempDir tmp;
  std::vector<models::AssemblyPart> parts = rail_parts();
  JointPrediction rod = joint("stand", "rod", JointKind::FIXED, Vec3(0, 0, 0.15));
  rod.source = "geometric:screw";
  JointPrediction twin = joint("stand", "twin", JointKind::PRISMATIC, Vec3(0, 0.1, 0.35));
  twin.axis = Vec3::UnitX();
  twin.source = "geometric:screw+mimic";
  twin.mimic = std::pair{std::string("rod"), 1.0};
  std::vector<JointPrediction> joints = {rod, twin};
  PipelineOptions options = every_format();
  options.static_base = true;
  const auto result = finalize("rail", parts, joints, tmp.path(), options, std::nullopt, std::nullopt,
                               pipeline::testing::hull_collision_services());
  for (const JointPrediction& j : result.joints) {
    SCOPED_TRACE(j.child);
    EXPECT_FALSE(j.mimic);
  }
  EXPECT_EQ(std::ranges::count(result.validation_warnings,
                               "[WARNING] 1 coupling(s) dropped, the joint followed written fixed or gone: the joint "
                               "onto 'twin' follows 'rod' no more"),
            1)
      << joined(result.validation_warnings);
}

// A planar four-bar with its one loop closed in the MJCF: mobility one, and
// each joint driven alone moves the whole loop.
TEST(FinishBehaviour, AFourBarMovesWithItsLoopClosed) {
  if (!validate::physics_worker_present()) GTEST_SKIP() << "the physics worker is not built";
  test_support::TempDir tmp;
  std::vector<models::AssemblyPart> parts = {
      box_part("ground", Vec3(0.2, 0, 0.02), Vec3(0.6, 0.1, 0.04)),
      box_part("crank", Vec3(0, -0.06, 0.15), Vec3(0.03, 0.02, 0.22)),
      box_part("coupler", Vec3(0.2, -0.09, 0.26), Vec3(0.44, 0.02, 0.03)),
      box_part("rocker", Vec3(0.4, -0.06, 0.15), Vec3(0.03, 0.02, 0.22))};
  std::vector<JointPrediction> joints = {hinge("ground", "crank", Vec3(0, -0.06, 0.05), Vec3::UnitY()),
                                         hinge("crank", "coupler", Vec3(0, -0.09, 0.26), Vec3::UnitY()),
                                         hinge("ground", "rocker", Vec3(0.4, -0.06, 0.05), Vec3::UnitY())};
  JointPrediction closing = hinge("coupler", "rocker", Vec3(0.4, -0.09, 0.26), Vec3::UnitY());
  closing.is_loop = true;
  auto options = every_format();
  const auto result = finalize("fourbar", parts, joints, tmp.path(), options, std::vector<JointPrediction>{closing},
                               std::nullopt, pipeline::testing::hull_collision_services());
  ASSERT_TRUE(result.mobility_report);
  EXPECT_EQ(result.mobility_report->at("mobility"), 1) << result.mobility_report->dump();
  EXPECT_EQ(result.mobility_report->at("n_loops"), 1);
  ASSERT_TRUE(result.mjcf_path);
  EXPECT_NE(util::read_text_file(*result.mjcf_path).find("<connect"), std::string::npos);
  const Json* mjcf = motion_of(result, "mjcf");
  ASSERT_TRUE(mjcf);
  EXPECT_TRUE(mjcf->at("ok").get<bool>()) << mjcf->dump(1);
}

// Every copy of the URDF a conversion writes (the ROS 2 package's, the
// MoveIt package's) loads in MuJoCo as written: its meshes are where its
// <mujoco> element says.
TEST(FinishBehaviour, EveryCopyOfTheUrdfLoadsInMujoco) {
  test_support::TempDir tmp;
  std::vector<models::AssemblyPart> parts = {box_part("plate", Vec3(0, 0, 0.02), Vec3(0.3, 0.3, 0.04)),
                                             box_part("column", Vec3(0, 0, 0.25), Vec3(0.06, 0.06, 0.4))};
  PipelineOptions options = every_format();
  options.export_ros2 = true;
  options.export_moveit = true;
  std::vector<JointPrediction> joints = {hinge("plate", "column", Vec3(0, 0, 0.045), Vec3::UnitZ())};
  const auto result = finalize("arm", parts, joints, tmp.path(), options, std::nullopt, std::nullopt,
                               pipeline::testing::hull_collision_services());
  ASSERT_TRUE(result.ros2_package_path && result.moveit_config_path);
  for (const fs::path& copy : {result.urdf_path, *result.ros2_package_path / "urdf/arm.urdf",
                               *result.moveit_config_path / "config/arm.urdf"}) {
    SCOPED_TRACE(copy.string());
    ASSERT_TRUE(fs::is_regular_file(copy));
    const validate::ModelFiles files = validate::urdf_as_written(copy);
    EXPECT_FALSE(files.files.empty());
    test_support::quiet_mujoco();
    validate::MujocoModel model(files);
    EXPECT_EQ(model.tables().joints.size(), 1u);
  }
}

}  // namespace
}  // namespace vantorel::finish
