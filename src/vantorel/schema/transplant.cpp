#include "vantorel/schema/transplant.h"

// placeholder until schema/transplant lands: no skeleton file can be loaded.

namespace vantorel::schema {

std::optional<Transplant> transplant_skeleton(const Parts& /*parts*/, const std::string& /*class_id*/) {
  return std::nullopt;
}

}  // namespace vantorel::schema
