// A streaming XML reader over expat for the parts of .xlsx and .ods packages. Documents with a
// DOCTYPE (and so any entity definition) are refused, nesting is bounded, and names reach the
// handler without their namespace prefix.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace sheetrun::engine {

// An element's attributes as expat hands them over: name, value, name, value, ..., null.
class tXmlAttributes {
public:
    explicit tXmlAttributes(const char** list) : List_(list) {}
    // The value of the attribute of that local name (any namespace), or nullptr.
    const char* Find(std::string_view localName) const;
    // The same, with the namespace it must carry (its URI, as in xmlns:...="URI").
    const char* Find(std::string_view uri, std::string_view localName) const;
    // All of them in document order: how many, and each one's name (as in Find) and value.
    std::size_t Size() const;
    std::string_view Name(std::size_t i) const { return List_[2 * i]; }
    std::string_view Value(std::size_t i) const { return List_[2 * i + 1]; }

private:
    const char** List_;
};

class tXmlHandler {
public:
    virtual ~tXmlHandler() = default;
    virtual void Start(std::string_view name, const tXmlAttributes& attributes) = 0;
    virtual void End(std::string_view name) = 0;
    // Character data, possibly in several pieces.
    virtual void Text(std::string_view) {}
};

class tXmlParser {
public:
    // what: the part's name in error messages.
    tXmlParser(tXmlHandler& handler, std::string what, std::size_t maxDepth = 256);
    ~tXmlParser();
    tXmlParser(const tXmlParser&) = delete;
    tXmlParser& operator=(const tXmlParser&) = delete;

    // Parses the next piece; last marks the end of the document. Throws tFormatError for
    // malformed XML, a DOCTYPE, nesting beyond the bound, or what the handler throws.
    void Feed(std::string_view piece, bool last);

    // Inside a handler call: where the current event's bytes start in the document, and how
    // many bytes it spans (0 for the end of an empty element).
    std::int64_t ByteIndex() const;
    int ByteCount() const;

private:
    struct tState;
    std::unique_ptr<tState> State_;
};

// Parses a whole document held in memory.
void ParseXml(std::string_view document, tXmlHandler& handler, const std::string& what);

// The local part of an expat name ("uri\x01local" or "local").
std::string_view XmlLocalName(std::string_view name);

// Text with & < > " escaped for element content and attribute values.
void AppendXmlEscaped(std::string& out, std::string_view text);

} // namespace sheetrun::engine
