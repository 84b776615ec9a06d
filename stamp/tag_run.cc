#include "stamp/tag_run.h"

#include <map>
#include <string>
#include <vector>

#include "frame/error.h"
#include "frame/process.h"
#include "frame/utf8.h"
#include "stamp/destination.h"
#include "stamp/files.h"
#include "stamp/open_source.h"
#include "stamp/output_name.h"
#include "stamp/plan.h"
#include "stamp/plan_output.h"
#include "stamp/refusal.h"
#include "stamp/tag_list.h"

namespace stamp {
namespace {

// A list is a few kilobytes; this keeps a wrong file from being read whole.
constexpr std::uint64_t kLargestList = 1024 * 1024;

std::vector<ListedTag> read_list(Source& source, std::string_view list) {
  if (source.size() > kLargestList)
    throw frame::Error(frame::ErrorKind::refused, quoted(list) + " is larger than 1 MiB: not a tag list");
  return read_tag_list(read_string(source, 0, static_cast<std::size_t>(source.size())), list);
}

// Whether `name` leads to `file`, which open_source gave, by any name.
bool leads_to(Source& file, std::string_view name) {
  return system_destinations(file, name)->look(Destination::file, name).is_source;
}

// The line's output, looked at and its plan made: where it would go is
// where -o would write it, and neither FILE nor LIST (a line that named
// LIST would replace it with an installer) nor an earlier line's output
// (which the later would overwrite). The plan is made again when the
// output is written (the same file and tag give the same plan), so that a
// long list of large signatures is not held in memory.
std::string checked_output(Source& source, Source& list, const PreparedFile& file, std::string_view pattern,
                           const ListedTag& entry, std::map<std::string, std::size_t>& written) {
  std::string name = output_name(pattern, entry.name);
  if (leads_to(list, name)) throw frame::Error(frame::ErrorKind::refused, quoted(name) + " is LIST itself");
  const auto files = system_destinations(source, name);
  const NameFacts facts = files->look(Destination::file, name);
  if (facts.is_source) throw frame::Error(frame::ErrorKind::refused, quoted(name) + " is FILE itself");
  if (const std::string identity = files->identity(name); !identity.empty()) {
    const auto [earlier, added] = written.emplace(identity, entry.line);
    if (!added)
      throw frame::Error(frame::ErrorKind::refused,
                         quoted(name) + " leads to the output of line " + std::to_string(earlier->second));
  }
  choose_route(Destination::file, name, facts);
  plan_stamp(source, file, entry.tag);
  return name;
}

}  // namespace

void stamp_tag_list(std::string_view list, std::string_view pattern, std::string_view file) {
  frame::utf8::check(list);
  frame::utf8::check(pattern);
  frame::utf8::check(file);
  if (pattern.find("{name}") == std::string_view::npos)
    throw frame::Error(frame::ErrorKind::usage, "the output pattern " + quoted(pattern) + " holds no {name}");
  auto list_source = open_source(list);
  const std::vector<ListedTag> entries = read_list(*list_source, list);

  auto source = open_source(file);
  const PreparedFile prepared = prepare_stamp(*source, file);
  std::vector<std::string> outputs;
  std::map<std::string, std::size_t> written;  // the files that outputs lead to, and their lines
  for (const ListedTag& entry : entries) {
    // The one place where a line's failure learns which line it was.
    try {
      outputs.push_back(checked_output(*source, *list_source, prepared, pattern, entry, written));
    } catch (const frame::Error& error) {
      throw frame::Error(error.kind(), line_prefix(list, entry) + std::string(error.message()));
    }
  }
  bool displaced = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Plan plan = plan_stamp(*source, prepared, entries[i].tag);
    write_plan(*source, file, plan, 0, plan.size() - 1, Destination::file, outputs[i])->commit();
    displaced = plan.tag_was_displaced;
  }

  if (displaced)
    frame::write_standard_error("Warning: the earlier tag in " + quoted(file) +
                                " was no longer at the end of its signature (signed again after stamping?); "
                                "the outputs have it at the end. Stamp after the last signing step.\n");
}

}  // namespace stamp
