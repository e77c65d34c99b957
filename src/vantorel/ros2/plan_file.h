#pragma once
// The one reader of a stack-plan file, shared by every command that takes
// --plan: the file's bytes as UTF-8 text, parsed as JSON, read as a plan and
// validated before anything else happens.

#include <filesystem>
#include <stdexcept>

#include "vantorel/ros2/schema/stack_plan.h"

namespace vantorel::ros2 {

// A plan file whose text is not UTF-8 JSON.
class PlanFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws std::filesystem::filesystem_error when the file cannot be read,
// PlanFileError for text that is not UTF-8 (a byte-order mark included) or
// not JSON, ContractReadError for a document that is no plan, and
// SchemaValidationError for a plan that fails validation.
schema::StackPlan read_plan_file(const std::filesystem::path& path);

}  // namespace vantorel::ros2
