/*
 * Checks the option record from outside: its defaults, copying, JSON form, refusal of bad input
 * and printed form. The expected defaults are written by hand in kDefaults and compared with what
 * to_json and option_fields produce from the field list. The change tests go through replace and
 * from_json and then compare whole records, so a side effect on another field would show. The last
 * case ties the MOVABLE list to is_movable.
 */
#include "vantorel/pipeline/shared/options.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vantorel::pipeline {
namespace {

// The default conversion, field by field in declaration order, written out
// independently of the field list so a changed name, order or default shows.
constexpr const char* kDefaults = R"({
  "robot_name": null, "collision": true, "coacd_threshold": 0.05, "max_pieces": 32,
  "write_zip": true, "log_dataset": true, "collect_uploads": true, "write_review": true,
  "record_id": null, "robot_class": null, "static_base": null, "use_schema": true,
  "repair_topology": true, "auto_segment_monolith": false, "normalize": true,
  "simplify_meshes": false, "max_faces": 8000, "visual_simplify": null, "visual_max_faces": 3000,
  "use_library": true, "catalog_path": null, "drop_duplicates": true, "ignore_fasteners": true,
  "ignore_servo_cases": true, "ignore_sensors": true, "demote_multibolt": true,
  "consolidate_rigid": true, "consolidate_subassemblies": true,
  "subassembly_gate_max_confidence": 0.84, "collapse_coaxial": true, "rigid_groups": true, "detect_gears": true,
  "detect_spherical": true, "detect_planar": true, "detect_screw": true, "detect_wheels": true,
  "detect_rotors": true, "ignore_structural": true, "use_priors": true, "summarize_names": true,
  "propagate_instances": true, "size_gated_collision": true, "collision_detailed": false,
  "collision_primitive": false, "validate_sim": true, "compute_mobility": true,
  "sim_demote": false, "sim_repair": false, "sim_estimate_limits": true, "export_ros2": false,
  "export_gazebo_control": false, "export_moveit": null, "export_sdf": false,
  "export_usd": false, "export_mjcf": false, "export_drake": false, "export_world": false,
  "user_sensors": [], "material": null, "license": null, "auto_material_density": true,
  "write_provenance": true, "verify_roundtrip": false, "max_file_mb": 200.0,
  "max_parts": 2000, "degrade_collision_above": 400, "fast_collision_above": 60,
  "collision_fast": false, "partial_on_collision_error": true, "ground": true,
  "orient_up": true, "extra_rotation": null, "write_original": true, "write_simspec": true,
  "template": null, "calibrate_confidence": true, "calibration_path": null,
  "default_actuated": true, "vlm_assist": null, "vlm_model": null, "skip_unreadable_meshes": false
})";

TEST(PipelineOptions, DefaultsMatchTheTableInOrderAndType) {
  const Json expected = Json::parse(kDefaults);
  Json actual;
  to_json(actual, PipelineOptions{});
  // A new option has to be added to kDefaults and counted here, and if it is inserted in the
  // middle it also shifts the fixed positions used further down.
  ASSERT_EQ(actual.size(), 81u);
  EXPECT_EQ(actual.dump(), expected.dump());  // dump compares key order too

  const auto& fields = option_fields();
  ASSERT_EQ(fields.size(), expected.size());
  std::size_t i = 0;
  for (const auto& [key, value] : expected.items()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(fields[i].name, key);
    // Json's == finds 200 and 200.0 equal, so this line alone would miss an integer that became a
    // real. The kind is compared separately for that reason.
    EXPECT_EQ(fields[i].default_value, value);
    // Integers must stay integers and reals reals in every front end.
    EXPECT_EQ(fields[i].default_value.is_number_integer(), value.is_number_integer());
    EXPECT_EQ(fields[i].default_value.is_number_float(), value.is_number_float());
    ++i;
  }
  // Positions count from zero in declaration order: 3 is max_pieces, 2 is coacd_threshold, 10 is
  // static_base, 57 is user_sensors and 71 is extra_rotation.
  EXPECT_EQ(fields[3].type, OptionType::Integer);
  EXPECT_EQ(fields[2].type, OptionType::Real);
  EXPECT_EQ(fields[10].type, OptionType::FlagOrUnset);
  EXPECT_EQ(fields[57].type, OptionType::SensorList);
  EXPECT_EQ(fields[71].type, OptionType::RotationOrUnset);
}

TEST(PipelineOptions, DefaultRecordsAreEqualAndOwnTheirSensorLists) {
  PipelineOptions a;
  const PipelineOptions b;
  EXPECT_EQ(a, b);
  // Adding to one record's list must not show up in another default record, which would happen if
  // they shared the default list.
  a.user_sensors.push_back(Json{{"link", "base"}, {"type", "imu"}});
  EXPECT_TRUE(b.user_sensors.empty());
  EXPECT_NE(a, b);
}

