#include "engine/formats/zip/Crc32.h"

#include <zlib.h>

#include <algorithm>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SHEETRUN_CRC_FOLDING 1
#include <immintrin.h>
#else
#define SHEETRUN_CRC_FOLDING 0
#endif

namespace sheetrun::engine {

namespace {

std::uint32_t Tables(std::uint32_t crc, const char* data, std::size_t size) {
    // zlib's length type is narrower than size_t on some systems: pieces of at most 1 GiB.
    constexpr std::size_t kMost = std::size_t{1} << 30;
    uLong c = crc;
    while (size > 0) {
        const std::size_t n = std::min(size, kMost);
        c = crc32(c, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
        data += n;
        size -= n;
    }
    return static_cast<std::uint32_t>(c);
}

#if SHEETRUN_CRC_FOLDING

// Carry-less folding for the reflected polynomial 0x04C11DB7: four lanes of sixteen bytes
// folded 64 bytes on at a step, then into one lane, then down to 64 bits and reduced to 32
// (Barrett). The constants are powers of x modulo the polynomial, bit-reflected, for each of
// those distances, then the polynomial and its Barrett quotient. size is a multiple of 16 and
// at least 64; crc is the inverted running value, as the tables keep it inside.
#define SHEETRUN_FOLDING __attribute__((target("pclmul,sse4.1")))

SHEETRUN_FOLDING __m128i Load(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x carried 128 bits further on (by the constants in k) and added to next.
SHEETRUN_FOLDING __m128i Fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

SHEETRUN_FOLDING std::uint32_t Folded(std::uint32_t crc, const char* data, std::size_t size) {
    __m128i x1 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load(data + 16);
    __m128i x3 = Load(data + 32);
    __m128i x4 = Load(data + 48);
    data += 64;
    size -= 64;
    __m128i k = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    while (size >= 64) {
        x1 = Fold(x1, k, Load(data));
        x2 = Fold(x2, k, Load(data + 16));
        x3 = Fold(x3, k, Load(data + 32));
        x4 = Fold(x4, k, Load(data + 48));
        data += 64;
        size -= 64;
    }
    k = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    x1 = Fold(x1, k, x2);
    x1 = Fold(x1, k, x3);
    x1 = Fold(x1, k, x4);
    while (size >= 16) {
        x1 = Fold(x1, k, Load(data));
        data += 16;
        size -= 16;
    }
    // 128 bits to 64.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x = _mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x10), _mm_srli_si128(x1, 8));
    k = _mm_set_epi64x(0, 0x0163cd6124);
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k, 0x00), _mm_srli_si128(x, 4));
    // Barrett reduction to 32 bits.
    k = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), k, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), k, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

#undef SHEETRUN_FOLDING

bool CanFold() {
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#endif

} // namespace

std::uint32_t Crc32(std::uint32_t crc, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
#if SHEETRUN_CRC_FOLDING
    if (size >= 64 && CanFold()) {
        const std::size_t folded = size & ~std::size_t{15};
        crc = ~Folded(~crc, data, folded);
        data += folded;
        size -= folded;
    }
#endif
    return Tables(crc, data, size);
}

} // namespace sheetrun::engine
