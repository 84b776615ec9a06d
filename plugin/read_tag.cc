#include "plugin/read_tag.h"

#include "install/install.h"

namespace plugin {
namespace {

// Any well-formed name will do: the file in memory has no name.
constexpr std::string_view kTagFileName = "tag line";

}  // namespace

std::optional<std::string> read_tag(std::string_view file, TagInMemory& files) {
  const std::string_view args[] = {"ProdTag", file, kTagFileName};
  install::run(args, files);
  std::optional<std::string> line = files.created();
  // The command writes a whole tag line or raises: the line ends in CR LF.
  if (line) line->resize(line->size() - 2);
  return line;
}

}  // namespace plugin
