#pragma once

#include <exception>
#include <new>
#include <string_view>

#include "frame/error.h"

namespace frame {

/// The message of the failure being handled, for the frames' one catch:
/// call it only inside a catch block. A raised Error gives its own text,
/// memory exhaustion "Out of memory", another standard exception its what(),
/// anything else "Unknown exception". The text lives as long as the failure
/// is being handled.
inline std::string_view failure_message() {
  try {
    throw;
  } catch (const frame::Error& error) {
    return error.message();
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "Unknown exception";
  }
}

}  // namespace frame
