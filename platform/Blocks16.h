// Text looked at sixteen bytes at a step (SSE2): a block's bytes and the mask of those that
// belong to the text, the last block copied out so that nothing past the end is read.
#pragma once

#if defined(__SSE2__)

#include <cstddef>
#include <cstring>
#include <emmintrin.h>

namespace sheetrun {

// Calls block(bytes, valid) for each sixteen bytes of p[0..n) in order; valid has a bit for
// each byte of the block that lies in the text (all sixteen but in the last block).
template <class tBlock> void ForEachBlock16(const char* p, std::size_t n, tBlock&& block) {
    const char* const end = p + n;
    for (; end - p >= 16; p += 16) {
        block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 0xFFFFU);
    }
    if (p != end) {
        alignas(16) char last[16] = {};
        const auto count = static_cast<std::size_t>(end - p);
        std::memcpy(last, p, count);
        block(_mm_load_si128(reinterpret_cast<const __m128i*>(last)), (1U << count) - 1);
    }
}

// The bits of the block's bytes equal to c, within valid.
inline unsigned Matches16(__m128i bytes, __m128i c, unsigned valid) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, c))) & valid;
}

} // namespace sheetrun

#endif
