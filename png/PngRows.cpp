#include "PngRows.h"
#include "Processor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#include <immintrin.h> // SSSE3 and AVX2, used only where the processor has them
#include <tmmintrin.h>
#endif

namespace {

std::uint8_t Paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return std::uint8_t(a);
    return std::uint8_t(pb <= pc ? b : c);
}

void UnfilterSub(const std::uint8_t* row, std::uint8_t* out, std::size_t n, unsigned bpp)
{
    std::memcpy(out, row, bpp < n ? bpp : n);
    for (std::size_t i = bpp; i < n; ++i)
        out[i] = std::uint8_t(row[i] + out[i - bpp]);
}

void UnfilterUp(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::uint8_t(row[i] + prev[i]);
}

void UnfilterAverage(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t n,
                     unsigned bpp)
{
    std::size_t i = 0;
    for (; i < bpp && i < n; ++i)
        out[i] = std::uint8_t(row[i] + (prev[i] >> 1));
    for (; i < n; ++i)
        out[i] = std::uint8_t(row[i] + ((out[i - bpp] + prev[i]) >> 1));
}

void UnfilterPaeth(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t n,
                   unsigned bpp)
{
    std::size_t i = 0;
    for (; i < bpp && i < n; ++i)
        out[i] = std::uint8_t(row[i] + prev[i]);
    for (; i < n; ++i)
        out[i] = std::uint8_t(row[i] + Paeth(out[i - bpp], prev[i], prev[i - bpp]));
}

#if defined(__SSE2__) && defined(__x86_64__)
// Pixels of 3, 4, 6 and 8 bytes (8- and 16-bit RGB and RGBA, the common photographs) are
// unfiltered a pixel at a time in vector lanes; the byte-wise loops above are bound by the
// dependency on the byte to the left. A pixel is loaded with loads of its own size and joined
// in registers: copying 3 or 6 bytes into a wider variable goes through the stack, and the
// wider reload of those small stores stalls on every pixel.
template <unsigned Bpp>
__m128i LoadPixel(const std::uint8_t* p)
{
    if constexpr (Bpp == 3) {
        std::uint16_t low;
        std::memcpy(&low, p, 2);
        return _mm_cvtsi32_si128(int(std::uint32_t(low) | std::uint32_t(p[2]) << 16));
    } else if constexpr (Bpp == 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(int(v));
    } else if constexpr (Bpp == 6) {
        std::uint32_t low;
        std::uint16_t high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + 4, 2);
        return _mm_cvtsi64_si128(static_cast<long long>(std::uint64_t(low) | std::uint64_t(high) << 32));
    } else {
        static_assert(Bpp == 8);
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
}

template <unsigned Bpp>
void StorePixel(std::uint8_t* p, __m128i v)
{
    if constexpr (Bpp <= 4) {
        const std::uint32_t bits = std::uint32_t(_mm_cvtsi128_si32(v));
        std::memcpy(p, &bits, Bpp);
    } else {
        const std::uint64_t bits = std::uint64_t(_mm_cvtsi128_si64(v));
        std::memcpy(p, &bits, Bpp);
    }
}

// Sub and Average rows a block of 16 bytes at a time: one load of the row and of the row above
// for 16 / Bpp pixels, each pixel worked out in the low lanes of the block shifted down, and
// one store. Average works on complements: with na = ~left and nu = ~up,
// avg_epu8(na, nu) = ~floor((left + up) / 2), so ~out = avg_epu8(na, nu) - x, two steps a pixel.
enum class BlockFilter { Sub, Average };

