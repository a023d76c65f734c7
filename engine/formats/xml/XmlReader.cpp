/*
 * Runs an expat parser and hands its events to a tXmlHandler. The callbacks are called from inside
 * XML_Parse, a C function no exception may cross, so what the handler throws, or the reason for a
 * refusal, is stored in the parser's state and expat is told to stop. Feed raises the stored cause
 * once XML_Parse has returned. Large documents can come through Feed in pieces, with last set on
 * the final one; ParseXml does the same in a single call. The escaping function serves the writing
 * side and shares nothing with the parser.
 */
#include "engine/formats/xml/XmlReader.h"

#include <expat.h>

#include <cstring>
#include <limits>

#include "engine/formats/FormatError.h"

namespace sheetrun::engine {

namespace {
// Expat puts this between namespace URI and local name. U+0001 is no legal XML 1.0 character, so
// neither half can contain it.
constexpr char kSeparator = '\x01';
}

std::string_view XmlLocalName(std::string_view name) {
    const auto sep = name.rfind(kSeparator);
    return sep == std::string_view::npos ? name : name.substr(sep + 1);
}

// The first match in document order wins: with both id and r:id present, Find("id") gives
// whichever was written first. Use the overload with a URI where that matters.
const char* tXmlAttributes::Find(std::string_view localName) const {
    for (const char** a = List_; a && *a; a += 2) {
        if (XmlLocalName(*a) == localName) {
            return a[1];
        }
    }
    return nullptr;
}

// An attribute written without a prefix has no separator in its name and is not found here, even
// with an empty uri.
const char* tXmlAttributes::Find(std::string_view uri, std::string_view localName) const {
    for (const char** a = List_; a && *a; a += 2) {
        const std::string_view name = *a;
        const auto sep = name.rfind(kSeparator);
        if (sep != std::string_view::npos && name.substr(0, sep) == uri &&
            name.substr(sep + 1) == localName) {
            return a[1];
        }
    }
    return nullptr;
}

std::size_t tXmlAttributes::Size() const {
    std::size_t n = 0;
    while (List_ && List_[2 * n]) {
        ++n;
    }
    return n;
}

struct tXmlParser::tState {
    XML_Parser Parser = nullptr;
    tXmlHandler* Handler = nullptr;
    std::string What;
    std::size_t Depth = 0;
    std::size_t MaxDepth = 0;
    std::exception_ptr Error;
    std::string Refusal;

    // Expat may still deliver some callbacks after XML_StopParser, so the element and text
    // callbacks ask this first and leave the handler alone.
    bool Stopped() const { return Error || !Refusal.empty(); }
    // The first cause is kept. XML_FALSE makes the stop final: the parse cannot be resumed.
    void Stop(std::string why) {
        if (Refusal.empty() && !Error) {
            Refusal = std::move(why);
        }
        XML_StopParser(Parser, XML_FALSE);
    }
};

tXmlParser::tXmlParser(tXmlHandler& handler, std::string what, std::size_t maxDepth)
    : State_(std::make_unique<tState>()) {
    auto& s = *State_;
    s.Handler = &handler;
    s.What = std::move(what);
    s.MaxDepth = maxDepth;
    s.Parser = XML_ParserCreateNS(nullptr, kSeparator);
    if (!s.Parser) {
        throw std::bad_alloc();
    }
    XML_SetUserData(s.Parser, &s);
    XML_SetParamEntityParsing(s.Parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetStartDoctypeDeclHandler(
        s.Parser, [](void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
            static_cast<tXmlParser::tState*>(user)->Stop("a document type declaration");
        });
    XML_SetEntityDeclHandler(s.Parser, [](void* user, const XML_Char*, int, const XML_Char*, int,
                                          const XML_Char*, const XML_Char*, const XML_Char*,
                                          const XML_Char*) {
        static_cast<tXmlParser::tState*>(user)->Stop("an entity declaration");
    });
    XML_SetElementHandler(
        s.Parser,
        [](void* user, const XML_Char* name, const XML_Char** attrs) {
            auto& st = *static_cast<tXmlParser::tState*>(user);
            if (st.Stopped()) {
                return;
            }
            // The bound itself is allowed: with MaxDepth 256 the 256th level reaches the handler
            // and the 257th is refused.
            if (++st.Depth > st.MaxDepth) {
                st.Stop("elements nested too deeply");
                return;
            }
            try {
                st.Handler->Start(XmlLocalName(name), tXmlAttributes(attrs));
            } catch (...) {
                st.Error = std::current_exception();
                XML_StopParser(st.Parser, XML_FALSE);
            }
        },
        [](void* user, const XML_Char* name) {
            auto& st = *static_cast<tXmlParser::tState*>(user);
            if (st.Stopped()) {
                return;
            }
            --st.Depth;
            try {
                st.Handler->End(XmlLocalName(name));
            } catch (...) {
                st.Error = std::current_exception();
                XML_StopParser(st.Parser, XML_FALSE);
            }
        });
    XML_SetCharacterDataHandler(s.Parser, [](void* user, const XML_Char* text, int len) {
        auto& st = *static_cast<tXmlParser::tState*>(user);
        if (st.Stopped()) {
            return;
        }
        try {
            st.Handler->Text(std::string_view(text, static_cast<std::size_t>(len)));
        } catch (...) {
            st.Error = std::current_exception();
            XML_StopParser(st.Parser, XML_FALSE);
        }
    });
}

tXmlParser::~tXmlParser() {
    XML_ParserFree(State_->Parser);
}

void tXmlParser::Feed(std::string_view piece, bool last) {
    auto& s = *State_;
    // expat takes int lengths: feed large pieces in parts.
    constexpr std::size_t kMax = std::size_t{1} << 30;
    // Only the remainder carries the caller's last flag; setting it on an earlier part would end
    // the document there. 2.5 GiB goes in as two parts of 1 GiB, then 0.5 GiB with last.
    while (piece.size() > kMax) {
        Feed(piece.substr(0, kMax), false);
        piece.remove_prefix(kMax);
    }
    const auto rc = XML_Parse(s.Parser, piece.data(), static_cast<int>(piece.size()),
                              last ? XML_TRUE : XML_FALSE);
    // The stored causes come before rc: after a stop XML_Parse reports an error too, and its
    // generic "aborted" text would hide the real reason.
    if (s.Error) {
        std::rethrow_exception(s.Error);
    }
    if (!s.Refusal.empty()) {
        throw tFormatError(s.What + ": " + s.Refusal + " is not accepted");
    }
    if (rc != XML_STATUS_OK) {
        throw tFormatError(s.What + ": " + XML_ErrorString(XML_GetErrorCode(s.Parser)) +
                           " at line " + std::to_string(XML_GetCurrentLineNumber(s.Parser)));
    }
}

std::int64_t tXmlParser::ByteIndex() const {
    return static_cast<std::int64_t>(XML_GetCurrentByteIndex(State_->Parser));
}

int tXmlParser::ByteCount() const {
    return XML_GetCurrentByteCount(State_->Parser);
}

void ParseXml(std::string_view document, tXmlHandler& handler, const std::string& what) {
    tXmlParser parser(handler, what);
    parser.Feed(document, true);
}

// Apostrophes pass unchanged, so an attribute value built with this must stand in double quotes.
// UTF-8 sequences are copied intact, since their bytes are all 0x80 or above.
void AppendXmlEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\r': // a parser would turn a bare CR into LF
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
}

} // namespace sheetrun::engine
