/*
 * Builds the store's errors and answers questions about them. Each factory fixes a kind and a
 * message, and those that take a cause move it behind a shared pointer to const, so copies of an
 * error share one unchanging chain. The yes-or-no tests walk that chain through Find, so a wrapped
 * error still answers to the kind of its cause. ClassifyConstraint goes by message text instead
 * and reads only the outermost error.
 */
#include "store/error.hpp"

#include <array>

#include <fmt/format.h>

namespace vistrelle::store {

Error::Error(ErrorKind kind, std::string message, std::shared_ptr<const Error> cause)
    : kind_(kind), message_(std::move(message)), cause_(std::move(cause)) {}

Error Error::Plain(std::string message) {
  return Error(ErrorKind::Plain, std::move(message));
}

Error Error::Wrap(std::string_view prefix, Error cause) {
  // Built before the cause is moved from. Prefix "a" and cause "b" give "a: b", so nested wraps
  // read from the outside in.
  std::string message = fmt::format("{}: {}", prefix, cause.Message());
  // The wrapper's own kind is Plain and its SQLite code 0; those of the cause stay reachable
  // through Cause().
  return Error(ErrorKind::Plain, std::move(message),
               std::make_shared<const Error>(std::move(cause)));
}

Error& Error::WithName(std::string name) {
  name_ = std::move(name);
  return *this;
}

Error& Error::WithSqliteCode(int code) {
  sqliteCode_ = code;
  return *this;
}

Error NotFoundError(std::string label) {
  return Error(ErrorKind::NotFound, fmt::format("store: {} not found", label)).WithName(label);
}

Error NotSingularError(std::string label) {
  return Error(ErrorKind::NotSingular, fmt::format("store: {} not singular", label))
      .WithName(label);
}

Error NotLoadedError(std::string edge) {
  return Error(ErrorKind::NotLoaded, fmt::format("store: {} edge was not loaded", edge))
      .WithName(edge);
}

Error ValidationError(std::string name, Error cause) {
  std::string message = cause.Message();
  return Error(ErrorKind::Validation, std::move(message),
               std::make_shared<const Error>(std::move(cause)))
      .WithName(std::move(name));
}

Error ConstraintError(std::string message, Error cause) {
  return Error(ErrorKind::Constraint, fmt::format("store: constraint failed: {}", message),
               std::make_shared<const Error>(std::move(cause)));
}

const Error* Find(const Error& err, ErrorKind kind) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Kind() == kind) return e;
  }
  return nullptr;
}

bool IsNotFound(const Error& err) {
  return Find(err, ErrorKind::NotFound) != nullptr;
}
bool IsNotSingular(const Error& err) {
  return Find(err, ErrorKind::NotSingular) != nullptr;
}
bool IsNotLoaded(const Error& err) {
  return Find(err, ErrorKind::NotLoaded) != nullptr;
}
bool IsValidationError(const Error& err) {
  return Find(err, ErrorKind::Validation) != nullptr;
}
bool IsConstraintError(const Error& err) {
  return Find(err, ErrorKind::Constraint) != nullptr;
}

Error ClassifyConstraint(Error err) {
  // Keeps a second pass from adding the "constraint failed" prefix twice.
  if (err.Kind() == ErrorKind::Constraint) return err;
  // The texts SQLite (and the other dialects the store once spoke) use for unique and
  // foreign-key violations, and the store's own message for an edge owned elsewhere.
  static constexpr std::array<std::string_view, 8> kMarks = {"UNIQUE constraint failed",
                                                             "FOREIGN KEY constraint failed",
                                                             "Error 1062",
                                                             "violates unique constraint",
                                                             "Error 1451",
                                                             "Error 1452",
                                                             "violates foreign key constraint",
                                                             "is already connected to a different"};
  for (std::string_view mark : kMarks) {
    // A substring match, so a violation that Wrap has prefixed is still recognised from the outer
    // message.
    if (err.Message().find(mark) != std::string::npos) {
      // Copied out first, because the next statement moves the error itself into the cause.
      std::string message = err.Message();
      return ConstraintError(std::move(message), std::move(err));
    }
  }
  return err;
}

// The base class is initialised before error_, so the message is read before err is moved from.
Exception::Exception(Error err) : std::runtime_error(err.Message()), error_(std::move(err)) {}

}  // namespace vistrelle::store
