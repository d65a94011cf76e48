#pragma once
// The window icon's sizes as pixels, made at build time from the PNG pictures rendered from
// quorvia.svg (IconPixels.cpp), so that the icon costs no decoding at start.
#include <cstddef>
#include <cstdint>

struct IconPicture {
    int Width;
    int Height;
    bool Premultiplied;            // else opaque
    const std::uint32_t* Pixels;   // 0xAARRGGBB, rows without padding
};

extern const IconPicture WindowIconPictures[];
extern const std::size_t WindowIconPictureCount;
