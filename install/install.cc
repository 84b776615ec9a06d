#include "install/install.h"

#include "install/file_stream.h"
#include "tag/marker.h"
#include "tag/tag_line.h"

namespace install {

int run(frame::ArgVector args, FileSystem& files) {
  if (args.size() < 3) return 0;

  FileStream input(files, args[1], OpenMode::read);
  input.seek(-static_cast<std::int64_t>(tag::kWindowSize), SeekOrigin::end);
  tag::TagWindow window;
  window.fill('\xFF');
  input.read_exact(window.data(), window.size());

  if (const auto text = tag::tag_text(window)) {
    // The input stays open meanwhile, so that the tag file cannot be the input.
    // The line goes to the file as it is rendered: what came before a
    // failing directive stays written.
    FileStream tag_file(files, args[2], OpenMode::create);
    tag::write_formatted_line(tag_file, *text);
    tag_file.close();
  }
  input.close();
  return 0;
}

}  // namespace install
