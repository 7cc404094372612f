#pragma once
// Checks on results that should have failed: a result that succeeded fails the test where it is
// checked, instead of ending the whole test program (reading the error of a success is undefined).
#include <gtest/gtest.h>

#include <expected>

namespace lq {

// The error of `result`, or a default error (and a failure of the running test) when it succeeded.
template <class T, class E>
E error_of(const std::expected<T, E>& result) {
  if (result.has_value()) {
    ADD_FAILURE() << "the call succeeded where it should have failed";
    return E{};
  }
  return result.error();
}

}  // namespace lq
