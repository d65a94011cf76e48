#pragma once
// Sizes computed from a header's values, which a crafted file chooses: every product and sum
// is checked, so that on a 32-bit size_t what does not fit is "Out of memory" instead of a
// small buffer that the rows then overrun.
#include "PngErrors.h"

#include <cstdint>
#include <limits>

template <class Size>
Size CheckedProduct(Size a, Size b)
{
    if (b != 0 && a > std::numeric_limits<Size>::max() / b)
        RaisePngError(PngError::OutOfMemory);
    return a * b;
}

template <class Size>
Size CheckedSum(Size a, Size b)
{
    if (a > std::numeric_limits<Size>::max() - b)
        RaisePngError(PngError::OutOfMemory);
    return a + b;
}

// The decoded picture: 4 bytes a pixel.
template <class Size>
Size PictureBytes(std::uint32_t width, std::uint32_t height)
{
    if (width > std::numeric_limits<Size>::max() || height > std::numeric_limits<Size>::max())
        RaisePngError(PngError::OutOfMemory);
    return CheckedProduct(CheckedProduct(Size(width), Size(height)), Size(4));
}
