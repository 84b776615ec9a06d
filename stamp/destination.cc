#include "stamp/destination.h"

namespace stamp {
namespace {

using Kind = NameFacts::Kind;

Route to_output(std::string_view name, const NameFacts& facts) {
  if (facts.kind == Kind::missing) return Route::new_file;
  if (facts.is_source) return Route::replace_source;
  switch (facts.kind) {
    case Kind::regular: return Route::replace_file;
    case Kind::other: return Route::stream;
    default: fail(ErrorKind::write, "Cannot create file", name);
  }
}

}  // namespace

Route choose_route(Destination destination, std::string_view name, const NameFacts& facts) {
  // Written into itself, the file would be cut short or grow as it is read.
  if (destination == Destination::standard_output) {
    if (facts.is_source) fail(ErrorKind::write, "Cannot write file", "-");
    return Route::standard_output;
  }
  if (facts.kind == Kind::unknown) fail(ErrorKind::write, "Cannot create file", name);
  if (destination == Destination::file) return to_output(name, facts);
  if (!facts.is_source) fail(ErrorKind::write, "Cannot replace file", name);
  if (facts.kind == Kind::directory) fail(ErrorKind::write, "Cannot create file", name);
  return Route::replace_source;
}

std::unique_ptr<Sink> open_destination(Destination destination, std::string_view name, DestinationFiles& files) {
  const Route route = choose_route(destination, name, files.look(destination, name));
  return files.open(route, name);
}

std::unique_ptr<Sink> open_destination(Destination destination, std::string_view name, Source& source) {
  return open_destination(destination, name, *system_destinations(source, name));
}

}  // namespace stamp
