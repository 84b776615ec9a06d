#pragma once

// Where the stamped bytes go, decided once for every platform from what the
// platform sees at the destination's name:
//
//   asked for        the name leads to        route
//   FILE itself      FILE                     replace_source
//                    anything else            "Cannot replace file 'FILE'"
//   OUTPUT           nothing                  new_file
//                    FILE                     replace_source
//                    another regular file     replace_file
//                    a directory              "Cannot create file 'OUTPUT'"
//                    a FIFO, a device         stream
//   - (standard      FILE                     "Cannot write file '-'"
//     output)        anything else            standard_output
//
// A name the system cannot look at is refused: "Cannot create file 'NAME'".

#include <memory>
#include <string>
#include <string_view>

#include "stamp/files.h"

namespace stamp {

enum class Destination {
  replace,          // the source's own name, replaced at commit by a file written beside it
  file,             // another file, also replaced at commit when it is a regular one
  standard_output,  // written as it goes
};

/// Opens the destination for `source`, which open_source gave. Raises "Cannot
/// create file 'NAME'", or "Cannot write file 'NAME'" for a destination that
/// is the source itself seen another way (standard output).
std::unique_ptr<Sink> open_destination(Destination destination, std::string_view name, Source& source);

/// What the platform sees at a destination's name (for standard output, at
/// the file it is).
struct NameFacts {
  enum class Kind { unknown, missing, regular, directory, other };
  Kind kind = Kind::unknown;
  bool is_source = false;  // the name leads to the file being stamped
};

enum class Route {
  replace_source,   // FILE replaced, as the file that was read
  replace_file,     // another regular file replaced
  new_file,         // a new file, with FILE's mode as a copy would have it
  stream,           // a FIFO or a device, written as it goes
  standard_output,  // written as it goes
};

/// The route for `destination` at `name`. Raises the refusals of the table
/// above.
Route choose_route(Destination destination, std::string_view name, const NameFacts& facts);

/// A platform's part of opening a destination: looking, then opening the
/// route chosen, for the source it was made for.
class DestinationFiles {
 public:
  virtual ~DestinationFiles() = default;

  /// What is at `name` (ignored for standard output).
  virtual NameFacts look(Destination destination, std::string_view name) = 0;

  /// The file that `name`, the name last looked at, is written to where
  /// another name may be written there too (a symbolic link, followed on
  /// Linux); empty where a name is replaced as it is.
  virtual std::string identity(std::string_view /*name*/) const { return {}; }

  /// The sink of `route` at `name`, the name last looked at. Raises
  /// "Cannot create file 'NAME'".
  virtual std::unique_ptr<Sink> open(Route route, std::string_view name) = 0;
};

/// Looks at `name`, chooses the route and opens it.
std::unique_ptr<Sink> open_destination(Destination destination, std::string_view name, DestinationFiles& files);

/// The platform's destinations for `source`, which open_source gave. Raises
/// "Cannot create file 'NAME'" for any other source.
std::unique_ptr<DestinationFiles> system_destinations(Source& source, std::string_view name);

}  // namespace stamp