TEST(PipelineOptions, ReplaceChangesOnlyTheNamedFieldsOfACopy) {
  PipelineOptions original;
  original.robot_name = "arm";
  const PipelineOptions before = original;

  // The same two changes are made by external name and by C++ member, so "template" on this side
  // corresponds to template_ in the setter.
  const PipelineOptions by_name = replace(original, Json{{"collision_primitive", true}, {"template", "t1"}});
  const PipelineOptions by_setter = replace(original, [](PipelineOptions& o) {
    o.collision_primitive = true;
    o.template_ = "t1";
  });

  EXPECT_EQ(original, before);
  EXPECT_FALSE(original.collision_primitive);
  EXPECT_EQ(by_name, by_setter);
  EXPECT_TRUE(by_name.collision_primitive);
  EXPECT_EQ(by_name.template_, "t1");
  EXPECT_EQ(by_name.robot_name, "arm");

  // Only those two fields differ from the original.
  Json a, b;
  to_json(a, original);
  to_json(b, by_name);
  // Equality of the two results cannot reveal a field that both forms changed by mistake.
  // Comparing every JSON entry with the original does.
  std::vector<std::string> changed;
  for (const auto& [key, value] : a.items()) {
    if (b.at(key) != value) changed.push_back(key);
  }
  EXPECT_EQ(changed, (std::vector<std::string>{"collision_primitive", "template"}));
}

TEST(PipelineOptions, JsonRoundTripKeepsEveryKindOfValue) {
  // The values set here differ from the defaults, so a field lost on the way would break the
  // equality. static_base is false rather than unset, which shows that false and null stay
  // distinct.
  PipelineOptions o;
  o.robot_name = "r2";
  o.coacd_threshold = 0.125;
  o.max_pieces = 7;
  o.static_base = false;
  o.user_sensors = {Json{{"link", "head"}, {"type", "camera"}, {"spec", {{"fov", 1.2}}}}};
  o.extra_rotation = RotationRows{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  o.max_file_mb = 1.5;
  o.template_ = "quadruped";
  Json j;
  to_json(j, o);
  PipelineOptions back;
  from_json(j, back);
  EXPECT_EQ(back, o);

  // Missing keys keep their defaults.
  from_json(Json{{"write_zip", false}}, back);
  // `back` still held the values of `o` before this read. Equality with a nearly default record
  // shows that from_json resets what the object does not mention instead of merging into the
  // target.
  PipelineOptions expected;
  expected.write_zip = false;
  EXPECT_EQ(back, expected);
}

TEST(PipelineOptions, BadChangesAreRefusedAndLeaveTheRecordAlone) {
  // `unknown_name` selects the expected exception: std::invalid_argument for a key that names no
  // field, a JSON exception for a known key with a value of the wrong type.
  struct Case {
    const char* changes;
    bool unknown_name;
  };
  const Case cases[] = {
      {R"({"colision": false})", true},
      {R"({"template_": "x"})", true},
      {R"({"collision": 1})", false},
      {R"({"max_pieces": 2.5})", false},
      {R"({"max_pieces": "3"})", false},
      {R"({"robot_name": 5})", false},
      {R"({"user_sensors": ["imu"]})", false},
      {R"({"extra_rotation": "identity"})", false},
  };
  const PipelineOptions original;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes);
    const Json changes = Json::parse(c.changes);
    if (c.unknown_name) {
      EXPECT_THROW(replace(original, changes), std::invalid_argument);
    } else {
      EXPECT_THROW(replace(original, changes), nlohmann::json::exception);
    }
    // The target holds a non-default name, so the comparison would also catch a failed read that
    // had reset the record to its defaults.
    PipelineOptions target;
    target.robot_name = "kept";
    const PipelineOptions before = target;
    EXPECT_ANY_THROW(from_json(changes, target));
    EXPECT_EQ(target, before);
  }
  // The array is empty, so it contains nothing to object to; it has to be refused for not being an
  // object.
  EXPECT_THROW(replace(original, Json::array()), std::invalid_argument);
}

TEST(PipelineOptions, PrintedFormFollowsDeclarationOrderInPythonSpelling) {
  PipelineOptions o;
  // The apostrophe makes the printed name switch to double quotes.
  o.robot_name = "it's";
  o.user_sensors = {Json{{"link", "base"}, {"type", "imu"}}};
  const std::string text = repr(o);
  // rfind with position 0 can only match at the start, so this tests the prefix without searching
  // the rest.
  EXPECT_EQ(text.rfind("PipelineOptions(robot_name=\"it's\", collision=True, coacd_threshold=0.05, max_pieces=32, ", 0),
            0u)
      << text;
  // The separators on both sides pin the whole entry, so a longer name or value would not match.
  EXPECT_NE(text.find(", static_base=None, "), std::string::npos);
  EXPECT_NE(text.find(", user_sensors=[{'link': 'base', 'type': 'imu'}], "), std::string::npos);
  EXPECT_NE(text.find(", max_file_mb=200.0, "), std::string::npos);
  EXPECT_NE(text.find(", template=None, "), std::string::npos);
  // The last field shows that the list ends with the bracket and no trailing comma.
  EXPECT_TRUE(text.ends_with(", vlm_model=None, skip_unreadable_meshes=False)"));
}

TEST(PipelineConstants, MovableKindsAreEveryKindButFixed) {
  // MOVABLE is listed by hand, while is_movable only excludes FIXED. A kind added to
  // kAllJointKinds but not to MOVABLE fails here.
  for (const models::JointKind kind : models::kAllJointKinds) {
    const bool listed = std::find(MOVABLE.begin(), MOVABLE.end(), kind) != MOVABLE.end();
    EXPECT_EQ(listed, kind != models::JointKind::FIXED);
    EXPECT_EQ(is_movable(kind), listed);
  }
  EXPECT_EQ(ROTOR_SOURCE, "schema:drone/rotor");
}

}  // namespace
}  // namespace vantorel::pipeline
