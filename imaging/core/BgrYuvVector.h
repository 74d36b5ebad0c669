// What the vector YUV kernels share whatever their width: the chroma
// arithmetic and the byte tables that work within each 128-bit lane.
// Included by BgrKernelsAvx2.cpp and BgrKernelsAvx512.cpp, each inside a
// namespace of its own, so that the AVX2 run tests what the AVX-512 kernels
// build on. The includer defines KU_VEC (the target attribute), the
// register type Vec, Lanes(table) (a 16-byte table in every lane, from
// Lane) and these single instructions on 16- and 32-bit elements: Set16(x),
// Set32(x), And(a, b), Sub16(a, b), Add32(a, b), Mulhi16(a, b),
// Madd16(a, b), Slli16<n>(a), Srai32<n>(a).

// ---- byte tables of one lane (-1 zeroes the byte) -------------------------

// The 24 bytes of BGR of 8 pixels whose sums are packed as bg = B0..7
// G0..7 and rr = R0..7 (twice): bytes 0..15 (head), and bytes 16..23 in
// bytes 0..7 (tail), each the or of a shuffle of bg and one of rr.
alignas(16) constexpr int8_t kBgrHeadFromBg[16] = {0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5};
alignas(16) constexpr int8_t kBgrHeadFromRr[16] = {-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1};
alignas(16) constexpr int8_t kBgrTailFromBg[16] = {13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1};
alignas(16) constexpr int8_t kBgrTailFromRr[16] = {-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1};

// A group's offset, 16 bits in the low (or high) half of its 32-bit slot,
// copied to both pixels of the group.
alignas(16) constexpr int8_t kLowHalves[16] = {0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13};
alignas(16) constexpr int8_t kHighHalves[16] = {2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15};

// Two Yuv411 groups (U Y0 Y1 V Y2 Y3, 12 bytes) in a lane: their four Y as
// 16-bit values; their (U, V) as 16-bit values into slots 0, 1 (first) or
// 2, 3 (second); a slot's offset (16 bits at byte 4j, j = 0, 1) to its
// group's four pixels.
alignas(16) constexpr int8_t k411Y[16] = {1, -1, 2, -1, 4, -1, 5, -1, 7, -1, 8, -1, 10, -1, 11, -1};
alignas(16) constexpr int8_t k411UvFirst[16] = {0, -1, 3, -1, 6, -1, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1};
alignas(16) constexpr int8_t k411UvSecond[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, -1, 3, -1, 6, -1, 9, -1};
alignas(16) constexpr int8_t k411Slots01[16] = {0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5};

// Two Yuv444 groups (U Y0 V - Y1 -, 12 bytes) to the common form U Y0 V Y1
// in bytes 0..7.
alignas(16) constexpr int8_t k444Common[16] = {0, 1, 2, 4, 6, 7, 8, 10, -1, -1, -1, -1, -1, -1, -1, -1};

// A table as one 128-bit constant (folded at compile time).
KU_VEC inline __m128i Lane(const int8_t (&t)[16]) {
    return _mm_setr_epi8(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11], t[12], t[13],
                         t[14], t[15]);
}

// ---- chroma arithmetic ----------------------------------------------------

KU_VEC inline Vec Pair16(int16_t lo, int16_t hi) {
    return Set32(static_cast<int32_t>(static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16)));
}

// (U, V) as 16-bit values minus 128.
KU_VEC inline Vec MinusHalf(Vec uv) { return Sub16(uv, Set16(128)); }

// (U, V) of the bytes in the low half of every 16-bit slot, minus 128.
KU_VEC inline Vec Centred(Vec c) { return MinusHalf(And(c, Set16(0x00FF))); }

// The chroma offsets of the groups in the 32-bit slots of uv ((u, v) as
// 16-bit values), with the fixed-point offsets of the portable kernels:
// blue and red (low and high half of each slot of blueRed) from one 16-bit
// high multiply of (4u, 4v); green (low half of each slot) from two pair
// multiply-adds.
struct Offsets {
    Vec blueRed, green;
};

KU_VEC inline Offsets ChromaOffsets(Vec uv) {
    // (u * 4 * K) >> 16 == (u * K) >> 14.
    const Vec br = Mulhi16(Slli16<2>(uv), Pair16(kBlueFromU, kRedFromV));
    const Vec g32 = Srai32<kGreenShift>(Add32(Madd16(Slli16<7>(uv), Pair16(kGreenFromUHi, kGreenFromVHi)),
                                              Madd16(uv, Pair16(kGreenFromULo, kGreenFromVLo))));
    return {br, g32};
}
