#pragma once
// What the workflow's contracts share: the refusal of a contract
// (`SchemaValidationError`, a member of the user-facing family), the plain
// error of a document whose structure cannot be read (`ContractReadError`,
// outside the family on purpose: a caller that handles refusals does not
// catch it), the two rule operations every validation is built of, and the
// name rules for values that later become directory names, C++ namespaces
// and Python literals.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vantorel/errors.h"
#include "vantorel/ros2/schema/enumerations.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::schema {

VANTOREL_DECLARE_ERROR(SchemaValidationError, "schema_validation_failed", 422);

// A contract document whose structure cannot be read: a missing required
// key, an unknown key where the keys are closed, a value of the wrong shape.
class ContractReadError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Throws SchemaValidationError(`message`) unless `cond`.
void require(bool cond, const std::string& message);

// Returns `value` when it is a member of `allowed`; else throws
// SchemaValidationError "<field>=<value> is not one of <allowed>", both in
// Python literal form (targets.distro='iron' is not one of ('humble', 'jazzy')).
const Json& require_member(const Json& value, const Enumeration& allowed, std::string_view field);
// The same for a text field, nullopt standing for the absent value.
void require_member(const std::optional<std::string>& value, const Enumeration& allowed, std::string_view field);

// A value in Python literal form: 'text' (or "it's"), None, True, 1, 2.0,
// [..], {..}.
std::string literal(const Json& value);
std::string literal(const std::optional<std::string>& value);

// Python's truth test on JSON: null, false, a zero, "", [] and {} are empty.
bool is_empty_value(const Json& value);

// One identifier: a letter, then letters, digits and "_" (ASCII).
bool is_identifier(std::string_view text);
// Identifiers joined by "/" ("top", "arm/wrist").
bool is_identifier_path(std::string_view text);

// Throws SchemaValidationError "<field>=<value> must be one identifier (a
// letter, then letters, digits or '_')" unless `value` is text and one.
void require_identifier(const Json& value, std::string_view field);
// The same for identifiers joined by "/".
void require_identifier_path(const Json& value, std::string_view field);

}  // namespace vantorel::ros2::schema
