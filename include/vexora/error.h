/// @file
/// vexora::Error, the one exception type of the library.
#ifndef VEXORA_ERROR_H_
#define VEXORA_ERROR_H_

#include <stdexcept>
#include <string>

#include "vexora/export.h"

/// The settings store and shared toolkit of the Vexora file-search service.
namespace vexora {

/// The library's exception: a code from ErrorCode and a reason text.
///
/// Every failure of the library's own is thrown as an Error by value,
/// carrying a numeric code and a short reason. what() returns the reason
/// alone; the composed message "Vexora error, code=N, reason=[...]" is kept
/// in the std::runtime_error base and can be read with message().
///
/// Thread-safety: an Error is immutable once built; any number of threads
/// may read the same object at once.
class VEXORA_EXPORT Error : public std::runtime_error {
 public:
  /// The codes the library throws. The package's programs may define their
  /// own values beside these; the library uses only the three below.
  enum ErrorCode : int {
    /// A JSON value is not what its reader requires: not an object, a
    /// required member missing, or a required member of another type.
    JSON_VALUE_ERROR = 120,
    /// The settings file exists but does not read as a JSON object.
    LOAD_SETTINGS_ERROR = 1200,
    /// Writing the settings document to its file failed.
    SAVE_SETTINGS_ERROR = 1201,
  };

  /// An Error without a reason: message() is "Vexora error, code=N" and
  /// what() is the empty string.
  /// \param code the code
  // cppcheck-suppress noExplicitConstructor ; callers may write Error e = Error::JSON_VALUE_ERROR;
  Error(ErrorCode code);  // NOLINT(google-explicit-constructor): implicit by design

  /// An Error with a reason: message() is
  /// "Vexora error, code=N, reason=[REASON]" (no reason part when REASON is
  /// empty) and what() is REASON itself.
  /// \param code the code
  /// \param reason why, in words
  Error(ErrorCode code, const std::string& reason);

  ~Error() override = default;

  /// Copies the code and the reason.
  Error(const Error&) = default;
  /// Replaces the code and the reason with those of another Error.
  /// \return this error
  Error& operator=(const Error&) = default;

  /// The reason given to the constructor; empty when there was none.
  /// Never throws; the text lives as long as the object.
  /// \return the reason
  const char* what() const noexcept override { return reason_.c_str(); }

  /// The code given to the constructor.
  /// \return the code
  ErrorCode code() const noexcept { return code_; }

  /// The composed message, "Vexora error, code=N" followed by
  /// ", reason=[REASON]" when the reason is not empty.
  /// \return the composed message, which lives as long as the object
  const char* message() const noexcept { return std::runtime_error::what(); }

 private:
  ErrorCode code_;
  std::string reason_;
};

}  // namespace vexora

#endif  // VEXORA_ERROR_H_
