#pragma once
// The conversion options of the real-robot tests of design sync and fleets:
// no collision geometry, no package ZIP, no upload corpus. A robot then
// converts in seconds, and what those tests look at (joints, decisions,
// limits, versions) does not depend on what is left out.

#include "vantorel/pipeline/shared/options.h"

namespace vantorel::test_support {

inline pipeline::PipelineOptions quick_conversion_options() {
  pipeline::PipelineOptions options;
  options.collision = false;
  options.write_zip = false;
  options.collect_uploads = false;
  return options;
}

}  // namespace vantorel::test_support
