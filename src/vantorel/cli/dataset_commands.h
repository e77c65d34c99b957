#pragma once
// The command lines of the dataset catalogue tools: the catalogue builder
// (`vantorel-catalog`), the training corpus builder
// (`vantorel-build-catalog`) and the xacro batch expander
// (`vantorel-expand-xacro`), each the shared argument parser in front of
// `dataset`. Failures outside option parsing are thrown to the caller.

#include <ostream>
#include <span>
#include <string>

#include "vantorel/dataset/training_corpus.h"
#include "vantorel/dataset/xacro_expand.h"

namespace vantorel::cli {

// 0 after a run (or -h/--help), 2 for an option error (usage on `err`).
int catalog_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

// 1 when the catalogue does not exist (nothing written), else as above.
int build_catalog_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                       const dataset::ClassifyRobot& classify = dataset::default_classify_robot());

// 1 when the xacro engine is not available (message on `err`), else as above.
int expand_xacro_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                      const dataset::XacroEngine& engine = dataset::default_xacro_engine());

}  // namespace vantorel::cli
