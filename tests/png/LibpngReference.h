/*
 * Decodes a PNG file with libpng into the 32-bit pixels the tests compare with. DecodeWithLibpng
 * first settles from the header and the tRNS chunk whether the picture blends, then has libpng
 * bring every format to four bytes a pixel, and passes each pixel through Expected. A false result
 * means the reference is not to be used.
 */
#pragma once
// libpng as the reference: what the window shows of a PNG file, decoded by libpng.
#include <QFile>
#include <QString>

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

struct Reference {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    bool Blend = false;
    // Row by row from the top with no padding: pixel (x, y) is at y * Width + x.
    std::vector<std::uint32_t> Pixels; // what the window shows, 0xAARRGGBB
};

inline std::uint32_t Expected(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a, bool blend)
{
    if (!blend)
        return 0xFF000000u | (r << 16) | (g << 8) | b;
    // Premultiplies with rounding to the nearest: 0x40 at alpha 0x80 gives (64 * 128 + 127) / 255
    // = 32, which is 0x20.
    const auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (mul(r) << 16) | (mul(g) << 8) | mul(b);
}

inline bool DecodeWithLibpng(const QString& path, Reference& ref)
{
    FILE* file = fopen(QFile::encodeName(path).constData(), "rb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    std::vector<std::uint8_t> rgba;
    // libpng reports errors by jumping back here, so both of its structures and the file are
    // released in one place.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const int colorType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    int seeThrough = 0;
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    const bool hasTrns = png_get_tRNS(png, info, &alphas, &alphaCount, nullptr) != 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE && hasTrns)
        for (int i = 0; i < alphaCount; ++i)
            seeThrough += alphas[i] < 255;
    // Exactly one see-through palette entry does not make the picture blend: alphas FF 80 count
    // one, 00 80 count two.
    ref.Blend = (colorType & PNG_COLOR_MASK_ALPHA) || (colorType == PNG_COLOR_TYPE_PALETTE && hasTrns && seeThrough != 1);

    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (hasTrns && ref.Blend)
        png_set_tRNS_to_alpha(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    ref.Width = png_get_image_width(png, info);
    ref.Height = png_get_image_height(png, info);
    // Rows not four bytes a pixel would break the buffer layout below, so this takes the error
    // path too.
    if (png_get_rowbytes(png, info) != std::size_t(ref.Width) * 4)
        longjmp(png_jmpbuf(png), 1);
    rgba.resize(std::size_t(ref.Width) * ref.Height * 4);
    for (std::uint32_t y = 0; y < ref.Height; ++y)
        rows.push_back(rgba.data() + std::size_t(y) * ref.Width * 4);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(file);

    for (std::size_t i = 0; i < rgba.size(); i += 4)
        ref.Pixels.push_back(Expected(rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3], ref.Blend));
    return true;
}
