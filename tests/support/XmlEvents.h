// A document's events as one text, from the scanner and from the expat reader alike, so that
// the two can be compared: start tags with their attributes' local names and values in order,
// end tags, and the character data between two tags joined (each reader may cut it anywhere).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/formats/FormatError.h"
#include "engine/formats/xml/XmlReader.h"
#include "engine/formats/xml/XmlScanner.h"

namespace sheetrun::test {

class tXmlEventText {
public:
    void Start(std::string_view name) {
        Flush();
        Out_ += '<';
        Out_ += name;
    }
    void Attribute(std::string_view name, std::string_view value) {
        Out_ += ' ';
        Out_ += name;
        Out_ += "=[";
        Out_ += value;
        Out_ += ']';
    }
    void EndOfStart() { Out_ += '>'; }
    void End(std::string_view name) {
        Flush();
        Out_ += "</";
        Out_ += name;
        Out_ += '>';
    }
    void Text(std::string_view text) { Text_ += text; }
    std::string Take() {
        Flush();
        return std::move(Out_);
    }

private:
    void Flush() {
        if (!Text_.empty()) {
            Out_ += '{' + Text_ + '}';
            Text_.clear();
        }
    }
    std::string Out_, Text_;
};

class tExpatEvents final : public engine::tXmlHandler {
public:
    tXmlEventText Events;
    void Start(std::string_view name, const engine::tXmlAttributes& a) override {
        Events.Start(name);
        for (std::size_t i = 0; i < a.Size(); ++i) {
            Events.Attribute(engine::XmlLocalName(a.Name(i)), a.Value(i));
        }
        Events.EndOfStart();
    }
    void End(std::string_view name) override { Events.End(name); }
    void Text(std::string_view text) override { Events.Text(text); }
};

class tScannerEvents final : public engine::tXmlScanHandler {
public:
    tXmlEventText Events;
    void Start(std::string_view name,
               std::span<const engine::tXmlScannedAttribute> attributes) override {
        Events.Start(name);
        for (const auto& a : attributes) {
            Events.Attribute(a.Local, a.Value);
        }
        Events.EndOfStart();
    }
    void End(std::string_view name) override { Events.End(name); }
    void Text(std::string_view text) override { Events.Text(text); }
};

// The events through expat, or nullopt when it refuses the document.
inline std::optional<std::string> ExpatEvents(std::string_view document) {
    tExpatEvents events;
    try {
        engine::ParseXml(document, events, "test");
    } catch (const engine::tFormatError&) {
        return std::nullopt;
    }
    return events.Events.Take();
}

// The events through the scanner, fed in pieces of the given size, or nullopt when it gives up.
inline std::optional<std::string> ScannerEvents(std::string_view document, std::size_t piece) {
    tScannerEvents events;
    engine::tXmlScanner scanner(events);
    for (std::size_t at = 0; at < document.size(); at += piece) {
        if (!scanner.Feed(document.substr(at, piece), false)) {
            return std::nullopt;
        }
    }
    if (!scanner.Feed({}, true)) {
        return std::nullopt;
    }
    return events.Events.Take();
}

} // namespace sheetrun::test
