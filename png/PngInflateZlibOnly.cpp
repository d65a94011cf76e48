// The build without a fast back end (MinGW, where ISA-L has no package): zlib does it all.
#include "PngInflate.h"

#include <zlib.h>

std::unique_ptr<Inflater> MakeFastInflater()
{
    return MakeZlibInflater();
}

bool HasFastInflater()
{
    return false;
}

std::size_t FastInflaterStateBytes()
{
    return 0; // zlib's own state is in the reader's allowance already
}

std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    return std::uint32_t(crc32_z(crc, data, size));
}
