/*
 * Builds the text files of a ROS 2 package and parts of a Gazebo world from fixed templates. Each
 * function hands fill_template one template with pairs of placeholder and value; optional blank
 * lines come from filling {gap} with a line feed or with nothing.
 */
#include "vantorel/export/package_texts.h"

#include "vantorel/export/template_fill.h"

namespace vantorel::exporters {
namespace {

// {gap}, {depends} and {export} bring their own line feeds, so they sit directly against the text
// that follows. A value without its final line feed would run into the next tag.
constexpr std::string_view kManifest = R"(<?xml version="1.0"?>
<package format="3">
  <name>{pkg}</name>
  <version>{version}</version>
  <description>{description}</description>
  <maintainer email="maintainer@example.com">vantorel</maintainer>
  <license>{license}</license>
{gap}  <buildtool_depend>ament_cmake</buildtool_depend>
{gap}{depends}{gap}{export}</package>
)";

constexpr std::string_view kExport = R"(  <export>
    <build_type>ament_cmake</build_type>
  </export>
)";
// Same content as kExport on one line. Both end in a line feed because </package> follows at once.
constexpr std::string_view kCompactExport = "  <export><build_type>ament_cmake</build_type></export>\n";

constexpr std::string_view kCMakeLists = R"(cmake_minimum_required(VERSION 3.8)
project({pkg})
{gap}find_package(ament_cmake REQUIRED)
{gap}{body}{gap}ament_package()
)";

constexpr std::string_view kSun = R"(    <light type="directional" name="sun">
      <cast_shadows>true</cast_shadows>
      <pose>0 0 10 0 0 0</pose>
      <diffuse>{diffuse}</diffuse>
      <specular>{specular}</specular>
      <direction>{direction}</direction>
    </light>
)";

// {size} fills both the collision and the visual plane, so what is seen and what is collided with
// stay the same size. {material} starts at the margin because the value carries its own
// indentation; an empty one leaves the closing tag in place.
constexpr std::string_view kGroundPlane = R"(    <model name="ground_plane">
      <static>true</static>
      <link name="link">
        <collision name="collision">
          <geometry><plane><normal>0 0 1</normal><size>{size}</size></plane></geometry>
        </collision>
        <visual name="visual">
          <geometry><plane><normal>0 0 1</normal><size>{size}</size></plane></geometry>
{material}        </visual>
      </link>
    </model>
)";

}  // namespace

std::string package_manifest(const PackageManifest& manifest) {
  // For example, a depend of "rclcpp" adds the line "  <exec_depend>rclcpp</exec_depend>". The
  // extra lines are appended verbatim, so they need their own final line feed.
  std::string depends;
  for (const std::string_view depend : manifest.exec_depends) {
    depends += "  <exec_depend>" + std::string(depend) + "</exec_depend>\n";
  }
  depends += manifest.extra_depends;
  return fill_template(kManifest, {{"{pkg}", std::string(manifest.name)},
                                   {"{version}", std::string(manifest.version)},
                                   {"{description}", std::string(manifest.description)},
                                   {"{license}", std::string(manifest.license)},
                                   {"{gap}", manifest.spaced ? "\n" : ""},
                                   {"{depends}", depends},
                                   {"{export}", std::string(manifest.compact_export ? kCompactExport : kExport)}});
}

std::string ament_cmakelists(std::string_view pkg, std::string_view body, bool spaced) {
  // With `spaced` false all three gaps are empty and `body` directly follows the find_package
  // line.
  return fill_template(kCMakeLists,
                       {{"{pkg}", std::string(pkg)}, {"{gap}", spaced ? "\n" : ""}, {"{body}", std::string(body)}});
}

std::string gz_sun(std::string_view diffuse, std::string_view specular, std::string_view direction) {
  return fill_template(kSun, {{"{diffuse}", std::string(diffuse)},
                              {"{specular}", std::string(specular)},
                              {"{direction}", std::string(direction)}});
}

std::string gz_ground_plane(std::string_view size, std::string_view material) {
  return fill_template(kGroundPlane, {{"{size}", std::string(size)}, {"{material}", std::string(material)}});
}

}  // namespace vantorel::exporters
