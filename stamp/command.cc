#include "stamp/command.h"

#include <string>

#include "frame/error.h"
#include "frame/process.h"
#include "frame/utf8.h"
#include "stamp/arguments.h"
#include "stamp/destination.h"
#include "stamp/files.h"
#include "stamp/open_source.h"
#include "stamp/plan.h"
#include "stamp/plan_output.h"
#include "stamp/program_output.h"
#include "stamp/refusal.h"
#include "stamp/removal.h"
#include "stamp/show.h"
#include "stamp/stamped_file.h"
#include "stamp/tag_run.h"
#include "stamp/tag_text.h"

namespace stamp {
namespace {

// What -h prints below the usage lines.
constexpr std::string_view kHelp =
    "Stamps TAG, which begins with PROD, at the end of FILE so that prodtag reads it\n"
    "back exactly; inside the Authenticode signature of a signed PE file, which\n"
    "stays valid. FILE is replaced, or the stamped copy goes to OUTPUT (- for\n"
    "standard output). Stamping again replaces the earlier stamp.\n"
    "\n"
    "  --range FIRST-LAST  write only those bytes of the stamped copy (positions\n"
    "                      from 0, both included; FIRST- to its end)\n"
    "  --length            print the stamped file's size in bytes; write nothing\n"
    "  --show              print the tag FILE carries and where it sits\n"
    "  --tags LIST         stamp each tag of LIST, a UTF-8 file of lines NAME, TAB,\n"
    "                      TAG, into its own copy: PATTERN with {name} its NAME\n"
    "  --remove            take the stamp out of FILE, giving back the file before\n"
    "                      it was stamped\n"
    "  --expect            status 0 when prodtag reads exactly TAG from FILE (in a\n"
    "                      signed file, last in its signature); else status 1 and\n"
    "                      a line that says what FILE holds instead\n"
    "  --json              with --show or --expect: the answer as one JSON object\n"
    "  --version           print the version\n"
    "\n"
    "Replacing FILE, the stamped copy is written beside it first. A crash, or on\n"
    "Linux a kill where the file system cannot make a file without a name (FUSE,\n"
    "network file systems), can leave it behind as .prodtag-stamp-PID-N in FILE's\n"
    "folder, perhaps partly written and never used again: remove it once no\n"
    "prodtag-stamp runs on that folder (by now its PID may be another program's).\n";

Destination destination_of(const Arguments& args) {
  if (!args.output) return Destination::replace;
  return *args.output == "-" ? Destination::standard_output : Destination::file;
}

std::string_view destination_name(const Arguments& args) { return args.output ? *args.output : args.file; }

Contents contents_of_file(std::string_view name) {
  frame::utf8::check(name);
  auto source = open_source(name);
  return contents_of(prepare_stamp(*source, name));
}

int show(const Arguments& parsed) {
  const Contents contents = contents_of_file(parsed.file);
  print((parsed.json ? json_object(contents, parsed.file) : shown_line(contents)) + "\n");
  return 0;
}

// Status 1 with its error line when FILE does not hold TAG, as for any
// failure; the JSON answer, asked for, is printed first.
int expect(const Arguments& parsed) {
  const Contents contents = contents_of_file(parsed.file);
  const bool holds = holds_exactly(contents, parsed.tag);
  if (parsed.json) print(json_object(contents, parsed.file, parsed.tag) + "\n");
  if (!holds) throw frame::Error(frame::ErrorKind::refused, mismatch(contents, parsed.file));
  return 0;
}

int stamp(const Arguments& parsed) {
  escaped_tag(parsed.tag);  // refuses a bad tag before anything else
  frame::utf8::check(parsed.file);
  if (parsed.output) frame::utf8::check(*parsed.output);

  // Everything that can refuse the file comes before the destination is
  // opened, so that a refused file leaves nothing behind.
  auto source = open_source(parsed.file);
  const Plan plan = plan_stamp(*source, prepare_stamp(*source, parsed.file), parsed.tag);
  if (parsed.action == Action::length) {
    print(std::to_string(plan.size()) + "\n");
    return 0;
  }
  const ByteRange range = parsed.range.value_or(ByteRange{});  // none: the whole file
  const std::uint64_t first = range.first;
  const std::uint64_t last = last_in_range(plan.size(), first, range.last.value_or(plan.size()));

  auto sink = write_plan(*source, parsed.file, plan, first, last, destination_of(parsed), destination_name(parsed));
  source.reset();
  sink->commit();

  // Said of a whole stamp only: a server that sends ranges would say it for each.
  if (plan.tag_was_displaced && !parsed.range)
    frame::write_standard_error("Warning: the earlier tag in " + quoted(parsed.file) +
                                " was no longer at the end of its signature (signed again after stamping?); it is "
                                "now. Stamp after the last signing step.\n");
  return 0;
}

int remove(const Arguments& parsed) {
  frame::utf8::check(parsed.file);
  if (parsed.output) frame::utf8::check(*parsed.output);
  auto source = open_source(parsed.file);
  const Plan plan = plan_removal(*source, prepare_stamp(*source, parsed.file));
  auto sink =
      write_plan(*source, parsed.file, plan, 0, plan.size() - 1, destination_of(parsed), destination_name(parsed));
  source.reset();
  sink->commit();
  return 0;
}

int stamp_tags(const Arguments& parsed) {
  stamp_tag_list(parsed.tag_list, *parsed.output, parsed.file);
  return 0;
}

}  // namespace

int run(frame::ArgVector args) {
  const Arguments parsed = parse_arguments(args);
  switch (parsed.action) {
    case Action::help: print(std::string(kUsage).append("\n").append(kOtherForms).append(kHelp)); return 0;
    case Action::version: print("prodtag-stamp " PRODTAG_VERSION "\n"); return 0;
    case Action::show: return show(parsed);
    case Action::tags: return stamp_tags(parsed);
    case Action::remove: return remove(parsed);
    case Action::expect: return expect(parsed);
    case Action::stamp:
    case Action::length: return stamp(parsed);
  }
  return 0;
}

}  // namespace stamp