template <BlockFilter Filter, unsigned Bpp, unsigned K>
void FilterStep(__m128i& left, __m128i& block, __m128i x, __m128i nu)
{
    const __m128i low = _mm_srli_si128(_mm_set1_epi8(-1), 16 - Bpp);
    if constexpr (Filter == BlockFilter::Sub)
        left = _mm_add_epi8(left, _mm_srli_si128(x, K * Bpp));
    else
        left = _mm_sub_epi8(_mm_avg_epu8(left, _mm_srli_si128(nu, K * Bpp)), _mm_srli_si128(x, K * Bpp));
    block = _mm_or_si128(block, _mm_slli_si128(_mm_and_si128(left, low), K * Bpp));
}

template <BlockFilter Filter, unsigned Bpp, unsigned... K>
__m128i FilterBlock(__m128i& left, __m128i x, __m128i nu, std::integer_sequence<unsigned, K...>)
{
    __m128i block = _mm_setzero_si128();
    (FilterStep<Filter, Bpp, K>(left, block, x, nu), ...);
    return block;
}

template <BlockFilter Filter, unsigned Bpp>
void UnfilterBlocks(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t n)
{
    constexpr unsigned PixelsABlock = 16 / Bpp;
    const __m128i ones = _mm_set1_epi8(-1);
    // Sub keeps the left pixel itself, Average its complement; both start at a left pixel of 0.
    const __m128i flip = Filter == BlockFilter::Sub ? _mm_setzero_si128() : ones;
    __m128i left = flip;
    std::size_t i = 0;
    // The 16-byte store may reach past the block's pixels, never past the row; the next block
    // or the pixels after the loop write those bytes again.
    for (; i + 16 <= n; i += PixelsABlock * Bpp) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i nu = Filter == BlockFilter::Sub
                               ? _mm_setzero_si128()
                               : _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i)), ones);
        const __m128i block = FilterBlock<Filter, Bpp>(left, x, nu, std::make_integer_sequence<unsigned, PixelsABlock>());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(block, flip));
    }
    for (; i + Bpp <= n; i += Bpp) {
        const __m128i x = LoadPixel<Bpp>(row + i);
        if constexpr (Filter == BlockFilter::Sub)
            left = _mm_add_epi8(left, x);
        else
            left = _mm_sub_epi8(_mm_avg_epu8(left, _mm_xor_si128(LoadPixel<Bpp>(prev + i), ones)), x);
        StorePixel<Bpp>(out + i, _mm_xor_si128(left, flip));
    }
}

__m128i Abs16(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

__m128i Select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <unsigned Bpp>
void UnfilterPaethPixels(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero; // left, up-left and up as 16-bit lanes
    __m128i c = zero;
    for (std::size_t i = 0; i + Bpp <= n; i += Bpp) {
        const __m128i b = _mm_unpacklo_epi8(LoadPixel<Bpp>(prev + i), zero);
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i pa = Abs16(bc);
        const __m128i pb = Abs16(ac);
        const __m128i pc = Abs16(_mm_add_epi16(bc, ac));
        const __m128i smallest = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
        __m128i predictor = Select(_mm_cmpeq_epi16(pb, smallest), b, c);
        predictor = Select(_mm_cmpeq_epi16(pa, smallest), a, predictor);
        const __m128i x = _mm_unpacklo_epi8(LoadPixel<Bpp>(row + i), zero);
        a = _mm_and_si128(_mm_add_epi16(x, predictor), _mm_set1_epi16(0xFF));
        StorePixel<Bpp>(out + i, _mm_packus_epi16(a, a));
        c = b;
    }
}

// Two 8-bit RGBA pixels widened to 16-bit lanes, to premultiplied B G R A lanes.
__m128i PremultiplyTwo(__m128i rgba)
{
    __m128i alpha = _mm_shufflelo_epi16(rgba, _MM_SHUFFLE(3, 3, 3, 3));
    alpha = _mm_shufflehi_epi16(alpha, _MM_SHUFFLE(3, 3, 3, 3));
    // x/255 rounded as in PremultipliedPixel; every step stays below 65536.
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(rgba, alpha), _mm_set1_epi16(128));
    t = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    t = Select(_mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0), rgba, t); // alpha stays as it is
    t = _mm_shufflelo_epi16(t, _MM_SHUFFLE(3, 0, 1, 2));
    return _mm_shufflehi_epi16(t, _MM_SHUFFLE(3, 0, 1, 2));
}

