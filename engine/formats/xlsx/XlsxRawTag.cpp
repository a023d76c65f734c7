#include "engine/formats/xlsx/XlsxRawTag.h"

#include <vector>

#include "engine/formats/xml/XmlReader.h"

namespace sheetrun::engine {

namespace {

bool Space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct tRawAttribute {
    std::size_t Begin; // the space before the name
    std::size_t End;   // after the closing quote
    std::string_view Name;
    std::string_view Value;
};

// The attributes of a tag that a parser has accepted, and where the tag's closing "/>" or ">"
// begins.
std::vector<tRawAttribute> Attributes(std::string_view tag, std::size_t& close) {
    std::vector<tRawAttribute> list;
    std::size_t i = 1;
    while (i < tag.size() && !Space(tag[i]) && tag[i] != '/' && tag[i] != '>') {
        ++i;
    }
    for (;;) {
        const std::size_t begin = i;
        while (i < tag.size() && Space(tag[i])) {
            ++i;
        }
        if (i >= tag.size() || tag[i] == '/' || tag[i] == '>') {
            close = begin;
            return list;
        }
        const std::size_t nameStart = i;
        while (i < tag.size() && !Space(tag[i]) && tag[i] != '=') {
            ++i;
        }
        const std::string_view name = tag.substr(nameStart, i - nameStart);
        while (i < tag.size() && (Space(tag[i]) || tag[i] == '=')) {
            ++i;
        }
        if (i >= tag.size()) {
            close = begin;
            return list;
        }
        const char quote = tag[i++];
        const std::size_t valueStart = i;
        while (i < tag.size() && tag[i] != quote) {
            ++i;
        }
        list.push_back({begin, i + 1, name, tag.substr(valueStart, i - valueStart)});
        ++i;
    }
}

} // namespace

std::optional<std::string> RawAttribute(std::string_view tag, std::string_view qname) {
    std::size_t close = 0;
    for (const auto& a : Attributes(tag, close)) {
        if (a.Name == qname) {
            return std::string(a.Value);
        }
    }
    return std::nullopt;
}

std::optional<std::string> PrefixedAttribute(std::string_view tag, std::string_view localName) {
    std::size_t close = 0;
    for (const auto& a : Attributes(tag, close)) {
        const auto colon = a.Name.find(':');
        if (colon != std::string_view::npos && a.Name.substr(colon + 1) == localName &&
            a.Name.substr(0, colon) != "xmlns") {
            return std::string(a.Name);
        }
    }
    return std::nullopt;
}

std::string SetAttribute(std::string_view tag, std::string_view qname, std::string_view value) {
    std::size_t close = 0;
    std::string escaped;
    AppendXmlEscaped(escaped, value);
    for (const auto& a : Attributes(tag, close)) {
        if (a.Name == qname) {
            std::string out(tag.substr(0, a.Begin));
            out += ' ';
            out += qname;
            out += "=\"" + escaped + "\"";
            out += tag.substr(a.End);
            return out;
        }
    }
    std::string out(tag.substr(0, close));
    out += ' ';
    out += qname;
    out += "=\"" + escaped + "\"";
    out += tag.substr(close);
    return out;
}

std::string RemoveAttribute(std::string_view tag, std::string_view qname) {
    std::size_t close = 0;
    for (const auto& a : Attributes(tag, close)) {
        if (a.Name == qname) {
            return std::string(tag.substr(0, a.Begin)) + std::string(tag.substr(a.End));
        }
    }
    return std::string(tag);
}

std::string OpenTag(std::string_view tag) {
    if (tag.size() >= 2 && tag.substr(tag.size() - 2) == "/>") {
        return std::string(tag.substr(0, tag.size() - 2)) + ">";
    }
    return std::string(tag);
}

} // namespace sheetrun::engine
