#pragma once
// The user-facing error family: expected failures the user can act on. Each
// member has a stable machine code and the HTTP status a web layer answers
// with; the exception text is exactly the message. Unexpected failures are
// never wrapped into the family.

#include <stdexcept>
#include <string>

#include "vantorel/util/json.h"

namespace vantorel::errors {

class VantorelError : public std::runtime_error {
 public:
  static constexpr const char* kCode = "error";
  static constexpr int kHttpStatus = 400;

  explicit VantorelError(std::string message) : std::runtime_error(message), message_(std::move(message)) {}

  // The most-derived class's code and status, also through a base reference.
  virtual const char* code() const noexcept { return kCode; }
  virtual int http_status() const noexcept { return kHttpStatus; }
  const std::string& message() const noexcept { return message_; }

  // {"error": code, "message": message}, in that order; a fresh value per call.
  Json to_dict() const;

 private:
  std::string message_;
};

// Declares a direct member of the family with its own code and status.
#define VANTOREL_DECLARE_ERROR(Name, CodeText, Status)                              \
  class Name : public ::vantorel::errors::VantorelError {                          \
   public:                                                                          \
    static constexpr const char* kCode = CodeText;                                  \
    static constexpr int kHttpStatus = Status;                                      \
    using VantorelError::VantorelError;                                             \
    const char* code() const noexcept override { return kCode; }                    \
    int http_status() const noexcept override { return kHttpStatus; }               \
  }

VANTOREL_DECLARE_ERROR(UnsupportedInputError, "unsupported_input", 415);
VANTOREL_DECLARE_ERROR(EmptyInputError, "empty_input", 422);
VANTOREL_DECLARE_ERROR(InputTooLargeError, "input_too_large", 413);
VANTOREL_DECLARE_ERROR(IngestFailedError, "ingest_failed", 422);
// The input path names nothing (a dangling link included).
VANTOREL_DECLARE_ERROR(InputNotFoundError, "input_not_found", 404);
// A failure after the input was read: the message names the input file, the
// step and, where one is to blame, the part.
VANTOREL_DECLARE_ERROR(ConversionFailedError, "conversion_failed", 422);
// Something the options ask for is not part of this build.
VANTOREL_DECLARE_ERROR(NotAvailableError, "not_available", 501);
// The output cannot be written as asked: a name too long for the file
// system, a symbolic link where an output goes, an unwritable folder.
VANTOREL_DECLARE_ERROR(OutputRefusedError, "output_refused", 409);
// An outside service needs credentials this process was not given (the
// Onshape keys, say).
VANTOREL_DECLARE_ERROR(CredentialsMissingError, "credentials_missing", 401);
// An existing robot description (a URDF file, a retrieved candidate, a
// template robot) that cannot be turned into a usable robot model.
VANTOREL_DECLARE_ERROR(ModelFromUrdfError, "model_from_urdf_failed", 422);

}  // namespace vantorel::errors

// The module at large (its place in the map, its rules and what it leans on):
//
// The user-facing error family (`vantorel::errors`)
//
// Convention: Errors: user-facing failures throw members of `errors::VantorelError` (code, HTTP
// status, message); readers have their own narrow error types that the pipeline turns into
// `IngestFailedError`. Bad caller input throws with the values in the message; invariants of our
// own code abort.
