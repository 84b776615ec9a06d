#include "stamp/plan_output.h"

#include "frame/error.h"
#include "stamp/refusal.h"
#include "stamp/stamped_file.h"

namespace stamp {

std::unique_ptr<Sink> write_plan(Source& source, std::string_view file, const Plan& plan, std::uint64_t first,
                                 std::uint64_t last, Destination destination, std::string_view name) {
  auto sink = open_destination(destination, name, source);
  write_stamped_range(source, plan, first, last, *sink);
  if (source.was_written()) throw written_while_stamped(file);
  return sink;
}

}  // namespace stamp
