/*
 * Checks the round trip from an inferred joint to an editable review row and back to a corrected
 * joint. Most tests build a row from one shared hinge, apply a small edit taken from a table and
 * compare the resulting joint or the refusal text. The row carries a JSON snapshot of the inferred
 * values, and the edit, source and limits tests all turn on how the row differs from that
 * snapshot. The document tests go through corrected_joints, where rules between rows, such as one
 * joint per link and no loop of parents, join the rules for a single row.
 */
#include "vantorel/review/rows.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantorel::review {
namespace {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;

// The confidence has more than four decimals so that rounding shows, and the mimic and screw lead
// are set so that a test can see them dropped on the way back. Other tests copy this joint and
// change only the fields they need.
JointPrediction hinge() {
  JointPrediction j{"base", "arm", JointKind::REVOLUTE};
  j.axis = Vec3(0.0, 0.0, 1.0);
  j.origin_xyz = Vec3(0.1, 0.2, 0.3);
  j.limits = std::pair{-1.0, 1.0};
  j.actuated = false;
  j.confidence = 0.912345;
  j.source = "brep:coaxial-pair";
  j.limits_source = "geometric:placeholder";
  j.mimic = std::pair{std::string("other"), 2.0};
  j.screw_lead = 0.01;
  return j;
}

// Gives the refusal text, or empty text when the row converts, so one table can hold refused and
// accepted rows alike. An exception that is not an invalid_argument passes through and fails the
// test.
std::string refusal(const JointReview& row) {
  try {
    to_prediction(row);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

TEST(ReviewRows, RowFromPredictionRoundsOnlyTheConfidence) {
  JointPrediction j = hinge();
  const JointReview row = row_from_prediction(j, {"placeholder-limits"});
  EXPECT_EQ(row.confidence, 0.9123);
  // 0.90625 is exact in binary and lies halfway between 0.9062 and 0.9063, so it shows that a tie
  // goes to the even digit.
  j.confidence = 0.90625;
  EXPECT_EQ(row_from_prediction(j, {}).confidence, 0.9062);
  EXPECT_EQ(row.flags, std::vector<std::string>{"placeholder-limits"});
  EXPECT_EQ(row.limits_source, "geometric:placeholder");
  // Comparing the dumped text pins the order of the keys and the spelling of whole reals (1.0, not
  // 1) as well as the values. The confidence, mimic and lead have no key in the snapshot.
  EXPECT_EQ(row.inferred->dump(),
            R"({"kind":"revolute","axis":[0.0,0.0,1.0],"origin_xyz":[0.1,0.2,0.3],"origin_rpy":[0.0,0.0,0.0],)"
            R"("limits":[-1.0,1.0],"actuated":false,"parent":"base","source":"brep:coaxial-pair"})");

  // Untouched: inferred values back, the rounded confidence, no mimic, lead
  // or loop flag.
  const JointPrediction back = to_prediction(row);
  // Rounding 0.912345 to 0.9123 must not count as an edit, or every untouched row would come back
  // as a person's work.
  EXPECT_FALSE(was_edited(row));
  EXPECT_EQ(back.confidence, 0.9123);
  EXPECT_EQ(back.source, "brep:coaxial-pair");
  EXPECT_EQ(back.limits_source, "geometric:placeholder");
  EXPECT_EQ(back.axis, Vec3(0.0, 0.0, 1.0));
  EXPECT_EQ(back.origin_xyz, Vec3(0.1, 0.2, 0.3));
  // The hinge went in with a mimic and a lead of 0.01, so this shows that the row does not carry
  // them.
  EXPECT_FALSE(back.mimic || back.screw_lead || back.is_loop);
}

TEST(ReviewRows, TheFourRefusalsInTheirOrder) {
  const JointReview base = row_from_prediction(hinge(), {});
  const std::string kinds = "['continuous', 'fixed', 'planar', 'prismatic', 'revolute', 'screw', 'spherical']";
  // The row with kind ' Hinge ' also has its limits reversed, and the kind is the fault reported.
  // An unknown kind is quoted as typed, blanks included, while a known one is quoted in its plain
  // form: 'PRISMATIC' becomes 'prismatic'. Equal limits such as 0.5 and 0.5 are accepted, since
  // only a lower value above the upper one is refused.
  const std::pair<std::function<void(JointReview&)>, std::string> cases[] = {
      {[](JointReview& r) { r.kind = "hinge"; },
       "joint base->arm: invalid kind 'hinge' (expected one of " + kinds + ")"},
      {[](JointReview& r) { r.kind = " Hinge "; r.limits = std::vector<double>{2, 1}; },
       "joint base->arm: invalid kind ' Hinge ' (expected one of " + kinds + ")"},
      {[](JointReview& r) { r.axis.reset(); }, "joint base->arm: kind 'revolute' requires an axis"},
      {[](JointReview& r) { r.kind = "PRISMATIC"; r.axis.reset(); },
       "joint base->arm: kind 'prismatic' requires an axis"},
      {[](JointReview& r) { r.limits = std::vector<double>{1.0}; }, "joint base->arm: limits must be [lower, upper]"},
      {[](JointReview& r) { r.limits = std::vector<double>{}; }, "joint base->arm: limits must be [lower, upper]"},
      {[](JointReview& r) { r.limits = std::vector<double>{0, 1, 2}; },
       "joint base->arm: limits must be [lower, upper]"},
      {[](JointReview& r) { r.limits = std::vector<double>{1.5, 0.25}; },
       "joint base->arm: limit lower (1.5) > upper (0.25)"},
      {[](JointReview& r) { r.limits = std::vector<double>{1e-05, 0}; },
       "joint base->arm: limit lower (1e-05) > upper (0.0)"},
      {[](JointReview& r) { r.axis = std::vector<double>{0, 1}; }, "joint base->arm: axis must be [x, y, z]"},
      {[](JointReview& r) { r.origin_xyz = {0, 0}; }, "joint base->arm: origin_xyz must be [x, y, z]"},
      {[](JointReview& r) { r.limits = std::vector<double>{0.5, 0.5}; }, ""},
      {[](JointReview& r) { r.kind = "spherical"; r.axis.reset(); }, ""},
      {[](JointReview& r) { r.kind = " Revolute "; }, ""},
  };
  for (const auto& [edit, message] : cases) {
    // Each case edits its own copy, so no edit reaches the next case.
    JointReview row = base;
    edit(row);
    SCOPED_TRACE(message);
    EXPECT_EQ(refusal(row), message);
  }
  // A planar joint converts without an axis, and its limits still come through.
  JointReview planar = base;
  planar.kind = "planar";
  planar.axis.reset();
  planar.limits = std::vector<double>{0, 1};
  const JointPrediction p = to_prediction(planar);
  EXPECT_EQ(p.kind, JointKind::PLANAR);
  EXPECT_EQ(p.limits, (std::pair{0.0, 1.0}));
}

// No number a description cannot hold reaches the corrected joint, nor a
// long name or kind whole into the message.
TEST(ReviewRows, NumbersPastTheCeilingsAreRefusedNamingTheRow) {
  const JointReview base = row_from_prediction(hinge(), {});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The unit in the message follows the kind: a range past 10000 is named in radians for the
  // revolute row and in metres for the prismatic one. The ceilings themselves are allowed, so 1000
  // m passes where 1000.5 m does not. Both large components of the axis [1e308, 1e308, 0] are
  // finite, but their squares exceed the largest double, about 1.8e308, so a length taken from
  // them is infinite and gives no direction.
  const std::pair<std::function<void(JointReview&)>, std::string> cases[] = {
      {[](JointReview& r) { r.origin_xyz = {0, 0, 1e308}; },
       "joint base->arm: origin_xyz[2] 1e+308 is past the 1000 m ceiling"},
      {[](JointReview& r) { r.origin_xyz = {-1000.5, 0, 0}; },
       "joint base->arm: origin_xyz[0] -1000.5 is past the 1000 m ceiling"},
      {[&](JointReview& r) { r.origin_xyz = {0, nan, 0}; }, "joint base->arm: origin_xyz[1] nan is not a finite number"},
      {[&](JointReview& r) { r.origin_rpy = {0, 0, -inf}; }, "joint base->arm: origin_rpy[2] -inf is not a finite number"},
      {[](JointReview& r) { r.limits = std::vector<double>{-1.7e306, 1.7e306}; },
       "joint base->arm: limits[0] -1.7e+306 is past the 10000 rad ceiling"},
      {[](JointReview& r) { r.kind = "prismatic"; r.limits = std::vector<double>{0, 2e4}; },
       "joint base->arm: limits[1] 20000.0 is past the 10000 m ceiling"},
      {[&](JointReview& r) { r.limits = std::vector<double>{nan, 1}; }, "joint base->arm: limits[0] nan is not a finite number"},
      {[](JointReview& r) { r.axis = std::vector<double>{1e308, 1e308, 0}; },
       "joint base->arm: axis [1e+308, 1e+308, 0.0] has no direction"},
      {[](JointReview& r) { r.axis = std::vector<double>{0, 0, 0}; }, "joint base->arm: axis [0.0, 0.0, 0.0] has no direction"},
      {[&](JointReview& r) { r.axis = std::vector<double>{0, nan, 1}; }, "joint base->arm: axis [0.0, nan, 1.0] has no direction"},
      // At the ceilings themselves: a lead screw's travel, a far fixture.
      {[](JointReview& r) { r.limits = std::vector<double>{-1e4, 1e4}; r.origin_xyz = {1000, -1000, 0}; }, ""},
      {[](JointReview& r) { r.kind = std::string(100'000, 'x'); },
       "joint base->arm: invalid kind '" + std::string(80, 'x') + "\u2026 (100000 bytes)' (expected one of "},
  };
  for (const auto& [edit, message] : cases) {
    JointReview row = base;
    edit(row);
    SCOPED_TRACE(message);
    const std::string said = refusal(row);
    // The expected text for the long kind stops before the list of valid kinds, so only as much of
    // the refusal as the table spells out is compared.
    EXPECT_EQ(said.substr(0, message.size()), message);
    // The kind of 100000 characters is cut to its first 80 with its size added, which keeps the
    // message short enough to show to a person.
    EXPECT_LT(said.size(), 300u);
  }
  // The child's name opens the message, so it needs the same shortening as the kind. The bad
  // origin is there only to provoke a refusal.
  JointReview named = base;
  named.child = std::string(50'000, 'c');
  named.origin_xyz = {0, 0, 1e308};
  EXPECT_LT(refusal(named).size(), 300u) << refusal(named).substr(0, 300);
}

TEST(ReviewRows, ASecondRowForALinkIsRefused) {
  ReviewDocument doc{"arm", "arm", "arm.step", {}};
  JointPrediction tool = hinge();
  tool.parent = "arm";
  tool.child = "tool";
  // Two rows in a chain, base to arm and arm to tool, so each link is the child of exactly one
  // row.
  doc.joints = {row_from_prediction(hinge(), {}), row_from_prediction(tool, {})};
  EXPECT_EQ(corrected_joints(doc).size(), 2u);
  // The review's rows repeated: refused at the first repeat, not read as
  // more joints.
  for (int copy = 0; copy < 1000; ++copy) doc.joints.push_back(doc.joints[copy % 2]);
  // Captures the document by reference, so each call judges the rows as they stand after the
  // latest change.
  const auto said = [&] {
    try {
      corrected_joints(doc);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // The first copy appended is that of joints[0] and lands at index 2, so the message names that
  // pair although a thousand copies follow.
  EXPECT_EQ(said(), "joint base->arm: joints[2] is a second row for link 'arm', which joints[0] holds already "
                    "(a link has one joint)");
  // Dropping the copies leaves the two good rows. The second, whose child is 'tool', is then hung
  // from 'tool' itself, and this shortest loop has a message of its own.
  doc.joints.resize(2);
  doc.joints[1].parent = "tool";
  EXPECT_EQ(said(), "joint tool->tool: a link cannot be its own parent");
}

// A parent a person types is checked against the robot's links, and a
// chain of parents may not come back to where it started: either would
// leave links the finish reaches from no root, welded with their joints
// gone, under an "[OK]".
TEST(ReviewRows, AnEditedParentMustBeALinkAndHangNothingBelowItself) {
  // Only the two names vary between these rows. The snapshot is taken after they are set, so a
  // parent changed later differs from the inferred one.
  const auto row_of = [](const char* parent, const char* child) {
    JointPrediction j = hinge();
    j.parent = parent;
    j.child = child;
    return row_from_prediction(j, {});
  };
  // Empty text means that the whole document converted.
  const auto said = [](const ReviewDocument& doc) {
    try {
      corrected_joints(doc);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // base -> arm -> wrist -> tool, with the gripper merged into the tool.
  ReviewDocument inferred{"arm", "arm", "arm.step",
                          {row_of("base", "arm"), row_of("arm", "wrist"), row_of("wrist", "tool")}};
  // The gripper starts out merged and not split. The two cases that hang the wrist from it differ
  // only in that flag.
  inferred.merged_bodies = {{"gripper", "tool", "tool", "a seam", "group:seam", 0.5, false, ""}};
  struct Case {
    const char* what;
    std::function<void(ReviewDocument&)> edit;
    std::string refused;  // empty: accepted
  };
  // 'base' is a link although no row has it as its child, so a joint may move there. A name typed
  // as a parent does not become a link by being typed, or 'wirst' would pass. In the last case the
  // wrist hangs from the tool while the tool still hangs from the wrist, so both lose their path
  // to the base.
  const std::vector<Case> cases = {
      {"untouched", [](ReviewDocument&) {}, ""},
      {"moved to another link", [](ReviewDocument& d) { d.joints[2].parent = "arm"; }, ""},
      {"moved to the root", [](ReviewDocument& d) { d.joints[2].parent = "base"; }, ""},
      {"moved to a body split out",
       [](ReviewDocument& d) {
         // Once split out, the gripper counts as a link, although no row in this document has it
         // as a child.
         d.merged_bodies[0].split = true;
         d.joints[1].parent = "gripper";
       },
       ""},
      {"a typo", [](ReviewDocument& d) { d.joints[2].parent = "wirst"; },
       "joint wirst->tool: parent 'wirst' is no link of this robot (its links: 'arm', 'base', 'tool', 'wrist')"},
      {"a body left merged", [](ReviewDocument& d) { d.joints[1].parent = "gripper"; },
       "joint gripper->wrist: parent 'gripper' is no link of this robot but a body merged into link 'tool': set its "
       "'split' to true in 'merged_bodies' to hang joints from it"},
      {"two links hung from each other", [](ReviewDocument& d) { d.joints[1].parent = "tool"; },
       "joint tool->wrist: the parents loop back to this link ('wrist' -> 'tool' -> 'wrist', each hanging from "
       "the next): a link cannot hang below itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The copy keeps both the rows and the merged bodies of the shared document as they were for
    // the next case.
    ReviewDocument doc = inferred;
    c.edit(doc);
    const std::string refusal = said(doc);
    // Accepted cases need a comparison of the whole text, because an empty prefix would match any
    // refusal.
    if (c.refused.empty()) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_EQ(refusal.substr(0, c.refused.size()), c.refused);
    }
  }
  // A long chain closed on itself is named by its first links, not copied
  // whole into the message.
  ReviewDocument ring{"ring", "ring", "ring.step", {}};
  for (int k = 0; k < 5000; ++k) {
    // Link k hangs from link k + 1, and the modulo hangs l4999 from l0, which closes the ring.
    // Each link is a child exactly once and each parent is a real link, so the loop is the only
    // rule broken.
    ring.joints.push_back(row_of(("l" + std::to_string((k + 1) % 5000)).c_str(), ("l" + std::to_string(k)).c_str()));
  }
  const std::string refusal = said(ring);
  EXPECT_NE(refusal.find("a link cannot hang below itself"), std::string::npos) << refusal;
  // Writing out all 5000 names would take far more than 300 bytes, so this holds only while the
  // loop is shortened.
  EXPECT_LT(refusal.size(), 300u) << refusal;
}

TEST(ReviewRows, EditDetection) {
  const JointReview base = row_from_prediction(hinge(), {});
  struct Case {
    const char* what;
    std::function<void(JointReview&)> edit;
    bool edited;
  };
  // Kind, axis, limits, actuated and parent are compared with the snapshot; origin, notes, flags
  // and source are not. An axis component may drift by 1e-6 but not by 1e-5. An unset value
  // differs from a set one, so clearing actuated is an edit even though it was false. A key that
  // the snapshot lacks is not compared, which is why the new parent goes unnoticed once 'parent'
  // is erased, while a row with no snapshot at all counts as edited.
  const Case cases[] = {
      {"untouched", [](JointReview&) {}, false},
      {"kind in other case and blanks", [](JointReview& r) { r.kind = " Revolute "; }, false},
      {"integers against reals", [](JointReview& r) { r.axis = std::vector<double>{0, 0, 1}; }, false},
      {"axis moved 1e-6", [](JointReview& r) { (*r.axis)[0] = 0.000001; }, false},
      {"axis moved 1e-5", [](JointReview& r) { (*r.axis)[0] = 0.00001; }, true},
      {"origin only", [](JointReview& r) { r.origin_xyz = {9, 9, 9}; }, false},
      {"notes, flags and source", [](JointReview& r) { r.notes = "x"; r.flags.clear(); r.source = "y"; }, false},
      {"actuated none against false", [](JointReview& r) { r.actuated.reset(); }, true},
      {"axis set against none",
       [](JointReview& r) { (*r.inferred)["axis"] = nullptr; }, true},
      {"limits of three", [](JointReview& r) { r.limits = std::vector<double>{-1, 1, 0}; }, true},
      {"kind changed", [](JointReview& r) { r.kind = "continuous"; }, true},
      {"re-parented", [](JointReview& r) { r.parent = "other"; }, true},
      {"parent only in the snapshot's absence",
       [](JointReview& r) { r.parent = "other"; r.inferred->erase("parent"); }, false},
      {"no snapshot", [](JointReview& r) { r.inferred.reset(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JointReview row = base;
    c.edit(row);
    EXPECT_EQ(was_edited(row), c.edited);
    // Edit detection copes with three limits, but to_prediction would throw on them, so the
    // conversion checks below are skipped for that row.
    if (row.limits && row.limits->size() != 2) continue;  // edited, but no joint
    const JointPrediction p = to_prediction(row);
    // An edited row counts as certain and gets 1.0, while an unedited one keeps the rounded
    // 0.9123.
    EXPECT_EQ(p.confidence, c.edited ? 1.0 : 0.9123);
    // The source of an unedited row is passed on as it stands, so the case that sets it to "y"
    // gives back "y".
    EXPECT_EQ(p.source, c.edited ? "human:review" : row.source);
    // A moved origin does not mark the row as edited, yet it still reaches the joint: the case
    // with 9, 9, 9 comes back with those values.
    EXPECT_EQ(p.origin_xyz, Vec3(row.origin_xyz[0], row.origin_xyz[1], row.origin_xyz[2]));
  }
  // The changed kind makes this row an edited one, but a source that is already human is kept and
  // not replaced by "human:review".
  JointReview authored = base;
  authored.kind = "prismatic";
  authored.source = "human:authored";
  EXPECT_EQ(edited_source(authored), "human:authored");
}

// Limits a person changed take the row's human source as their limits
// source: the old one (a corpus prior here) let the finish clamp them.
TEST(ReviewRows, LimitsAPersonSetAreMarkedTheirs) {
  JointPrediction prior = hinge();
  // Differs from the joint's own source, so the cases can tell which of the two a result came
  // from.
  prior.limits_source = "corpus:motion(arm)";
  const JointReview base = row_from_prediction(prior, {});
  struct Case {
    const char* what;
    std::function<void(JointReview&)> edit;
    std::optional<std::string> limits_source;
  };
  // Moving the lower limit from -1.0 to -1.0000001 is a change of 1e-7, within the tolerance, so
  // the prior keeps its claim. A change of kind from revolute to continuous leaves the range, and
  // so its source, alone. With no snapshot there is nothing to compare against, and the limits are
  // taken as the person's.
  const Case cases[] = {
      {"untouched", [](JointReview&) {}, "corpus:motion(arm)"},
      {"limits edited", [](JointReview& r) { r.limits = std::vector<double>{-1.5, 1.0}; }, "human:review"},
      {"limits within the tolerance", [](JointReview& r) { (*r.limits)[0] = -1.0000001; }, "corpus:motion(arm)"},
      {"kind edited, limits kept", [](JointReview& r) { r.kind = "continuous"; }, "corpus:motion(arm)"},
      {"authored limits", [](JointReview& r) { r.limits = std::vector<double>{0, 2}; r.source = "human:authored"; },
       "human:authored"},
      {"captured limits", [](JointReview& r) { r.limits = std::vector<double>{0, 2}; r.source = "human:motion"; },
       "human:motion"},
      {"limits cleared", [](JointReview& r) { r.limits.reset(); }, "corpus:motion(arm)"},
      {"no snapshot", [](JointReview& r) { r.inferred.reset(); }, "human:review"},
      // Limits of the joint's own source (a catalogue servo's) carry none of
      // their own: an edit of another field leaves them the joint's.
      {"own-source limits untouched", [](JointReview& r) { r.limits_source.reset(); }, std::nullopt},
      {"own-source limits, parent edited",
       [](JointReview& r) {
         // With the parent edited, the joint's source turns into "human:review". Limits without a
         // source of their own would then pass for human ones, so the old source is written down
         // for them.
         r.limits_source.reset();
         r.parent = "elsewhere";
       },
       "brep:coaxial-pair"},
      {"own-source limits, kind edited",
       [](JointReview& r) {
         // The new kind also turns the joint's source human, so the untouched range again needs
         // the old source spelt out.
         r.limits_source.reset();
         r.kind = "continuous";
       },
       "brep:coaxial-pair"},
      {"own-source limits edited",
       [](JointReview& r) {
         r.limits_source.reset();
         r.limits = std::vector<double>{-1.5, 1.0};
       },
       "human:review"},
      {"own-source limits cleared",
       [](JointReview& r) {
         // No range is left to attribute, so no source is filled in, unlike in the cases that keep
         // their limits.
         r.limits_source.reset();
         r.limits.reset();
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JointReview row = base;
    c.edit(row);
    EXPECT_EQ(to_prediction(row).limits_source, c.limits_source);
  }
}

// A range read for a turning joint is radians, for a sliding one metres: a
// kind changed between the two with the range left as it was has no range,
// whatever trusted its old one; a range the person changed is theirs.
TEST(ReviewRows, ARangeDoesNotCrossBetweenTurningAndSliding) {
  // The servo turns through a quarter turn each way, about 1.57 radians. It has no separate limits
  // source, so its range rests on "library:servo" until an edit changes the joint's source.
  JointPrediction servo = hinge();
  servo.source = "library:servo";
  servo.limits = std::pair{-1.5707963267948966, 1.5707963267948966};
  servo.limits_source.reset();
  // The slider keeps the servo's source and differs only in kind and range, so the two directions
  // can be compared like for like.
  JointPrediction slider = servo;
  slider.kind = JointKind::PRISMATIC;
  slider.limits = std::pair{0.0, 0.2};
  using Limits = std::optional<std::pair<double, double>>;
  struct Case {
    const char* what;
    // Refers to the servo or the slider above, which must outlive the table. Each case builds a
    // new row from it, so the joints themselves stay unchanged.
    const JointPrediction& inferred;
    std::function<void(JointReview&)> edit;
    Limits limits;
    std::optional<std::string> limits_source;
  };
  // Revolute and continuous both turn, so that change keeps the range and records the library as
  // its source. ' Prismatic ' must be read as prismatic before the two kinds are compared, or a
  // range in radians would survive as metres.
  const Case cases[] = {
      {"turning made sliding", servo, [](JointReview& r) { r.kind = "prismatic"; }, std::nullopt, std::nullopt},
      {"turning made sliding, spelt loosely", servo, [](JointReview& r) { r.kind = " Prismatic "; }, std::nullopt,
       std::nullopt},
      {"sliding made turning", slider, [](JointReview& r) { r.kind = "revolute"; }, std::nullopt, std::nullopt},
      {"turning made sliding with a range of its own", servo,
       [](JointReview& r) {
         r.kind = "prismatic";
         r.limits = std::vector<double>{0.0, 0.05};
       },
       std::pair{0.0, 0.05}, "human:review"},
      {"turning kept turning", servo, [](JointReview& r) { r.kind = "continuous"; }, servo.limits, "library:servo"},
      {"sliding, axis edited", slider, [](JointReview& r) { (*r.axis)[0] = 1.0; }, slider.limits, "library:servo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JointReview row = row_from_prediction(c.inferred, {});
    c.edit(row);
    const JointPrediction joint = to_prediction(row);
    // Both fields are checked because a dropped range must take its source with it.
    EXPECT_EQ(joint.limits, c.limits);
    EXPECT_EQ(joint.limits_source, c.limits_source);
  }
}

TEST(ReviewRows, FieldEquality) {
  // Lists are compared element by element at any depth shown here, an integer may match a real,
  // and a gap of 5e-7 is within the tolerance.
  EXPECT_TRUE(fields_equal(Json::parse("[[1, 2], [3]]"), Json::parse("[[1.0000005, 2.0], [3.0]]")));
  EXPECT_FALSE(fields_equal(Json::parse("[1, 2]"), Json::parse("[1, 2, 3]")));
  EXPECT_FALSE(fields_equal(Json(true), Json(1)));  // booleans are no numbers
  EXPECT_FALSE(fields_equal(Json(nullptr), Json(false)));
  // A list of one number is not the same as the number alone.
  EXPECT_FALSE(fields_equal(Json::parse("[1]"), Json(1)));
  EXPECT_TRUE(fields_equal(Json(nullptr), Json(nullptr)));
  // The gap here is about 1e-6, the edge of what still counts as equal.
  EXPECT_TRUE(fields_equal(Json(1.0), Json(1.000001)));
}

TEST(ReviewRows, TheFirstBadRowEndsTheCorrectedJoints) {
  ReviewDocument doc{"arm", "arm", "arm.step", {}};
  // No rows is a valid document and gives no joints.
  EXPECT_TRUE(corrected_joints(doc).empty());
  doc.joints = {row_from_prediction(hinge(), {}), row_from_prediction(hinge(), {}), row_from_prediction(hinge(), {})};
  // One link each: a second row for a link is refused of its own.
  doc.joints[1].child = "tool";
  doc.joints[2].child = "tip";
  // Rows 1 and 2 are both bad, each in its own way, so the message shows which one was reached
  // first.
  doc.joints[1].kind = "hinge";
  doc.joints[2].axis.reset();
  try {
    corrected_joints(doc);
    // Without this line the test would pass silently if nothing was thrown.
    ADD_FAILURE() << "converted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("invalid kind 'hinge'"), std::string::npos) << e.what();
  }
  // With the two bad rows gone, the first row converts, so it was not the cause of the refusal.
  doc.joints.resize(1);
  EXPECT_EQ(corrected_joints(doc).size(), 1u);
}

}  // namespace
}  // namespace vantorel::review
