#pragma once
// The record of how a conversion placed its input: the up axis the input
// format declares, and what orientation and grounding did, with one sentence
// for the report ("turned 90° about X to put +Z up").

#include <filesystem>
#include <optional>
#include <string>

#include "vantorel/models.h"
#include "vantorel/orient/orient.h"
#include "vantorel/util/json.h"

namespace vantorel::orient {

// The up axis the input's format declares: +Y for glTF and GLB (the format
// fixes it), the <up_axis> of a Collada file's asset block (Y_UP when it
// names none, as the format says); nullopt for formats that declare none.
// Only the first 64 KiB of a Collada file are read; an unreadable file
// declares nothing.
std::optional<models::Vec3> declared_up_axis(const std::filesystem::path& input_path);

// "turned 90° about X to put +Z up", "turned 37.2° about (0.12, -0.55, 0.83)
// to put +Z up", "kept the input frame".
std::string turn_phrase(const std::optional<Rotation>& rotation);

// The record: "oriented" (whether orientation ran), "rotation" (3x3 rows,
// absent without a turn), "turn_deg", "turn_axis" (absent without a turn),
// "evidence" (with orientation off, present only when the tree was re-hung
// from its base), "declared_up" (absent when the format declares none), "grounded"
// (whether grounding ran), "ground_offset" (the offset subtracted from every
// position, absent when nothing moved) and "summary", the sentence for the
// report.
Json orientation_record(bool oriented, const OrientDecision& decision, const std::optional<models::Vec3>& declared_up,
                        bool grounded, const std::optional<models::Vec3>& ground_offset);

// A person's turn after orientation (a service's manual turn), added to
// `record`: "manual_turn" (3x3 rows) and "manual_turn_deg", and the summary
// says it ("; then turned 180° about X by hand and set down again"). What
// orientation did stays as it was. The stance orientation read ("support")
// is dropped unless the turn is one about the vertical: any other turn rests
// the robot on another face, so the base is judged again on the turned
// parts. The turned robot is set down again: "grounded" is true, and
// "manual_ground_offset" is the offset that second grounding subtracted
// ("ground_offset" stays the first's). A record that is not an object is
// left alone.
void add_manual_turn(Json& record, const Rotation& turn,
                     const std::optional<models::Vec3>& ground_offset = std::nullopt);

}  // namespace vantorel::orient
