#include "engine/formats/xml/XmlScanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Utf8.h"

namespace sheetrun::engine {

namespace {

// Scanning functions return a position or one of these two. They are the largest values of
// std::size_t, so one comparison in Stopped tells both from a real position.
constexpr std::size_t kFail = static_cast<std::size_t>(-2);
constexpr std::size_t kMore = static_cast<std::size_t>(-1);
bool Stopped(std::size_t at) {
    return at >= kFail;
}

// Bounds what may stay unscanned between two calls of Feed: a token still incomplete after more
// than 1 MiB fails the scan.
constexpr std::size_t kMaxToken = std::size_t{1} << 20;
constexpr std::size_t kBridge = 4096; // enough for the cells and rows of a worksheet
// Namespace declarations count too. The limit also keeps the pairwise search for duplicate names
// in Element small: at most 64 * 63 / 2 = 2016 comparisons.
constexpr std::size_t kMaxAttributes = 64;
constexpr std::string_view kXmlUri = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsUri = "http://www.w3.org/2000/xmlns/";

// Byte classes.
constexpr std::uint8_t kNameStart = 1;
// A colon is not in this class, which lets QName split a name at it. Bytes from 0x80 on have no
// class at all, so a name with non-ASCII letters fails the scan.
constexpr std::uint8_t kName = 2;
constexpr std::uint8_t kSpace = 4;
constexpr std::uint8_t kTextPlain = 8;   // stands for itself in character data
constexpr std::uint8_t kValuePlain = 16; // stands for itself in an attribute value

// A byte that is not plain is not necessarily wrong; it only sends the run to Decode. CR is white
// space but plain nowhere, because it has to be replaced. Tab and LF are plain in text but not in
// values, where they become blanks. Both quote characters count as plain here, so PlainRun
// compares with the closing quote separately.
constexpr std::array<std::uint8_t, 256> kClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) {
        t[c] = kTextPlain | kValuePlain;
    }
    t['&'] = t['<'] = 0;
    t[']'] = kValuePlain; // "]]>" may not stand in character data
    t['\t'] = t['\n'] = kTextPlain;
    for (const char c : {' ', '\t', '\n', '\r'}) {
        t[static_cast<unsigned char>(c)] |= kSpace;
    }
    for (int c = 'A'; c <= 'Z'; ++c) {
        t[c] |= kNameStart | kName;
        t[c + 'a' - 'A'] |= kNameStart | kName;
    }
    t['_'] |= kNameStart | kName;
    for (int c = '0'; c <= '9'; ++c) {
        t[c] |= kName;
    }
    t['.'] |= kName;
    t['-'] |= kName;
    return t;
}();

std::uint8_t Class(char c) {
    return kClass[static_cast<unsigned char>(c)];
}

// The end of the run of plain bytes from p on: in text, bytes that stand for themselves; in
// an attribute value (Value), the same but for white space, ']' allowed, up to its quote.
// Most runs (the white space between elements, numbers, cell references) are short and end
// at a tag or a quote: sixteen bytes are looked at in one step where the processor can.
template <bool Value> std::size_t PlainRun(std::string_view s, std::size_t p, char quote) {
#if defined(__SSE2__)
    // The vector test and the table loop after it must accept the same bytes, or the result would
    // depend on where a run lies in the buffer. The loop condition also needs p <= s.size(), as
    // the unsigned difference would wrap otherwise.
    const __m128i below = _mm_set1_epi8(0x20);
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i end = _mm_set1_epi8(Value ? quote : ']');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lf = _mm_set1_epi8('\n');
    while (s.size() - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + p));
        // Signed: the control characters and every byte from 0x80 on.
        __m128i odd = _mm_cmplt_epi8(v, below);
        if constexpr (!Value) {
            odd =
                _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)), odd);
        }
        odd = _mm_or_si128(odd, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)));
        odd = _mm_or_si128(odd, _mm_cmpeq_epi8(v, end));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(odd));
        if (mask != 0) {
            // Bit i of the mask belongs to byte p + i, so the lowest set bit is the first byte
            // that is not plain: mask 0b101000 gives p + 3.
            return p + static_cast<std::size_t>(std::countr_zero(mask));
        }
        p += 16;
    }
