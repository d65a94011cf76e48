/*
 * Reads a PNG's header from the file's first bytes and decides whether its values are supported.
 * ParsePngHeader checks the signature, the chunk and its CRC, and PngHeaderFromIhdr picks out the
 * fields; CheckPngHeader then judges the values. The first check to fail throws, so their order
 * decides which message the user sees.
 */
#include "PngHeader.h"

#include "PngErrors.h"

#include <cstring>
#include <zlib.h>

namespace {

constexpr std::uint32_t MaxSide = 65535;

// The default case stands for types 2, 4 and 6 only, because CheckPngHeader refuses unknown types
// before it asks here.
bool BitDepthAllowed(std::uint8_t colorType, std::uint8_t depth)
{
    switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default: return depth == 8 || depth == 16;
    }
}

} // namespace

void CheckPngHeader(const PngHeader& header)
{
    if (header.Width > MaxSide || header.Height > MaxSide)
        RaisePngError(PngError::SizeExceeded);
    if (header.Width == 0 || header.Height == 0)
        RaisePngError(PngError::IhdrCorrupted);
    if (header.Compression != 0)
        RaisePngError(PngError::UnknownCompression);
    if (header.Interlace > 1)
        RaisePngError(PngError::UnknownInterlace);
    const std::uint8_t type = header.ColorType;
    if (type != 0 && type != 2 && type != 3 && type != 4 && type != 6)
        RaisePngError(PngError::UnknownColorType);
    if (!BitDepthAllowed(type, header.BitDepth))
        RaisePngError(PngError::InvalidBitDepth);
    if (header.Filter != 0) // filtering belongs to the compression scheme
        RaisePngError(PngError::UnknownCompression);
}

PngHeader ParsePngHeader(const std::uint8_t* data, std::size_t size)
{
    if (size < 8 || std::memcmp(data, PngSignature, 8) != 0)
        RaisePngError(PngError::InvalidSignature);
    if (size < 16)
        RaisePngError(PngError::UnexpectedEnd);
    const std::uint32_t length = ReadPngU32(data + 8);
    if (std::memcmp(data + 12, "IHDR", 4) != 0)
        RaisePngError(PngError::IhdrNotFirst);
    // Must come before the CRC, which reads up to byte 20 + length: a 13-byte IHDR needs 33 bytes
    // in all.
    if (length > 0x7FFFFFFFu || size < PngHeaderBytes(length))
        RaisePngError(PngError::UnexpectedEnd);
    const std::uint8_t* chunk = data + 12; // type and data, as the CRC covers them
    const std::uint32_t crc = crc32(crc32(0, nullptr, 0), chunk, 4 + length);
    if (crc != ReadPngU32(chunk + 4 + length))
        RaisePngError(PngError::CrcError);
    // Tested after the CRC, so that a damaged chunk is reported as such and not as a short header.
    if (length < 13)
        RaisePngError(PngError::IhdrCorrupted);
    return PngHeaderFromIhdr(data + 16);
}

PngHeader ParseCheckedPngHeader(const std::uint8_t* data, std::size_t size)
{
    const PngHeader header = ParsePngHeader(data, size);
    CheckPngHeader(header);
    return header;
}

// The caller makes sure that 13 bytes are there. The values are taken unjudged; the sides are
// big-endian, so 00 00 01 00 is 256.
PngHeader PngHeaderFromIhdr(const std::uint8_t* ihdr)
{
    PngHeader header;
    header.Width = ReadPngU32(ihdr);
    header.Height = ReadPngU32(ihdr + 4);
    header.BitDepth = ihdr[8];
    header.ColorType = ihdr[9];
    header.Compression = ihdr[10];
    header.Filter = ihdr[11];
    header.Interlace = ihdr[12];
    return header;
}
