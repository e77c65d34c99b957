#pragma once
// Whether a written robot is a success, as every front end says it: the
// command line's "[FAIL]" headlines and its status 1, and the service's
// record of an edit, read the same verdict.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::pipeline {

// Whether a check of the written files that ran failed (the round trip with
// its motion check).
bool verification_failed(const models::ConversionResult& result);

// The "[ERROR] " lines of the result's validation: faults of the written
// description itself (a link with two parents, limits the wrong way round,
// a mimic of a fixed joint), which a simulator refuses or reads wrong.
std::vector<std::string> description_errors(const models::ConversionResult& result);

// An output the run was asked for that its export failed to write: what it
// is as the written list names it ("mjcf", "drake") and why, the failure
// its export left among the warnings ("[WARNING] MJCF export failed: <why>"),
// which a run that did not ask for the output never holds.
struct UnwrittenOutput {
  std::string what;
  std::string why;
};

// Those outputs, in the order the finish writes them.
std::vector<UnwrittenOutput> unwritten_outputs(const std::vector<std::string>& validation_warnings);

// Why a command that wrote `result` did not succeed, as its headline says
// it in brackets: "invalid description" when its validation holds an
// "[ERROR] " line, else "verification failed" when its round trip failed,
// else "<what> not written" ("mjcf and drake not written") when an output
// asked for was not written (unwritten_outputs); nullopt for a success.
std::optional<std::string_view> result_failure(const models::ConversionResult& result);

// The same verdict from the two records it reads, the validation's lines and
// the round trip's report, wherever they are kept (a stored job summary
// holds both as the result had them).
std::optional<std::string_view> result_failure(const std::vector<std::string>& validation_warnings,
                                               const std::optional<Json>& roundtrip);

}  // namespace vantorel::pipeline