#endif
    // Takes the last bytes, fewer than sixteen, or the whole run where SSE2 is not available.
    const std::uint8_t plain = Value ? kValuePlain : kTextPlain;
    while (p < s.size() && (kClass[static_cast<unsigned char>(s[p])] & plain) != 0 &&
           (!Value || s[p] != quote)) {
        ++p;
    }
    return p;
}

bool IsSpace(char c) {
    return (Class(c) & kSpace) != 0;
}

std::size_t SkipSpace(std::string_view s, std::size_t p) {
    while (p < s.size() && IsSpace(s[p])) {
        ++p;
    }
    return p;
}

// One part of a name (ASCII only) at p: its end, or kMore when it runs to the end of s.
std::size_t NamePart(std::string_view s, std::size_t p) {
    if (p >= s.size()) {
        return kMore;
    }
    if ((Class(s[p]) & kNameStart) == 0) {
        return kFail;
    }
    ++p;
    while (p < s.size() && (Class(s[p]) & kName) != 0) {
        ++p;
    }
    // The byte after the name must be in view: a name that touches the end of the buffer may go on
    // in the next piece.
    return p < s.size() ? p : kMore;
}

// A name with an optional prefix at p.
std::size_t QName(std::string_view s, std::size_t p, std::string_view& prefix,
                  std::string_view& local) {
    const std::size_t end = NamePart(s, p);
    if (Stopped(end)) {
        return end;
    }
    if (s[end] != ':') {
        prefix = {};
        local = s.substr(p, end - p);
        return end;
    }
    // A second colon ends the local part, so "a:b:c" stops before ":c", and the callers then fail
    // on the colon where they expect a space, '=' or '>'.
    const std::size_t end2 = NamePart(s, end + 1);
    if (Stopped(end2)) {
        return end2;
    }
    prefix = s.substr(p, end - p);
    local = s.substr(end + 1, end2 - end - 1);
    return end2;
}

