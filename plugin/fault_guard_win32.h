#pragma once

#include <cstdint>
#include <optional>

namespace plugin {

/// Runs `body(context)` with a handler for processor faults linked into the
/// calling thread's own chain of exception handlers, for this call only.
/// Returns nothing when the body returned, or the code of the structured
/// exception (a processor fault, say) that arose inside it and that nothing
/// inside handled. The body was then abandoned where it stood: its
/// destructors did not run. The body must not let a C++ exception out.
std::optional<std::uint32_t> run_guarded(void (*body)(void*), void* context);

/// The same for a callable object.
template <class Body>
std::optional<std::uint32_t> run_guarded(Body& body) {
  return run_guarded([](void* context) { (*static_cast<Body*>(context))(); }, &body);
}

}  // namespace plugin
