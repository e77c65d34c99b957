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

}  // namespace vantorel::errors
