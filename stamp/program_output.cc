#include "stamp/program_output.h"

#include "frame/process.h"
#include "stamp/files.h"

namespace stamp {

void print(std::string_view text) {
  if (!frame::write_standard_output(text)) fail(ErrorKind::write, "Cannot write file", "-");
}

}  // namespace stamp
