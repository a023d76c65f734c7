// Editing one start tag of a well-formed XML part as text, so that everything else in the tag
// (prefixes, quoting, attribute order) stays as the producer wrote it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sheetrun::engine {

// The raw value of the attribute with that qualified name ("r:id", "spans"), or nullopt.
std::optional<std::string> RawAttribute(std::string_view tag, std::string_view qname);
// The qualified name of the first attribute whose local part is localName and that has a
// prefix ("r:id" for "id"), or nullopt.
std::optional<std::string> PrefixedAttribute(std::string_view tag, std::string_view localName);
// The tag with the attribute set to value (escaped here), added at the end when missing.
std::string SetAttribute(std::string_view tag, std::string_view qname, std::string_view value);
std::string RemoveAttribute(std::string_view tag, std::string_view qname);
// An empty-element tag ("<row r=\"2\"/>") made a start tag ("<row r=\"2\">").
std::string OpenTag(std::string_view tag);

} // namespace sheetrun::engine
