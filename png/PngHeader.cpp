#include "PngHeader.h"

#include "../svg/Failure.h"
#include "PngErrors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

PngHeader ParsePngHeader(const std::uint8_t* data, std::size_t size)
{
    if (size < 8 || std::memcmp(data, PngSignature, 8) != 0)
        RaisePngError(PngError::InvalidSignature);
    if (size < 16)
        RaisePngError(PngError::UnexpectedEnd);
    const std::uint32_t length = ReadPngU32(data + 8);
    if (std::memcmp(data + 12, "IHDR", 4) != 0)
        RaisePngError(PngError::IhdrNotFirst);
    if (length > 0x7FFFFFFFu || size < PngHeaderBytes(length))
        RaisePngError(PngError::UnexpectedEnd);
    const std::uint8_t* chunk = data + 12; // type and data, as the CRC covers them
    const std::uint32_t crc = crc32(crc32(0, nullptr, 0), chunk, 4 + length);
    if (crc != ReadPngU32(chunk + 4 + length))
        RaisePngError(PngError::CrcError);
    if (length < 13)
        RaisePngError(PngError::IhdrCorrupted);
    return PngHeaderFromIhdr(data + 16);
}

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

PngHeader ReadPngHeader(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        RaiseCannotOpen(path, errno);
    std::vector<std::uint8_t> head(PngHeaderBytes(13));
    std::size_t have = 0;
    auto fill = [&](std::size_t want) {
        while (have < want) {
            const ssize_t got = read(fd, head.data() + have, want - have);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            have += std::size_t(got);
        }
    };
    fill(head.size());
    // A header chunk longer than 13 bytes needs the rest of it for its CRC.
    if (have >= 16 && std::memcmp(head.data() + 12, "IHDR", 4) == 0) {
        const std::uint32_t length = ReadPngU32(head.data() + 8);
        if (length > 13 && length <= 0x7FFFFFFFu && length <= (1u << 24)) {
            head.resize(PngHeaderBytes(length));
            fill(head.size());
        }
    }
    close(fd);
    return ParsePngHeader(head.data(), have);
}
