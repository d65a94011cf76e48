#include "PngRows.h"

#include <cstdlib>
#include <cstring>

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

// Samples of 1, 2 or 4 bits, leftmost pixel in the high bits of each byte.
void ConvertPacked(const PixelLayout& layout, const std::uint8_t* row, std::uint32_t* out, std::uint32_t width)
{
    const unsigned bits = layout.BitDepth;
    const unsigned mask = (1u << bits) - 1;
    const unsigned perByte = 8 / bits;
    for (std::uint32_t x = 0; x < width; ++x) {
        const unsigned shift = 8 - bits - (x % perByte) * bits;
        out[x] = layout.Table[(row[x / perByte] >> shift) & mask];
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
    switch (type) {
    case 0: std::memcpy(out, row, rowBytes); return true;
    case 1: UnfilterSub(row, out, rowBytes, pixelBytes); return true;
    case 2: UnfilterUp(row, prev, out, rowBytes); return true;
    case 3: UnfilterAverage(row, prev, out, rowBytes, pixelBytes); return true;
    case 4: UnfilterPaeth(row, prev, out, rowBytes, pixelBytes); return true;
    default: return false;
    }
}

void ConvertRow(const PixelLayout& layout, const std::uint8_t* row, std::uint32_t* out, std::uint32_t width)
{
    if (layout.BitDepth < 8)
        ConvertPacked(layout, row, out, width);
    else if (layout.BitDepth == 8)
        ConvertSamples<1>(layout, row, out, width);
    else
        ConvertSamples<2>(layout, row, out, width); // 16 bits: the high byte comes first
}