// Applied to numeric references only; characters written directly are checked by the class table
// and Utf8Char.
bool IsXmlChar(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The length of the UTF-8 sequence of an XML character at p (a byte 0x80 or above), or 0.
std::size_t Utf8Char(std::string_view s, std::size_t p) {
    // Past the end this gives 0, which is in none of the ranges asked for, so a sequence cut short
    // counts as invalid.
    const auto at = [&](std::size_t i) {
        return p + i < s.size() ? static_cast<unsigned char>(s[p + i]) : 0u;
    };
    const auto in = [&](std::size_t i, unsigned lo, unsigned hi) {
        return at(i) >= lo && at(i) <= hi;
    };
    const unsigned b = at(0);
    // The ranges admit only shortest forms: 0xC0 and 0xC1 never start a sequence, 0xE0 needs a
    // second byte from 0xA0 and 0xF0 one from 0x90. After 0xF4 the second byte ends at 0x8F, which
    // is U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
        return in(1, 0x80, 0xBF) ? 2 : 0;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        const unsigned lo = b == 0xE0 ? 0xA0 : 0x80;
        const unsigned hi = b == 0xED ? 0x9F : 0xBF; // no surrogates
        if (!in(1, lo, hi) || !in(2, 0x80, 0xBF)) {
            return 0;
        }
        return b == 0xEF && at(1) == 0xBF && at(2) >= 0xBE ? 0 : 3; // U+FFFE, U+FFFF
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const unsigned lo = b == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = b == 0xF4 ? 0x8F : 0xBF;
        return in(1, lo, hi) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// The reference at p (at '&'): appends its character, returns the position after it.
std::size_t Reference(std::string_view s, std::size_t p, std::string& out) {
    // Looks for the semicolon no further than p + 11. The longest form accepted below, "&#x" with
    // eight digits and ';', is exactly twelve bytes.
    const std::size_t semi = s.substr(0, p + 12).find(';', p + 1);
    if (semi == std::string_view::npos) {
        return kFail;
    }
    const std::string_view name = s.substr(p + 1, semi - p - 1);
    if (name == "amp") {
        out += '&';
    } else if (name == "lt") {
        out += '<';
    } else if (name == "gt") {
        out += '>';
    } else if (name == "quot") {
        out += '"';
    } else if (name == "apos") {
        out += '\'';
    } else if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        // Eight digits cannot overflow 32 bits: the largest values are 0xFFFFFFFF and 99999999.
        // IsXmlChar then rejects what lies outside the character range.
        if (digits.empty() || digits.size() > 8) {
            return kFail;
        }
        std::uint32_t cp = 0;
        for (const char c : digits) {
            int d = -1;
            if (c >= '0' && c <= '9') {
                d = c - '0';
            } else if (hex && c >= 'a' && c <= 'f') {
                d = c - 'a' + 10;
            } else if (hex && c >= 'A' && c <= 'F') {
                d = c - 'A' + 10;
            }
            if (d < 0) {
                return kFail;
            }
            cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        }
        if (!IsXmlChar(cp)) {
            return kFail;
        }
        AppendUtf8(out, static_cast<char32_t>(cp));
    } else {
        return kFail;
    }
    return semi + 1;
}

// Checks character data (value: an attribute value) and gives it as a parser hands it over:
// references replaced, line ends as LF (in a value, every white space character as a blank).
// The result is raw itself when nothing needed replacing, else what was appended to out.
bool Decode(std::string_view raw, bool value, std::string& out, std::size_t& from) {
    // The first pass checks the bytes and finds out whether anything needs replacing; in the usual
    // case nothing does and no copy is made. The second pass relies on those checks and only has
    // the references left to validate.
    const std::uint8_t plain = value ? kValuePlain : kTextPlain;
    bool replace = false;
    for (std::size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if ((Class(c) & plain) != 0) {
            ++i;
        } else if (c == '&' || c == '\r' || (value && (c == '\t' || c == '\n'))) {
            replace = true;
            ++i;
        } else if (c == ']') {
            if (raw.substr(i, 3) == "]]>") {
                return false;
            }
            ++i;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            const std::size_t n = Utf8Char(raw, i);
            if (n == 0) {
                return false;
            }
            i += n;
        } else {
            return false; // a control character, or '<' in a value
        }
    }
    if (!replace) {
        from = std::string_view::npos;
        return true;
    }
    // Remembers where this result begins, because Element collects the decoded values of one tag
    // in a single string. After a failure out may hold part of a value.
    from = out.size();
    for (std::size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c == '&') {
            // The character a reference stands for is appended as it is, without the white space
            // rule: "&#10;" in a value stays a line feed, while a literal one becomes a blank.
            i = Reference(raw, i, out);
            if (i == kFail) {
                return false;
            }
        } else if (c == '\r') {
            out += value ? ' ' : '\n';
            // CR LF counts as one line end: "a\r\nb" becomes "a\nb" in text and "a b" in a value.
            i += i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
        } else if (value && (c == '\t' || c == '\n')) {
            out += ' ';
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    return true;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

tXmlScanner::tXmlScanner(tXmlScanHandler& handler, std::size_t maxDepth)
    : Handler_(handler), MaxDepth_(maxDepth) {}

bool tXmlScanner::Feed(std::string_view piece, bool last) {
    if (Failed_) {
        return false;
    }
    Failed_ = true; // until the scan comes back: what the handler throws leaves it so
    if (!Pending_.empty()) {
        // The token the last piece cut off is finished in a copy with the piece's first bytes;
        // the rest of the piece is then scanned where it lies.
        const std::size_t held = Pending_.size();
        const std::size_t take = std::min(piece.size(), kBridge);
        Pending_.append(piece.substr(0, take));
        std::size_t used = ScanSettled(Pending_, last && take == piece.size());
        if (used == kFail) {
            return false;
        }
        if (used < held || take == piece.size()) {
            if (take < piece.size()) {
                Pending_.erase(0, used);
                Pending_.append(piece.substr(take));
                used = ScanSettled(Pending_, last);
            }
            return Keep(Pending_, used, last);
        }
        piece.remove_prefix(used - held);
        Pending_.clear();
    }
    return Keep(piece, ScanSettled(piece, last), last);
}

std::size_t tXmlScanner::ScanSettled(std::string_view buf, bool last) {
    const std::size_t used = Scan(buf, last);
    Handler_.Settle();
    return used;
}

bool tXmlScanner::Keep(std::string_view buf, std::size_t used, bool last) {
    // At the end of the document nothing may be left over and the root element must be closed.
    // Before that, an unused rest is normal as long as it stays within kMaxToken.
    if (used == kFail || (last && (used != buf.size() || Phase_ != tPhase::Epilog)) ||
        buf.size() - used > kMaxToken) {
        return false;
    }
    // buf is either a view of Pending_ itself or the caller's piece. The first only needs its used
    // front removed; the second must have its rest copied, since the caller's bytes are not kept.
    if (buf.data() == Pending_.data()) {
        Pending_.erase(0, used);
    } else {
        Pending_.assign(buf.substr(used));
    }
    // The one place that clears the flag, so a failure or an exception from the handler on the way
    // here makes later calls of Feed return false.
    Failed_ = false;
    return true;
}

std::size_t tXmlScanner::Scan(std::string_view buf, bool last) {
    std::size_t p = 0;
    const std::size_t n = buf.size();
    if (Phase_ == tPhase::Start) {
        if (n < 9 && !last) { // room for a byte order mark and "<?xml "
            return 0;
        }
        if (buf.substr(0, 3) == "\xEF\xBB\xBF") {
            p = 3;
        }
        if (buf.substr(p, 2) == "<?") {
            p = Declaration(buf, p);
            if (p == kMore) {
                return last ? kFail : 0;
            }
            if (p == kFail) {
                return kFail;
            }
        }
        Phase_ = tPhase::Prolog;
    }
    while (p < n) {
        if (buf[p] != '<') {
            // Most text (the white space between elements, numbers) is plain up to the next
            // tag: one pass finds its end and checks it.
            const std::size_t q = PlainRun<false>(buf, p, '<');
            if (q < n && buf[q] == '<') {
                const std::string_view text = buf.substr(p, q - p);
                if (Phase_ == tPhase::Content) {
                    if (Handler_.TextWanted()) {
                        Handler_.Text(text);
                    }
                } else if (SkipSpace(text, 0) != text.size()) {
                    return kFail;
                }
                p = q;
                continue;
            }
            const void* lt = std::memchr(buf.data() + p, '<', n - p);
            if (!lt && !last) {
                return p; // the text may go on in the next piece
            }
            const std::size_t end =
                lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - buf.data()) : n;
            const std::string_view text = buf.substr(p, end - p);
            if (Phase_ == tPhase::Content) {
                if (!Content(text)) {
                    return kFail;
                }
            } else if (SkipSpace(text, 0) != text.size()) {
                return kFail;
            }
            p = end;
            continue;
        }
        std::size_t end = kMore;
        if (p + 1 < n) {
            end = buf[p + 1] == '/'   ? EndTag(buf, p)
                  : buf[p + 1] == '!' ? Comment(buf, p)
                                      : StartTag(buf, p);
        }
        if (end == kMore) {
            return last ? kFail : p;
        }
        if (end == kFail) {
            return kFail;
        }
        p = end;
    }
    return p;
}

// <?xml version="1.0" encoding="UTF-8" standalone="yes"?>, each part but the version optional.
std::size_t tXmlScanner::Declaration(std::string_view buf, std::size_t p) {
    // Too few bytes is a failure here, not kMore: Scan waits for nine bytes, so a shorter buffer
    // arrives only at the end of the document.
    if (buf.substr(p, 5) != "<?xml" || p + 5 >= buf.size() || !IsSpace(buf[p + 5])) {
        return kFail; // a processing instruction
    }
    const std::size_t close = buf.find("?>", p + 5);
    if (close == std::string_view::npos) {
        return kMore;
    }
    const std::string_view d = buf.substr(p + 5, close - p - 5);
    std::size_t i = 0;
    const auto space = [&] {
        const std::size_t from = i;
        i = SkipSpace(d, i);
        return i > from;
    };
    // Reads name = "value" at i, in either kind of quotes, and moves i past it. On failure i may
    // already have moved, so the optional parts are looked for by name before this is called.
    const auto pseudo = [&](std::string_view name, std::string_view& value) {
        if (d.substr(i, name.size()) != name) {
            return false;
        }
        i += name.size();
        space();
        if (i >= d.size() || d[i] != '=') {
            return false;
        }
        ++i;
        space();
        if (i >= d.size() || (d[i] != '"' && d[i] != '\'')) {
            return false;
        }
        const std::size_t end = d.find(d[i], i + 1);
        if (end == std::string_view::npos) {
            return false;
        }
        value = d.substr(i + 1, end - i - 1);
        i = end + 1;
        return true;
    };
    std::string_view value;
    if (!space() || !pseudo("version", value) || value != "1.0") {
        return kFail;
    }
    // A further part must be set off by white space. In version="1.0"encoding="UTF-8" spaced is
    // false, the encoding is not read, and the check for leftovers at the end fails the
    // declaration.
    bool spaced = space();
    if (spaced && d.substr(i, 8) == "encoding") {
        // Bytes are read as UTF-8 without conversion, so no other encoding can be accepted.
        if (!pseudo("encoding", value) || !EqualNoCase(value, "UTF-8")) {
            return kFail;
        }
        spaced = space();
    }
    if (spaced && d.substr(i, 10) == "standalone") {
        if (!pseudo("standalone", value) || (value != "yes" && value != "no")) {
            return kFail;
        }
        space();
    }
    // i falls short of the end if something unknown follows or the parts are in the wrong order,
    // such as standalone before encoding.
    return i == d.size() ? close + 2 : kFail;
}

std::size_t tXmlScanner::Comment(std::string_view buf, std::size_t p) {
    if (p + 4 > buf.size()) {
        return kMore;
    }
    if (buf.substr(p, 4) != "<!--") {
        return kFail; // a DOCTYPE or CDATA: left to the parser
    }
    // XML allows "--" in a comment only as part of its end, so the first pair must be followed by
    // '>'. That third byte has to be in the buffer before anything can be decided.
    const std::size_t dashes = buf.find("--", p + 4);
    if (dashes == std::string_view::npos || dashes + 2 >= buf.size()) {
        return kMore;
    }
    if (buf[dashes + 2] != '>') {
        return kFail;
    }
    // The body is checked for invalid characters and then dropped; the handler is not told of
    // comments.
    const std::string_view body = buf.substr(p + 4, dashes - p - 4);
    for (std::size_t i = 0; i < body.size();) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c >= 0x80) {
            const std::size_t len = Utf8Char(body, i);
            if (len == 0) {
                return kFail;
            }
            i += len;
        } else if (c < 0x20 && !IsSpace(body[i])) {
            return kFail;
        } else {
            ++i;
        }
    }
    return dashes + 3;
}

