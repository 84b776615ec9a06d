#include "stamp/program_output.h"

#include <string>

#include "frame/process.h"
#include "stamp/files.h"

namespace stamp {

void print(std::string_view text) {
  std::string lines;
  for (const char c : text) c == '\n' ? lines.append(frame::kLineEnd) : lines.append(1, c);
  if (!frame::write_standard_output(lines)) fail(ErrorKind::write, "Cannot write file", "-");
}

}  // namespace stamp
