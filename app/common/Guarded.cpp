/*
 * Turns an exception that escapes the program's steps into a message handed to a callback.
 */
#include "app/common/Guarded.h"

std::string MessageOf(std::exception_ptr error) {
  try {
    // Rethrowing lets the catch clauses sort by type; error must not be null.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

int RunGuarded(const std::function<void()>& steps,
               const std::function<void(const std::string& message)>& showException) {
  try {
    steps();
  } catch (...) {
    showException(MessageOf(std::current_exception()));
  }
  return 0;
}
