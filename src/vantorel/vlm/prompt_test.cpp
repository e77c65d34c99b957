/*
 * Pins down which joints become candidates and the exact wording of the message built from them.
 * The helpers make minimal joints and parts, and the expected text is written out in full, so a
 * change to the wording, number format or line order in build_user_text has to be repeated here.
 */
#include "vantorel/vlm/prompt.h"

#include <gtest/gtest.h>

namespace vantorel::vlm {
namespace {

using models::JointKind;
using models::JointPrediction;

// The axis stays unset, so a test that wants one in the message assigns it afterwards; otherwise
// the line reads "n/a".
JointPrediction joint(std::string child, JointKind kind, double confidence) {
  JointPrediction j;
  j.parent = "base";
  j.child = std::move(child);
  j.kind = kind;
  j.confidence = confidence;
  return j;
}

// Two opposite corners are enough, because the size is taken from the minimum and maximum of each
// column.
models::AssemblyPart box(std::string name, double x, double y, double z) {
  models::AssemblyPart p;
  p.mesh.name = std::move(name);
  p.mesh.vertices.resize(2, 3);
  p.mesh.vertices << 0, 0, 0, x, y, z;
  return p;
}

TEST(VlmPrompt, CandidatesAreMovableJointsAndDoubtfulFixedOnesInListOrder) {
  // The cutoff is strict: a fixed joint at 0.85 is out and one at 0.8499 is in. Revolute at 0.0
  // and prismatic at 1.0 show that confidence does not matter for movable kinds, while spherical,
  // planar and screw stay out even at 0.1.
  const Joints js{joint("f85", JointKind::FIXED, 0.85),       joint("f8499", JointKind::FIXED, 0.8499),
                  joint("r", JointKind::REVOLUTE, 0.0),        joint("s", JointKind::SPHERICAL, 0.1),
                  joint("p", JointKind::PRISMATIC, 1.0),       joint("pl", JointKind::PLANAR, 0.1),
                  joint("sc", JointKind::SCREW, 0.1),          joint("c", JointKind::CONTINUOUS, 0.5)};
  const auto cands = candidate_joints(js);
  // Compares addresses, so the result must point into js itself and not at copies.
  std::vector<const JointPrediction*> expected{&js[1], &js[2], &js[4], &js[7]};
  EXPECT_EQ(cands, expected);
  // The source name alone produces no text: with no candidate left, both halves of the pair are
  // empty.
  EXPECT_EQ(build_user_text({}, {joint("f", JointKind::FIXED, 0.9)}, "arm.step"),
            (std::pair<std::string, std::vector<const JointPrediction*>>{}));
}

TEST(VlmPrompt, MessageListsEachCandidateWithSizeAxisAndConfidence) {
  Joints js{joint("link'1", JointKind::REVOLUTE, 0.6), joint("ghost", JointKind::FIXED, 0.5),
            joint("bare", JointKind::PRISMATIC, 1.0)};
  // Rounds to "-0.00", so the expected text keeps the minus sign. The length-2 axis below prints
  // as 2.00, which shows that axes are not normalised for the message.
  js[0].axis = models::Vec3(-0.001, 0.0, 1.0);
  js[2].axis = models::Vec3(0.0, 2.0, 0.0);
  // Sides 20.5, 21.5 and 120.4 mm: the half-way values round to even; the
  // later of two same-named parts gives the size.
  const Parts parts{box("link'1", 1, 1, 1), box("link'1", 0.0205, 0.0215, 0.1204), models::AssemblyPart{}};
  Parts with_bare = parts;
  // This part is found by name but has no vertices, while "ghost" matches no part at all; both
  // routes must print "?".
  with_bare[2].mesh.name = "bare";
  const std::string header =
      "You are given assembly views AND a per-part contact sheet (each candidate child part rendered alone, "
      "titled with its name + the engine's current guess). Candidate joints found by the geometry engine (copy "
      "the child name verbatim as the key in each report entry):";
  const std::string lines =
      "- child='link'1' parent='base' engine_type=revolute engine_axis=(-0.00, 0.00, 1.00) child_size=20x22x120mm "
      "engine_conf=0.60\n"
      "- child='ghost' parent='base' engine_type=fixed engine_axis=n/a child_size=? engine_conf=0.50\n"
      "- child='bare' parent='base' engine_type=prismatic engine_axis=(0.00, 2.00, 0.00) child_size=? "
      "engine_conf=1.00\n"
      "\n"
      "For each child above, report joint_type, actuated, axis_label, limit_min/limit_max (deg for rotary, mm for "
      "prismatic; null if unsure), part_semantics, confidence and a one-sentence rationale. Call report_joints.";
  // An absent name and an empty one must give the same text; the third value also shows that
  // quotes inside a name are not escaped.
  for (const std::optional<std::string>& source : {std::optional<std::string>(), std::optional<std::string>(""),
                                                   std::optional<std::string>("my 'arm'.step")}) {
    SCOPED_TRACE(source.value_or("(absent)"));
    const auto [text, cands] = build_user_text(with_bare, js, source);
    const bool named = source && !source->empty();
    const std::string first =
        named ? "Source CAD file: '" + *source +
                    "'. Use the file name + the part names as a strong cue to the machine's purpose and which "
                    "parts move.\n"
              : "";
    EXPECT_EQ(text, first + header + "\n" + lines);
    // Three candidates give 6 lines without a source name: the header, one line each, a blank line
    // and the closing request. The source line makes it 7.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, static_cast<long>(cands.size()) + (named ? 4 : 3));
  }
}

}  // namespace
}  // namespace vantorel::vlm
