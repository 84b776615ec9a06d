#include "stamp/arguments.h"

#include <vector>

#include "frame/error.h"

namespace stamp {

Arguments parse_arguments(install::ArgVector args) {
  Arguments parsed;
  std::vector<std::string_view> operands;
  bool options = true;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!options || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
    } else if (arg == "--") {
      options = false;
    } else if (arg == "-h" || arg == "--help") {
      parsed.help = true;
    } else if (arg.starts_with("-o") && !parsed.output) {
      if (arg.size() > 2)
        parsed.output = arg.substr(2);
      else if (++i < args.size())
        parsed.output = args[i];
      else
        throw install::Error(kUsage);
    } else {
      throw install::Error(kUsage);
    }
  }
  if (parsed.help) return parsed;
  if (operands.size() != 2) throw install::Error(kUsage);
  parsed.file = operands[0];
  parsed.tag = operands[1];
  return parsed;
}

}  // namespace stamp
