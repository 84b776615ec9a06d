#pragma once

#include <exception>
#include <new>
#include <string_view>

#include "frame/error.h"

namespace frame {

/// The text of memory exhaustion.
inline constexpr std::string_view kOutOfMemory = "Out of memory";

/// What a front end makes of a failure: its kind and its message text.
struct Failure {
  frame::ErrorKind kind;
  std::string_view message;
};

/// The failure being handled, for the frames' one catch: call it only
/// inside a catch block. A raised Error gives its own kind and text, memory
/// exhaustion out_of_memory and "Out of memory", another standard exception
/// its what() and anything else "Unknown exception", both taken as refused.
/// The text lives as long as the failure is being handled.
inline Failure current_failure() {
  using frame::ErrorKind;
  try {
    throw;
  } catch (const frame::Error& error) {
    return {error.kind(), error.message()};
  } catch (const std::bad_alloc&) {
    return {ErrorKind::out_of_memory, kOutOfMemory};
  } catch (const std::exception& other) {
    return {ErrorKind::refused, other.what()};
  } catch (...) {
    return {ErrorKind::refused, "Unknown exception"};
  }
}

}  // namespace frame