std::size_t tXmlScanner::StartTag(std::string_view buf, std::size_t p) {
    const std::size_t n = buf.size();
    std::string_view prefix, local;
    std::size_t e = QName(buf, p + 1, prefix, local);
    if (Stopped(e)) {
        return e;
    }
    const std::string_view qname = buf.substr(p + 1, e - p - 1);
    Raw_.clear();
    bool empty = false;
    for (;;) {
        const std::size_t before = e;
        e = SkipSpace(buf, e);
        if (e >= n) {
            return kMore;
        }
        if (buf[e] == '>') {
            ++e;
            break;
        }
        if (buf[e] == '/') {
            if (e + 1 >= n) {
                return kMore;
            }
            if (buf[e + 1] != '>') {
                return kFail;
            }
            e += 2;
            empty = true;
            break;
        }
        if (e == before || Raw_.size() >= kMaxAttributes) {
            return kFail; // an attribute must follow white space
        }
        // Filled where it stays: one built aside and copied in whole is read back before its
        // piecewise stores have landed, a stall on every attribute.
        tRawAttribute& a = Raw_.emplace_back();
        e = QName(buf, e, a.Prefix, a.Local);
        if (Stopped(e)) {
            return e;
        }
        e = SkipSpace(buf, e);
        if (e >= n) {
            return kMore;
        }
        if (buf[e] != '=') {
            return kFail;
        }
        e = SkipSpace(buf, e + 1);
        if (e >= n) {
            return kMore;
        }
        const char quote = buf[e];
        if (quote != '"' && quote != '\'') {
            return kFail;
        }
        // A value of plain characters needs no decoding: seen in the pass that finds its end.
        std::size_t end = PlainRun<true>(buf, e + 1, quote);
        a.Plain = end < n && buf[end] == quote;
        if (!a.Plain) {
            const void* close = std::memchr(buf.data() + end, quote, n - end);
            if (!close) {
                return kMore;
            }
            end = static_cast<std::size_t>(static_cast<const char*>(close) - buf.data());
        }
        a.Raw = buf.substr(e + 1, end - e - 1);
        e = end + 1;
    }
    if (Phase_ == tPhase::Epilog || !Element(qname, prefix, local, empty)) {
        return kFail;
    }
    return e;
}

