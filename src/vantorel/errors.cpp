#include "vantorel/errors.h"

namespace vantorel::errors {

Json VantorelError::to_dict() const {
  Json out = Json::object();
  out["error"] = code();
  out["message"] = message_;
  return out;
}

}  // namespace vantorel::errors
