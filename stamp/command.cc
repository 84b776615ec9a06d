#include "stamp/command.h"

#include <string>

#include "frame/error.h"
#include "frame/process.h"
#include "frame/utf8.h"
#include "stamp/arguments.h"
#include "stamp/files.h"
#include "stamp/plan.h"
#include "stamp/refusal.h"
#include "stamp/stamped_file.h"
#include "stamp/tag_text.h"

namespace stamp {
namespace {

// What -h prints below the usage line.
constexpr std::string_view kHelp =
    "Stamps TAG, which begins with PROD, at the end of FILE so that prodtag reads it\n"
    "back exactly; inside the Authenticode signature of a signed PE file, which\n"
    "stays valid. FILE is replaced, or the stamped copy goes to OUTPUT (- for\n"
    "standard output). Stamping again replaces the earlier stamp.\n";

Destination destination_of(const Arguments& args) {
  if (!args.output) return Destination::replace;
  return *args.output == "-" ? Destination::standard_output : Destination::file;
}

}  // namespace

int run(install::ArgVector args) {
  const Arguments parsed = parse_arguments(args);
  if (parsed.help) {
    write_standard_output(std::string(kUsage).append("\n").append(kHelp));
    return 0;
  }
  escaped_tag(parsed.tag);  // refuses a bad tag before anything else
  install::utf8::check(parsed.file);
  if (parsed.output) install::utf8::check(*parsed.output);

  // Everything that can refuse the file comes before the destination is
  // opened, so that a refused file leaves nothing behind.
  auto source = open_source(parsed.file);
  const Plan plan = plan_stamp(*source, prepare_stamp(*source, parsed.file), parsed.tag);

  const Destination destination = destination_of(parsed);
  auto sink =
      open_destination(destination, destination == Destination::replace ? parsed.file : *parsed.output, *source);
  write_stamped(*source, plan, *sink);
  if (source->was_written()) throw install::Error(quoted(parsed.file) + " was written while it was being stamped");
  source.reset();
  sink->commit();

  if (plan.tag_was_displaced)
    frame::write_standard_error("Warning: the earlier tag in " + quoted(parsed.file) +
                                " was no longer at the end of its signature (signed again after stamping?); it is "
                                "now. Stamp after the last signing step.\n");
  return 0;
}

}  // namespace stamp
