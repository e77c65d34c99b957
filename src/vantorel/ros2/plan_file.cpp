#include "vantorel/ros2/plan_file.h"

#include "vantorel/util/files.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/utf8.h"

namespace vantorel::ros2 {

schema::StackPlan read_plan_file(const std::filesystem::path& path) {
  const std::string text = util::read_text_file(path);
  if (!util::is_valid_utf8(text)) throw PlanFileError(path.string() + ": the plan file is not UTF-8 text");
  // JSON text never starts with a byte-order mark; the JSON reader would skip it.
  if (text.starts_with("\xEF\xBB\xBF")) throw PlanFileError(path.string() + ": unexpected UTF-8 byte-order mark");
  Json document;
  try {
    document = util::parse_json(text);
  } catch (const Json::parse_error& e) {
    throw PlanFileError(path.string() + ": the plan file is not JSON: " + e.what());
  }
  return schema::validate_stack_plan(document);
}

}  // namespace vantorel::ros2
