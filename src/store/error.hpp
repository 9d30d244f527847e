#pragma once

// Errors of the entity store. Ordinary failures are values (`Result<T>`); only the "X" variants of
// the builders throw, with an `Exception` carrying the same `Error`. An error keeps its kind and
// the chain of its causes, so a caller can ask "is there a not-found anywhere in here?".

#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vistrelle::store {

enum class ErrorKind {
  Plain,        // any other failure, with its message
  NotFound,     // "store: <label> not found"
  NotSingular,  // "store: <label> not singular"
  NotLoaded,    // "store: <edge> edge was not loaded"
  Validation,   // the cause's message; Name() is the field concerned
  Constraint,   // "store: constraint failed: <message>"
  Database,     // a failure reported by SQLite; SqliteCode() holds its extended result code
};

class Error {
 public:
  Error(ErrorKind kind, std::string message, std::shared_ptr<const Error> cause = nullptr);

  // A plain error with its own message.
  static Error Plain(std::string message);
  // A plain error "<prefix>: <cause's message>" that keeps the cause attached (the "%w" verb).
  static Error Wrap(std::string_view prefix, Error cause);

  ErrorKind Kind() const { return kind_; }
  const std::string& Message() const { return message_; }
  const Error* Cause() const { return cause_.get(); }

  // The label of NotFound / NotSingular, the edge of NotLoaded, the field Name of Validation.
  const std::string& Name() const { return name_; }
  // SQLite's extended result code for database failures, otherwise 0.
  int SqliteCode() const { return sqliteCode_; }

  Error& WithName(std::string name);
  Error& WithSqliteCode(int code);

 private:
  ErrorKind kind_;
  std::string message_;
  std::string name_;
  int sqliteCode_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// The kinds a caller may test for.
Error NotFoundError(std::string label);
Error NotSingularError(std::string label);
Error NotLoadedError(std::string edge);
Error ValidationError(std::string name, Error cause);
Error ConstraintError(std::string message, Error cause);

// The first error of `kind` in the chain that starts at `err`, or nullptr.
const Error* Find(const Error& err, ErrorKind kind);

bool IsNotFound(const Error& err);
bool IsNotSingular(const Error& err);
bool IsNotLoaded(const Error& err);
bool IsValidationError(const Error& err);
bool IsConstraintError(const Error& err);

// A unique or foreign-key violation (by SQLite's message, or an edge already owned elsewhere)
// becomes a ConstraintError wrapping it; anything else is returned unchanged.
Error ClassifyConstraint(Error err);

// Thrown by the "X" variants of the builders.
class Exception : public std::runtime_error {
 public:
  explicit Exception(Error err);
  const Error& error() const { return error_; }

 private:
  Error error_;
};

// Returns the value or throws Exception.
template <class T>
T ValueOrThrow(Result<T>&& result) {
  if (!result) throw Exception(std::move(result).error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace vistrelle::store