const std::string* tXmlScanner::Resolve(std::string_view prefix) const {
    // Searched from the newest declaration back, so an inner element's binding hides an outer one
    // for the same prefix. The pointer must not be kept across a change to Namespaces_.
    for (auto it = Namespaces_.rbegin(); it != Namespaces_.rend(); ++it) {
        if (it->Prefix == prefix) {
            return &it->Uri;
        }
    }
    return nullptr;
}

bool tXmlScanner::Element(std::string_view qname, std::string_view prefix, std::string_view local,
                          bool empty) {
    const std::size_t depth = OpenAt_.size() + 1;
    if (depth > MaxDepth_) {
        return false;
    }
    // Most elements have no prefix and only plain attributes without one, none of them a
    // namespace declaration: they need no decoding, no namespace and only the one check for
    // a name written twice. The same outcome as the full way below, sooner.
    bool simple = prefix.empty();
    for (std::size_t i = 0; simple && i < Raw_.size(); ++i) {
        simple = Raw_[i].Plain && Raw_[i].Prefix.empty() && !SameXmlName(Raw_[i].Local, "xmlns");
    }
    if (simple) {
        Attributes_.clear();
        for (std::size_t i = 0; i < Raw_.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (SameXmlName(Raw_[j].Local, Raw_[i].Local)) {
                    return false;
                }
            }
            Attributes_.push_back({Raw_[i].Local, Raw_[i].Raw});
        }
        Open(qname, local, empty);
        return true;
    }
    Values_.clear();
    for (auto& a : Raw_) {
        if (a.Plain) {
            a.Decoded = std::string_view::npos;
        } else if (!Decode(a.Raw, true, Values_, a.Decoded)) {
            return false;
        }
        a.Size = a.Decoded == std::string_view::npos ? 0 : Values_.size() - a.Decoded;
    }
    const auto valueOf = [&](const tRawAttribute& a) {
        return a.Decoded == std::string_view::npos
                   ? a.Raw
                   : std::string_view(Values_).substr(a.Decoded, a.Size);
    };
    // Namespace declarations first: they hold for the element's own name and attributes.
    for (const auto& a : Raw_) {
        const bool declaration = a.Prefix.empty() && a.Local == "xmlns";
        if (!declaration && a.Prefix != "xmlns") {
            continue;
        }
        const std::string_view uri = valueOf(a);
        if (uri == kXmlUri || uri == kXmlnsUri ||
            (!declaration && (a.Local == "xml" || a.Local == "xmlns" || uri.empty()))) {
            return false;
        }
        if (!declaration) {
            Namespaces_.push_back({std::string(a.Local), std::string(uri), depth});
        }
    }
    if (!prefix.empty() && (prefix == "xml" || prefix == "xmlns" || !Resolve(prefix))) {
        return false;
    }
    Attributes_.clear();
    for (std::size_t i = 0; i < Raw_.size(); ++i) {
        const auto& a = Raw_[i];
        const bool declaration = a.Prefix == "xmlns" || (a.Prefix.empty() && a.Local == "xmlns");
        std::string_view uri;
        if (!declaration && !a.Prefix.empty()) {
            const std::string* bound = a.Prefix == "xml" ? nullptr : Resolve(a.Prefix);
            if (a.Prefix != "xml" && !bound) {
                return false;
            }
            uri = bound ? std::string_view(*bound) : kXmlUri;
        }
        // No name twice, neither as written nor with its prefix resolved.
        for (std::size_t j = 0; j < i; ++j) {
            const auto& b = Raw_[j];
            if (!SameXmlName(b.Local, a.Local)) {
                continue;
            }
            if (b.Prefix == a.Prefix) {
                return false;
            }
            if (!uri.empty() && !b.Prefix.empty() && b.Prefix != "xmlns") {
                const std::string* other = b.Prefix == "xml" ? nullptr : Resolve(b.Prefix);
                if ((other ? std::string_view(*other) : kXmlUri) == uri) {
                    return false;
                }
            }
        }
        if (declaration) {
            continue;
        }
        Attributes_.push_back({a.Local, valueOf(a)});
    }
    Open(qname, local, empty);
    return true;
}

