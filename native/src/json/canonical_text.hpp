#pragma once

// The compact text of a JSON value as dump_compact(parse_json(text)) writes it (members of every
// object in byte order of their names, the last of repeated names kept, strings and numbers
// re-written), produced in one pass without building the tree. For relaying answers whose
// values pass through unchanged.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quon::json {

// For a text holding one object: its members' names and their values' canonical texts, in
// byte order of the names. nullopt when the text is not a well-formed object or not well-formed
// UTF-8: the tree then says why, or writes what it makes of the bytes, so both ways give the
// same answer for every text.
using CanonicalMembers = std::vector<std::pair<std::string, std::string>>;
std::optional<CanonicalMembers> canonical_members(std::string_view text);

}  // namespace quon::json
