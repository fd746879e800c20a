#pragma once

#include <string>
#include <string_view>

#include "core/strict_json.hpp"

namespace torvane::json {

// Every "+" replaced by the six characters "\u002B"; all other bytes copied unchanged.
std::string escape_plus_for_canonical_json(std::string_view bytes);

// The canonical text of a value whose objects hold their keys in the record's declared order:
// compact, integers in plain decimal, texts escaped only where JSON requires it ("\"", "\\", "\b",
// "\t", "\n", "\f", "\r", other control characters as "\u00" with lowercase hex; "/" and non-ASCII
// written as themselves), and then every "+" written as "\u002B". Signed documents are compared with
// this text byte for byte, so any other spelling of the same record is refused. Floating-point
// values have no canonical form; they are written as the JSON library writes them, which never
// matches a document that was read as integers.
std::string write_canonical_json(const Value& value);

// Appends one text as `write_canonical_json` writes it (quoted, escaped, "+" as "\u002B"), for
// writers that emit a record's canonical text without building its value first.
void append_canonical_text(std::string& out, std::string_view text);

}  // namespace torvane::json
