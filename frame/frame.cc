#include "frame/frame.h"

#include <exception>
#include <new>
#include <string_view>
#include <vector>

#include "frame/error_line.h"
#include "frame/process.h"
#include "install/error.h"

namespace frame {

int run(int argc, char** argv, Command command) {
  // The one catch of the program: nothing below it handles a failure.
  try {
    catch_faults();
    std::vector<std::string_view> args(argv, argv + (argc > 0 ? argc : 0));
    return command(args);
  } catch (const install::Error& error) {
    fail_with(error.message());
  } catch (const std::bad_alloc&) {
    fail_with("Out of memory");
  } catch (const std::exception& other) {
    fail_with(other.what());
  } catch (...) {
    fail_with("Unknown exception");
  }
}

}  // namespace frame