// 8-bit RGBA, the usual picture with alpha, four pixels at a time; returns the pixels done.
std::uint32_t ConvertRgba8(const std::uint8_t* s, std::uint32_t* out, std::uint32_t width)
{
    const __m128i zero = _mm_setzero_si128();
    std::uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * std::size_t(x)));
        const __m128i low = PremultiplyTwo(_mm_unpacklo_epi8(pixels, zero));
        const __m128i high = PremultiplyTwo(_mm_unpackhi_epi8(pixels, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
    }
    return x;
}

// SSSE3's byte shuffle turns samples into pixels in one step; x86-64 does not promise it, so
// these run where the processor has it (RowCodeOf).
__attribute__((target("ssse3"))) __m128i Shuffle(__m128i v, __m128i order)
{
    return _mm_shuffle_epi8(v, order);
}

// 8-bit RGB, four pixels from each 16-byte load (its last 4 bytes are the next pixels').
__attribute__((target("ssse3"))) std::uint32_t ConvertRgb8Ssse3(const std::uint8_t* s, std::uint32_t* out,
                                                                std::uint32_t width)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    std::uint32_t x = 0;
    for (; 3 * std::size_t(x) + 16 <= 3 * std::size_t(width); x += 4) {
        const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * std::size_t(x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(Shuffle(samples, order), alpha));
    }
    return x;
}

// 8-bit RGBA: four opaque pixels (most of most pictures) only change byte order.
__attribute__((target("ssse3"))) std::uint32_t ConvertRgba8Ssse3(const std::uint8_t* s, std::uint32_t* out,
                                                                 std::uint32_t width)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi8(-1);
    std::uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * std::size_t(x)));
        __m128i converted;
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, opaque)) & 0x8888) == 0x8888) {
            converted = Shuffle(pixels, order);
        } else {
            const __m128i low = PremultiplyTwo(_mm_unpacklo_epi8(pixels, zero));
            const __m128i high = PremultiplyTwo(_mm_unpackhi_epi8(pixels, zero));
            converted = _mm_packus_epi16(low, high);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), converted);
    }
    return x;
}

// Four 8-bit RGBA pixels in each half, widened to 16-bit lanes, premultiplied. The alpha lane is
// multiplied by 255, which the rounding gives back as it was; (t * 257) >> 16 is the same as
// (t + (t >> 8)) >> 8 for every t below 65536.
__attribute__((target("avx2"))) __m256i PremultiplyFour(__m256i rgba)
{
    const __m256i spread = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, -1, -1, 14, 15, 14, 15, 14, 15, -1, -1,
                                            6, 7, 6, 7, 6, 7, -1, -1, 14, 15, 14, 15, 14, 15, -1, -1);
    const __m256i factor = _mm256_or_si256(_mm256_shuffle_epi8(rgba, spread), _mm256_set1_epi64x(0x00FF000000000000));
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(rgba, factor), _mm256_set1_epi16(128));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(257));
}

// 8-bit RGBA, eight pixels at a time; like ConvertRgba8Ssse3 with twice the lanes.
__attribute__((target("avx2"))) std::uint32_t ConvertRgba8Avx2(const std::uint8_t* s, std::uint32_t* out,
                                                               std::uint32_t width)
{
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,
                                           2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i opaque = _mm256_set1_epi8(-1);
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * std::size_t(x)));
        if (std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(pixels, opaque)) & 0x88888888u) != 0x88888888u) {
            // the unpacks and the pack work within each 128-bit half, so the pixels keep their order
            const __m256i low = PremultiplyFour(_mm256_unpacklo_epi8(pixels, zero));
            const __m256i high = PremultiplyFour(_mm256_unpackhi_epi8(pixels, zero));
            pixels = _mm256_packus_epi16(low, high);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_shuffle_epi8(pixels, order));
    }
    return x;
}

