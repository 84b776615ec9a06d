// The program itself, with operator new failing at one allocation of the
// run: PRODTAG_FAILING_ALLOCATION=N alloc_probe INPUT TAG makes allocation N
// (0 = the first after start-up) throw std::bad_alloc.

#include <cstdlib>
#include <new>

#include "frame/frame.h"
#include "install/install.h"

namespace {

long countdown = -1;  // allocations left before the failing one; -1: none fails

void* allocate(std::size_t size) {
  if (countdown >= 0 && countdown-- == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  if (const char* n = std::getenv("PRODTAG_FAILING_ALLOCATION")) countdown = std::atol(n);
  return frame::run(argc, argv, install::run);
}
