/*
 * Checks the name readers on their own first, then the promotion of whole joints that relies on
 * them. The name tests are tables of accepted and refused spellings, so a change to a pattern
 * shows up as a named row. The promotion test runs one small part table through successive joints,
 * each differing in what it already carries: limits, lead, confidence or axis. It ends with joints
 * that must come back unchanged and with a second pass over a promoted one.
 */
#include "vantorel/joints/screw.h"

#include <numbers>

#include <gtest/gtest.h>

#include "test_support/part_tables.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;

TEST(ScrewJoints, LeadFromNames) {
  struct Case {
    const char* name;
    std::optional<double> lead;
  };
  // The first row gets its 8 from "T8": the "8mm" at its end has no "lead" beside it.
  // "pitch5start" uses the same 5 as pitch and as start count, giving 25 mm. "screw_Tr8x2" fails
  // because an underscore is a word character, so there is no word boundary before "Tr", while a
  // hyphen or space makes one.
  const Case cases[] = {
      {"T8_lead_screw_8mm", 0.008},
      {"Tr8x2", 0.002},
      {"ballscrew_pitch5_2start", 0.010},
      {"lead 8mm", 0.008},
      {"8mm lead", 0.008},
      {"Lead8.5mm", 0.0085},
      {"M8x1.25", 0.00125},
      {"TR8\u00d74", 0.004},
      {"T8 x 8", 0.008},
      {"pitch2 4-start", 0.008},
      {"pitch5start", 0.025},
      {"lead_200mm", std::nullopt},
      {"lead0.05mm Tr8x2", std::nullopt},  // the first rule that matches decides
      {"screw_Tr8x2", std::nullopt},
      {"screw-Tr8x2", 0.002},
      {"screw Tr8x2", 0.002},
      {"ST8", std::nullopt},
      {"T8a", std::nullopt},
      {"T82", 0.082},  // a size code read as millimetres falls inside the window
      {"T1202", std::nullopt},
      {"P2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lead = parse_lead_from_name(std::string(c.name));
    // Fatal on a mismatch, so the dereferences below run only when both sides hold a value.
    ASSERT_EQ(lead.has_value(), c.lead.has_value());
    if (lead) {
      EXPECT_NEAR(*lead, *c.lead, 1e-15);
    }
  }
  EXPECT_FALSE(parse_lead_from_name(std::nullopt));
  EXPECT_EQ(mm_to_m(std::string(" 2.5 ")), 0.0025);
  // Both ends of the window are inclusive; 100.01 below falls just outside.
  EXPECT_EQ(mm_to_m(0.1), 0.0001);
  EXPECT_EQ(mm_to_m(100.0), 0.1);
  for (const char* bad : {"2,5", "abc", ""}) EXPECT_FALSE(mm_to_m(std::string(bad))) << bad;
  EXPECT_FALSE(mm_to_m(100.01));
  EXPECT_FALSE(mm_to_m(std::nan("")));
}

TEST(ScrewJoints, ScrewNames) {
  for (const char* yes : {"lead_screw", "LeadScrew", "ball screw", "ACME", "acme2", "Worm_Gear", "wormgear",
                          "worm_shaft", "ThreadedRod", "power screw", "screw_shaft", "jackscrew", "leadscrew_nut"}) {
    EXPECT_TRUE(is_screw_name(std::string(yes))) << yes;
  }
  // The first three fail on a letter touching the match, after it or before it; a bare "screw" is
  // not among the alternatives at all.
  for (const char* no : {"leadscrews", "wormy", "xleadscrew", "screw", ""}) {
    EXPECT_FALSE(is_screw_name(std::string(no))) << no;
  }
}

models::JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind,
                              std::optional<Vec3> axis = Vec3::UnitZ(), const std::string& source = "brep:coaxial") {
  auto j = test_support::joint_between(parent, child, kind, axis, Vec3::Zero(), source);
  // Below the 0.6 floor, so a promotion visibly raises it.
  j.confidence = 0.3;
  return j;
}