// 16-bit samples to their high bytes (the first of each pair), 16 at a time; returns the
// samples done.
std::size_t HighBytes(const std::uint8_t* s, std::uint8_t* out, std::size_t samples)
{
    const __m128i low = _mm_set1_epi16(0xFF);
    std::size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i)), low);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i + 16)), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
    return i;
}

template <unsigned Bpp>
bool UnfilterPixels(std::uint8_t type, const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out,
                    std::size_t n)
{
    switch (type) {
    case 1: UnfilterBlocks<BlockFilter::Sub, Bpp>(row, prev, out, n); return true;
    case 3: UnfilterBlocks<BlockFilter::Average, Bpp>(row, prev, out, n); return true;
    case 4: UnfilterPaethPixels<Bpp>(row, prev, out, n); return true;
    default: return false;
    }
}
#endif

// Samples of 1, 2 or 4 bits, leftmost pixel in the high bits of each byte: a byte's pixels at a
// time, with the shifts known when compiling.
template <unsigned Bits>
void ConvertPackedBits(const PixelLayout& layout, const std::uint8_t* row, std::uint32_t* out, std::uint32_t width)
{
    constexpr unsigned PerByte = 8 / Bits;
    constexpr unsigned Mask = (1u << Bits) - 1;
    const std::uint32_t whole = width / PerByte;
    for (std::uint32_t i = 0; i < whole; ++i, out += PerByte) {
        const unsigned byte = row[i];
        for (unsigned k = 0; k < PerByte; ++k)
            out[k] = layout.Table[(byte >> (8 - Bits * (k + 1))) & Mask];
    }
    for (unsigned k = 0; k < width % PerByte; ++k)
        out[k] = layout.Table[(row[whole] >> (8 - Bits * (k + 1))) & Mask];
}

void ConvertPacked(const PixelLayout& layout, const std::uint8_t* row, std::uint32_t* out, std::uint32_t width)
{
    switch (layout.BitDepth) {
    case 1: ConvertPackedBits<1>(layout, row, out, width); break;
    case 2: ConvertPackedBits<2>(layout, row, out, width); break;
    default: ConvertPackedBits<4>(layout, row, out, width); break;
    }
}

template <unsigned Step>
void ConvertSamples(const PixelLayout& layout, const std::uint8_t* s, std::uint32_t* out, std::uint32_t width)
{
    switch (layout.ColorType) {
    case 0:
    case 3:
        for (std::uint32_t x = 0; x < width; ++x)
            out[x] = layout.Table[s[x * Step]];
        break;
    case 2:
        for (std::uint32_t x = 0; x < width; ++x, s += 3 * Step)
            out[x] = 0xFF000000u | (std::uint32_t(s[0]) << 16) | (std::uint32_t(s[Step]) << 8) | s[2 * Step];
        break;
    case 4:
        for (std::uint32_t x = 0; x < width; ++x, s += 2 * Step)
            out[x] = PremultipliedPixel(s[0], s[0], s[0], s[Step]);
        break;
    case 6:
        for (std::uint32_t x = 0; x < width; ++x, s += 4 * Step)
            out[x] = PremultipliedPixel(s[0], s[Step], s[2 * Step], s[3 * Step]);
        break;
    }
}

} // namespace

bool UnfilterRow(std::uint8_t type, const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out,
                 std::size_t rowBytes, unsigned pixelBytes)
{
#if defined(__SSE2__) && defined(__x86_64__)
    if (pixelBytes == 4 && UnfilterPixels<4>(type, row, prev, out, rowBytes))
        return true;
    if (pixelBytes == 3 && UnfilterPixels<3>(type, row, prev, out, rowBytes))
        return true;
    if (pixelBytes == 6 && UnfilterPixels<6>(type, row, prev, out, rowBytes))
        return true;
    if (pixelBytes == 8 && UnfilterPixels<8>(type, row, prev, out, rowBytes))
        return true;
#endif
    return UnfilterRowScalar(type, row, prev, out, rowBytes, pixelBytes);
}

