#pragma once
// The PNG signature and header chunk (IHDR): what a file states about its picture
// before any image data are read.
#include <cstddef>
#include <cstdint>

constexpr std::uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// PNG integers are big-endian.
inline std::uint32_t ReadPngU32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

struct PngHeader {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint8_t BitDepth = 0;
    std::uint8_t ColorType = 0;
    std::uint8_t Compression = 0;
    std::uint8_t Filter = 0;
    std::uint8_t Interlace = 0;
};

// The signature, then the first chunk, which must be IHDR with a valid CRC and at least
// 13 bytes of data. Throws the reader's message otherwise (the field values are not judged here).
PngHeader ParsePngHeader(const std::uint8_t* data, std::size_t size);

// Refuses field values the reader cannot decode, in the order it checks them: a side above
// 65535 or zero, compression, interlace, colour type, bit depth for that colour type, filter.
void CheckPngHeader(const PngHeader& header);

// ParsePngHeader, then CheckPngHeader: the header of a file the reader would go on to decode.
PngHeader ParseCheckedPngHeader(const std::uint8_t* data, std::size_t size);

// The fields of the 13 bytes of IHDR data at `ihdr`.
PngHeader PngHeaderFromIhdr(const std::uint8_t* ihdr);

// Bytes needed to parse the header of a file whose first chunk has the given data length.
constexpr std::size_t PngHeaderBytes(std::uint32_t ihdrLength) { return 8 + 8 + std::size_t(ihdrLength) + 4; }
