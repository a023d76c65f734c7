// A bounds-checked little-endian reader over bytes that may be hostile. Every read checks the
// length first; a short read throws tFormatError naming what was read and where.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/formats/FormatError.h"

namespace sheetrun::engine {

// Little-endian fields at p, unchecked: for the cursor below and for hot paths that have
// already checked that the bytes are there.
inline std::uint16_t LoadU16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(p[0]) |
                                      static_cast<std::uint8_t>(p[1]) << 8);
}
inline std::uint32_t LoadU32(const char* p) {
    return static_cast<std::uint32_t>(LoadU16(p)) | static_cast<std::uint32_t>(LoadU16(p + 2))
                                                        << 16;
}
inline double LoadF64(const char* p) {
    const std::uint64_t bits =
        static_cast<std::uint64_t>(LoadU32(p)) | static_cast<std::uint64_t>(LoadU32(p + 4)) << 32;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

class tByteCursor {
public:
    // what: names the buffer in error messages ("Workbook stream", "record 0x0203").
    explicit tByteCursor(std::string_view bytes, std::string what = {})
        : Bytes_(bytes), What_(std::move(what)) {}

    std::size_t Pos() const { return Pos_; }
    std::size_t Size() const { return Bytes_.size(); }
    std::size_t Left() const { return Bytes_.size() - Pos_; }
    bool AtEnd() const { return Pos_ >= Bytes_.size(); }

    void Seek(std::size_t pos) {
        if (pos > Bytes_.size()) {
            Fail("seek past the end", pos);
        }
        Pos_ = pos;
    }
    void Skip(std::size_t n) {
        Need(n);
        Pos_ += n;
    }

    std::uint8_t U8() {
        Need(1);
        return static_cast<std::uint8_t>(Bytes_[Pos_++]);
    }
    std::uint16_t U16() {
        Need(2);
        const std::uint16_t v = LoadU16(Bytes_.data() + Pos_);
        Pos_ += 2;
        return v;
    }
    std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
    std::uint32_t U32() {
        Need(4);
        const std::uint32_t v = LoadU32(Bytes_.data() + Pos_);
        Pos_ += 4;
        return v;
    }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::uint64_t U64() {
        const std::uint64_t lo = U32();
        const std::uint64_t hi = U32();
        return lo | hi << 32;
    }
    double F64() {
        const std::uint64_t bits = U64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    std::string_view Bytes(std::size_t n) {
        Need(n);
        const std::string_view v = Bytes_.substr(Pos_, n);
        Pos_ += n;
        return v;
    }
    std::string_view Rest() { return Bytes(Left()); }

    [[noreturn]] void Fail(const std::string& why, std::size_t at) const {
        throw tFormatError((What_.empty() ? std::string("data") : What_) + ": " + why +
                           " at offset " + std::to_string(at));
    }

private:
    // The check stays small enough to be inlined into every read; the message is made out of
    // line, on the path a well-formed file never takes.
    void Need(std::size_t n) const {
        if (n > Left()) [[unlikely]] {
            Short(n);
        }
    }
    [[noreturn, gnu::cold, gnu::noinline]] void Short(std::size_t n) const;

    std::string_view Bytes_;
    std::string What_;
    std::size_t Pos_ = 0;
};

} // namespace sheetrun::engine
