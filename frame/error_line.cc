#include "frame/error_line.h"

#include "frame/process.h"

namespace frame {

void write_error_line(std::string_view message) {
  // The message ends at a zero byte, as a C string would.
  message = message.substr(0, message.find('\0'));
  // In one write, so that runs sharing one standard error keep their lines whole.
  write_standard_error({"Error: ", message, "\n"});
}

void fail_with(std::string_view message) {
  write_error_line(message);
  exit_process(1);
}

}  // namespace frame
