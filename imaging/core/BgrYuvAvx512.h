// The AVX-512 YUV kernels, included by BgrKernelsAvx512.cpp once for each
// instruction-set variant, inside a namespace of its own. The includer
// defines KU_YUV512 (the target attribute of the kernels) and these routines:
//   Store96(y, blue, green, red, dst): 32 pixels (8 per lane) of 16-bit Y
//     and offsets to 96 bytes of BGR, clamping to 0..255;
//   Yuv32(c, dst): 32 pixels in the common form U Y V Y (8 pixels per lane)
//     to 96 bytes of BGR;
//   Common444(a, b): 16 groups of U Y0 V - Y1 - (bytes 0..95 of a and b) in
//     the common form U Y0 V Y1, four groups (8 pixels) per lane;
//   Split411Of(a, b): 16 groups of U Y0 Y1 V Y2 Y3 (bytes 0..63 in a, bytes
//     48..111 in b) as a Split411.
// Each vector loop runs only while its widest load and store stay inside the
// groups it was given; the portable kernel finishes the tail.

KU_YUV512 void Yuv422(const uint8_t *src, uint8_t *dst, size_t groups) {
    size_t k = 0;
    for (; k + 16 <= groups; k += 16) Yuv32(Load(src + 4 * k), dst + 6 * k);
    PortableKernels().yuv422(src + 4 * k, dst + 6 * k, groups - k);
}

// Sixteen groups a step, their chroma computed once: lane L of the two
// 32-pixel halves takes groups 2L, 2L + 1 and 8 + 2L, 9 + 2L, whose (U, V)
// sit in slots 0, 1 and 2, 3 of lane L of one register.
KU_YUV512 void Yuv411(const uint8_t *src, uint8_t *dst, size_t groups) {
    // A slot's offset (16 bits at byte 4j) to its group's four pixels.
    const __m512i slots01 = Lanes(k411Slots01);
    const __m512i slots23 = Lanes(_mm_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13));
    const __m512i high = _mm512_set1_epi8(2);
    size_t k = 0;
    // The second load reaches byte 112: 19 groups.
    for (; k + 19 <= groups; k += 16) {
        const uint8_t *s = src + 6 * k;
        const Split411 in = Split411Of(Load(s), Load(s + 48));
        const Offsets o = ChromaOffsets(MinusHalf(in.uv));
        Store96(in.yFirst, _mm512_shuffle_epi8(o.blueRed, slots01), _mm512_shuffle_epi8(o.green, slots01),
                _mm512_shuffle_epi8(o.blueRed, _mm512_add_epi8(slots01, high)), dst + 12 * k);
        Store96(in.ySecond, _mm512_shuffle_epi8(o.blueRed, slots23), _mm512_shuffle_epi8(o.green, slots23),
                _mm512_shuffle_epi8(o.blueRed, _mm512_add_epi8(slots23, high)), dst + 12 * k + 96);
    }
    PortableKernels().yuv411(src + 6 * k, dst + 12 * k, groups - k);
}

KU_YUV512 void Yuv444(const uint8_t *src, uint8_t *dst, size_t groups) {
    size_t k = 0;
    // 16 groups (96 bytes) from two loads; the second reaches 128 bytes: 22 groups.
    for (; k + 22 <= groups; k += 16) {
        const uint8_t *s = src + 6 * k;
        Yuv32(Common444(Load(s), Load(s + 64)), dst + 6 * k);
    }
    PortableKernels().yuv444(src + 6 * k, dst + 6 * k, groups - k);
}
