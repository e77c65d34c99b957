#include "vantorel/service/review_tools.h"

#include "vantorel/errors.h"

namespace vantorel::service {

void review_tool_missing(const char* entry) {
  throw errors::NotAvailableError(std::string(entry) + " is not available in this build");
}

}  // namespace vantorel::service