bool UnfilterRowScalar(std::uint8_t type, const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out,
                       std::size_t rowBytes, unsigned pixelBytes)
{
    switch (type) {
    case 0: std::memcpy(out, row, rowBytes); return true;
    case 1: UnfilterSub(row, out, rowBytes, pixelBytes); return true;
    case 2: UnfilterUp(row, prev, out, rowBytes); return true;
    case 3: UnfilterAverage(row, prev, out, rowBytes, pixelBytes); return true;
    case 4: UnfilterPaeth(row, prev, out, rowBytes, pixelBytes); return true;
    default: return false;
    }
}

RowCode RowCodeOf()
{
#if defined(__SSE2__) && defined(__x86_64__)
    static const RowCode code = ProcessorHasAvx2()    ? RowCode::Avx2
                                : ProcessorHasSsse3() ? RowCode::Ssse3
                                                      : RowCode::Sse2;
    return code;
#else
    return RowCode::Scalar;
#endif
}

namespace {

void Convert8([[maybe_unused]] RowCode code, const PixelLayout& layout, const std::uint8_t* row, std::uint32_t* out,
              std::uint32_t width)
{
    std::uint32_t done = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    if (code >= RowCode::Ssse3 && layout.ColorType == 2)
        done = ConvertRgb8Ssse3(row, out, width);
    else if (code == RowCode::Avx2 && layout.ColorType == 6)
        done = ConvertRgba8Avx2(row, out, width);
    else if (code == RowCode::Ssse3 && layout.ColorType == 6)
        done = ConvertRgba8Ssse3(row, out, width);
    else if (code == RowCode::Sse2 && layout.ColorType == 6)
        done = ConvertRgba8(row, out, width);
#endif
    // done > 0 only for RGB and RGBA
    const unsigned channels = layout.ColorType == 2 ? 3 : 4;
    ConvertSamples<1>(layout, row + channels * std::size_t(done), out + done, width - done);
}

} // namespace

void ConvertRowWith(RowCode code, const PixelLayout& layout, const std::uint8_t* row, std::uint32_t* out,
                    std::uint32_t width)
{
    if (layout.BitDepth < 8) {
        ConvertPacked(layout, row, out, width);
    } else if (layout.BitDepth == 8) {
        Convert8(code, layout, row, out, width);
    } else if (code == RowCode::Scalar) {
        ConvertSamples<2>(layout, row, out, width); // the high byte comes first
    } else {
        // A piece of the row at a time through the 8-bit conversion, on the stack.
        static const unsigned Channels[7] = {1, 0, 3, 1, 2, 0, 4};
        const unsigned channels = Channels[layout.ColorType];
        constexpr std::uint32_t Piece = 256;
        std::uint8_t high[Piece * 4];
        for (std::uint32_t x = 0; x < width; x += Piece) {
            const std::uint32_t n = std::min(Piece, width - x);
            const std::uint8_t* s = row + 2 * channels * std::size_t(x);
            const std::size_t samples = channels * std::size_t(n);
            TakeHighBytes(s, high, samples);
            Convert8(code, layout, high, out + x, n);
        }
    }
}

void TakeHighBytes(const std::uint8_t* samples, std::uint8_t* out, std::size_t count)
{
    std::size_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    i = HighBytes(samples, out, count);
#endif
    for (; i < count; ++i)
        out[i] = samples[2 * i];
}

void ConvertRow(const PixelLayout& layout, const std::uint8_t* row, std::uint32_t* out, std::uint32_t width)
{
    ConvertRowWith(RowCodeOf(), layout, row, out, width);
}