void tXmlScanner::Open(std::string_view qname, std::string_view local, bool empty) {
    if (Phase_ == tPhase::Prolog) {
        Phase_ = tPhase::Content;
    }
    OpenAt_.push_back(static_cast<std::uint32_t>(Open_.size()));
    Open_.append(qname);
    Handler_.Start(local, Attributes_);
    if (empty) {
        Close(local);
    }
}

std::size_t tXmlScanner::EndTag(std::string_view buf, std::size_t p) {
    if (!OpenAt_.empty()) {
        // The name can only be the open element's: compared as it stands, not parsed.
        const std::string_view open = std::string_view(Open_).substr(OpenAt_.back());
        const std::size_t end = p + 2 + open.size();
        if (end < buf.size() && buf[end] == '>' &&
            SameXmlName(buf.substr(p + 2, open.size()), open)) {
            std::size_t local = 0;
            for (std::size_t i = 0; i < open.size(); ++i) {
                local = open[i] == ':' ? i + 1 : local;
            }
            Close(open.substr(local));
            return end + 1;
        }
    }
    std::string_view prefix, local;
    std::size_t e = QName(buf, p + 2, prefix, local);
    if (Stopped(e)) {
        return e;
    }
    const std::string_view qname = buf.substr(p + 2, e - p - 2);
    e = SkipSpace(buf, e);
    if (e >= buf.size()) {
        return kMore;
    }
    if (buf[e] != '>' || OpenAt_.empty() ||
        std::string_view(Open_).substr(OpenAt_.back()) != qname) {
        return kFail;
    }
    Close(local);
    return e + 1;
}

void tXmlScanner::Close(std::string_view local) {
    // First: local may point into Open_, which the pop below overwrites.
    Handler_.End(local);
    // Taken before the pop, this equals the depth Element stored with the element's declarations,
    // so the loop removes those and leaves the outer ones.
    const std::size_t depth = OpenAt_.size();
    Open_.resize(OpenAt_.back());
    OpenAt_.pop_back();
    while (!Namespaces_.empty() && Namespaces_.back().Depth >= depth) {
        Namespaces_.pop_back();
    }
    // With the root closed, only white space and comments may follow, and Keep accepts the end of
    // the document.
    if (OpenAt_.empty()) {
        Phase_ = tPhase::Epilog;
    }
}

bool tXmlScanner::Content(std::string_view text) {
    std::size_t from = 0;
    // The decoded text handed over last lies in Text_, which is reused here: the handler
    // settles what it kept of it first.
    Handler_.Settle();
    Text_.clear();
    if (!Decode(text, false, Text_, from)) {
        return false;
    }
    const std::string_view decoded =
        from == std::string_view::npos ? text : std::string_view(Text_);
    if (!decoded.empty() && Handler_.TextWanted()) {
        Handler_.Text(decoded);
    }
    return true;
}

} // namespace sheetrun::engine
