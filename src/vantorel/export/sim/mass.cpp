#include "vantorel/export/sim/mass.h"

namespace vantorel::exporters {

const MassPropertiesFn& default_mass_properties() {
  static const MassPropertiesFn fn = [](const models::PartMesh& part) {
    return inertia::compute_mass_properties(part);
  };
  return fn;
}

}  // namespace vantorel::exporters
