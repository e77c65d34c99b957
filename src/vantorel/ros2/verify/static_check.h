#pragma once
// The gate's static stage: a look at a workspace on disk before anything is
// built. Per package directory under src/: package.xml exists and is
// well-formed XML (the project's ElementTree-compatible reader and its
// error text), CMakeLists.txt exists, and every launch/*.launch.py compiles
// as Python. Launch files are compiled, never run, by the host's python3
// (VANTOREL_PYTHON names another), one interpreter for the whole workspace;
// when no interpreter can start, the files it should have compiled are
// problems saying so, since an unchecked file must not pass. Then the name
// checks of workspace_refs.h: urdfdom over every URDF, every joint and
// frame the YAML and SRDF files name, every manifest dependency, and a
// workspace without a robot description refused as a skeleton. Nothing is
// written. Every package and every launch file is examined, so one message
// lists everything wrong. Errors other than a manifest's parse error and a
// launch file's syntax error (an unreadable file, a launch file that is not
// UTF-8, a manifest path that is a folder) reach the caller.

#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/ros2/schema/verdict.h"

namespace vantorel::ros2::verify {

// A report for plan.robot_name holding exactly one check of stage "static":
// "static check passed", or the problems joined by "; " with class
// "xacro/parse"; evidence {"packages_checked": [{"package", "package_xml",
// "cmakelists", ["package_xml_parses",] "launch_files_valid_python"}, ...],
// "references": the name checks' evidence}.
schema::VerdictReport verify_stub(const std::filesystem::path& ws_dir, const schema::StackPlan& plan);

// The immediate subfolders of `src_root` in code-point order; when there
// are none (or no such folder), the plan's packages as listed, else
// "<robot_name>_description".
std::vector<std::string> discover_packages(const std::filesystem::path& src_root, const schema::StackPlan& plan);

}  // namespace vantorel::ros2::verify