TEST(ScrewJoints, Promotion) {
  // A disc 4 mm thick along y: its derived axis is y.
  std::vector<Vec3> corners;
  // The eight corners span 0.04 in x and z but only 0.004 in y, which makes y the one distinct
  // direction.
  for (const double x : {-0.02, 0.02}) {
    for (const double y : {0.0, 0.004}) {
      for (const double z : {-0.02, 0.02}) corners.emplace_back(x, y, z);
    }
  }
  // The only part in the table; a joint without an axis must name it as child to have one derived.
  const Parts parts = {test_support::part_from_points(corners, "lead_screw")};
  const double pi = std::numbers::pi;

  auto revolute = joint("frame", "lead_screw Tr8x2", JointKind::REVOLUTE);
  // With a lead of 0.002 per turn, -pi is half a turn back, or -0.001, and 2 * pi is one full
  // turn, or 0.002.
  revolute.limits = std::make_pair(-pi, 2 * pi);
  auto out = detect_screw(parts, {revolute});
  EXPECT_EQ(out.second, 1);
  // Refers into out, which later cases assign anew, so read it only before the next detect_screw
  // call.
  const auto& s = out.first[0];
  EXPECT_EQ(s.kind, JointKind::SCREW);
  EXPECT_EQ(s.screw_lead, 0.002);
  ASSERT_TRUE(s.limits);
  EXPECT_NEAR(s.limits->first, -0.001, 1e-15);
  EXPECT_NEAR(s.limits->second, 0.002, 1e-15);
  EXPECT_EQ(s.confidence, 0.6);
  EXPECT_EQ(s.source, "name:screw");

  // Only the placeholder lead: the angles say nothing about travel.
  auto unnamed_lead = joint("frame", "lead_screw", JointKind::REVOLUTE);
  unnamed_lead.limits = std::make_pair(-pi, pi);
  out = detect_screw(parts, {unnamed_lead});
  EXPECT_EQ(out.first[0].screw_lead, DEFAULT_SCREW_LEAD);
  EXPECT_EQ(out.first[0].limits, DEFAULT_SCREW_TRAVEL);

  // A nut's prismatic limits are travel already; a lead and confidence it has stay.
  auto nut = joint("leadscrew_nut", "carriage", JointKind::PRISMATIC);
  nut.limits = std::make_pair(0.0, 0.3);
  nut.screw_lead = 0.004;
  nut.confidence = 0.9;
  out = detect_screw(parts, {nut});
  EXPECT_EQ(out.first[0].limits, std::make_pair(0.0, 0.3));
  // Already set on the joint, so neither name is parsed for a lead.
  EXPECT_EQ(out.first[0].screw_lead, 0.004);
  EXPECT_EQ(out.first[0].confidence, 0.9);

  // The parent's name gates, the lead still comes from the child's first,
  // and a missing axis is derived from the child part.
  out = detect_screw(parts, {joint("ballscrew_pitch5", "lead_screw", JointKind::PRISMATIC, std::nullopt)});
  EXPECT_EQ(out.second, 1);
  // The child's "lead_screw" holds no number, so the parent's pitch5 decides: 5 mm times one
  // start.
  EXPECT_EQ(out.first[0].screw_lead, 0.005);
  ASSERT_TRUE(out.first[0].axis);
  // Compared by magnitude, since either direction along y is acceptable here.
  EXPECT_NEAR(std::abs(out.first[0].axis->y()), 1.0, 1e-9);
  EXPECT_EQ(out.first[0].limits, DEFAULT_SCREW_TRAVEL);

  // One joint per reason to skip: already a screw, a kind that is not promoted, two declared
  // sources, no axis and no part to derive it from, and names that are not screws.
  const Joints untouched = {joint("frame", "lead_screw", JointKind::SCREW),
                            joint("frame", "lead_screw", JointKind::CONTINUOUS),
                            joint("frame", "lead_screw", JointKind::REVOLUTE, Vec3::UnitZ(), "human:edit"),
                            joint("frame", "lead_screw", JointKind::REVOLUTE, Vec3::UnitZ(), "onshape:mate"),
                            joint("frame", "acme_rod", JointKind::REVOLUTE, std::nullopt),
                            joint("frame", "plain", JointKind::REVOLUTE)};
  out = detect_screw(parts, untouched);
  EXPECT_EQ(out.second, 0);
  // Compares whole joints, so a field altered before a skip would fail here even with a count of
  // 0.
  EXPECT_EQ(out.first, untouched);
  // Promoting again changes nothing.
  auto once = detect_screw(parts, {revolute}).first;
  // The second pass skips the joint because its kind is now SCREW, so its travel limits are not
  // scaled again.
  EXPECT_EQ(detect_screw(parts, once).first, once);
}

}  // namespace
}  // namespace vantorel::joints
