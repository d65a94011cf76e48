#pragma once
// From inflated PNG rows to preview pixels: undoing the row filters and turning samples into
// 32-bit pixels.
#include <cstddef>
#include <cstdint>

// Undoes filter `type` of one row of `rowBytes` bytes against the previous unfiltered row
// `prev` (zeros above a pass's first row). `pixelBytes` is the distance of the byte to the
// left (at least 1). False when `type` is not one of the five filter types.
bool UnfilterRow(std::uint8_t type, const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out,
                 std::size_t rowBytes, unsigned pixelBytes);

// The same with the byte-wise loops only. UnfilterRow takes vector lanes where the machine has
// them, so on x86 this path never runs otherwise; the tests hold the two against each other.
bool UnfilterRowScalar(std::uint8_t type, const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out,
                       std::size_t rowBytes, unsigned pixelBytes);

struct PixelLayout {
    std::uint8_t ColorType = 0;
    std::uint8_t BitDepth = 0;
    bool Blend = false;           // premultiplied alpha; otherwise every pixel is opaque
    std::uint32_t Table[256] = {}; // grey level or palette index (high byte for 16 bits) to pixel
};

// Converts one unfiltered row of `width` pixels to 0xAARRGGBB pixels, with the best vector
// code the processor runs.
void ConvertRow(const PixelLayout& layout, const std::uint8_t* row, std::uint32_t* out, std::uint32_t width);

// The vector code a row conversion may use; the tests hold each one the processor runs
// against the byte-wise loops.
enum class RowCode { Scalar, Sse2, Ssse3, Avx2 }; // each one runs every code before it
RowCode RowCodeOf(); // the best one this processor runs
void ConvertRowWith(RowCode code, const PixelLayout& layout, const std::uint8_t* row, std::uint32_t* out,
                    std::uint32_t width);

// The high byte of each of `count` 16-bit samples. The row filters work on each byte against the
// bytes in the same place of the pixels beside and above, so the high bytes alone unfilter as an
// 8-bit row with half the pixel size: the preview uses no more of a 16-bit sample.
void TakeHighBytes(const std::uint8_t* samples, std::uint8_t* out, std::size_t count);

// 0xAARRGGBB with each colour multiplied by alpha/255, rounded to nearest.
inline std::uint32_t PremultipliedPixel(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    // Red and blue share one multiply; x + 128 + ((x + 128) >> 8) >> 8 is x/255 rounded for x <= 255*255.
    std::uint32_t rb = ((r << 16) | b) * a + 0x800080;
    rb = ((rb + ((rb >> 8) & 0xFF00FF)) >> 8) & 0xFF00FF;
    std::uint32_t ga = g * a + 0x80;
    ga = ((ga + (ga >> 8)) >> 8) & 0xFF;
    return (a << 24) | rb | (ga << 8);
}
