// A fast scanner for plain XML such as worksheet parts: UTF-8 text, elements, attributes,
// comments, namespace prefixes and the predefined and numeric character references, read where
// the bytes lie, without an allocation per element. Anything else a document uses (a DOCTYPE,
// CDATA, processing instructions, another encoding, names beyond ASCII, nesting beyond the
// bound, an element or text over 1 MiB that a piece cuts off) and anything not well-formed
// makes it give up: the caller then reads the document again with tXmlParser, whose verdict
// stands. What the scanner accepts, tXmlParser accepts too, and both hand over the same local
// names, attributes (in their order, namespace declarations left out) and text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sheetrun::engine {

struct tXmlScannedAttribute {
    std::string_view Local; // the name without its prefix
    std::string_view Value; // references replaced, white space normalised as a parser does
};

class tXmlScanHandler {
public:
    virtual ~tXmlScanHandler() = default;
    virtual void Start(std::string_view local,
                       std::span<const tXmlScannedAttribute> attributes) = 0;
    virtual void End(std::string_view local) = 0;
    // Character data inside the root element, possibly in several pieces; checked all the
    // same but not handed over while the handler wants none.
    virtual void Text(std::string_view text) = 0;
    bool TextWanted() const { return TextWanted_; }
    // The bytes of the text handed over so far are about to go: a handler that kept views of
    // it copies what it still needs.
    virtual void Settle() {}

protected:
    // A handler that ignores text outside some elements says so: most text of a worksheet is
    // the white space between its elements.
    void WantText(bool wanted) { TextWanted_ = wanted; }

private:
    bool TextWanted_ = true;
};

class tXmlScanner {
public:
    explicit tXmlScanner(tXmlScanHandler& handler, std::size_t maxDepth = 256);

    // Scans the next piece; last marks the end of the document. Returns false once the
    // scanner has given up (and from then on). What the handler throws passes through.
    bool Feed(std::string_view piece, bool last);

private:
    enum class tPhase : std::uint8_t { Start, Prolog, Content, Epilog };
    struct tNamespace {
        std::string Prefix;
        std::string Uri;
        std::size_t Depth;
    };
    struct tRawAttribute {
        std::string_view Prefix, Local, Raw;
        std::size_t Decoded; // offset of the decoded value in Values_, or npos: Raw as it is
        std::size_t Size;
        bool Plain; // Raw holds only characters that stand for themselves
    };

    // Each returns the position after what it read, kMore when the token runs past the
    // bytes at hand, or kFail.
    std::size_t Scan(std::string_view buf, bool last);
    // Scan, and then the handler settles: buf changes or goes after each scan.
    std::size_t ScanSettled(std::string_view buf, bool last);
    // After a scan of buf that used that much of it: holds the rest for the next piece.
    bool Keep(std::string_view buf, std::size_t used, bool last);
    std::size_t Declaration(std::string_view buf, std::size_t p);
    std::size_t Comment(std::string_view buf, std::size_t p);
    std::size_t StartTag(std::string_view buf, std::size_t p);
    std::size_t EndTag(std::string_view buf, std::size_t p);
    bool Content(std::string_view text);
    bool Element(std::string_view qname, std::string_view prefix, std::string_view local,
                 bool empty);
    // The element's attributes at hand: it is open, and handed over.
    void Open(std::string_view qname, std::string_view local, bool empty);
    const std::string* Resolve(std::string_view prefix) const;
    void Close(std::string_view local);

    tXmlScanHandler& Handler_;
    std::size_t MaxDepth_;
    tPhase Phase_ = tPhase::Start;
    bool Failed_ = false;
    std::string Pending_;                // the start of a token the last piece cut off
    std::string Open_;                   // the open elements' names, one after the other
    std::vector<std::uint32_t> OpenAt_;  // where each starts in Open_
    std::vector<tNamespace> Namespaces_; // prefixes declared by the open elements
    std::vector<tRawAttribute> Raw_;     // the element at hand's attributes
    std::vector<tXmlScannedAttribute> Attributes_;
    std::string Values_; // attribute values that needed decoding
    std::string Text_;   // text that needed decoding
};

// Equal names. Names are short: a plain loop beats a library call made for each one.
inline bool SameXmlName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

} // namespace sheetrun::engine
