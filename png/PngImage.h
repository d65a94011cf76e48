#pragma once
// The preview image: one decoded PNG held as 32-bit pixels in a buffer that the window's
// QImage takes over (TakePixels), so that the window holds the picture once. The pixels keep
// their share of the process's memory budget for as long as they live, wherever they go: a
// thread that holds a picture and loads one that does not fit beside it waits for ever, unless
// under SharesFailAtOnce (MemoryBudget.h).
// Plain C++ (no Qt), so the command-line tool, tests, benchmark and fuzzer share it.
#include "PngHeader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class FileInput;

class TPngImage {
public:
    // 0xAARRGGBB in native byte order (QImage::Format_RGB32 / Format_ARGB32_Premultiplied);
    // Rgb32 pixels have alpha 0xFF.
    enum class PixelFormat { None, Rgb32, Argb32Premultiplied };

    // Throws PngFailure (FileFailure when the file cannot be opened or read again) with the
    // user's message. When the file cannot be opened the previous image stays; otherwise it is
    // discarded first, and after a failure Width() and Height() are what the file's header
    // stated (0 when no header was read).
    void LoadFromFile(const std::string& path);

    std::uint32_t Width() const { return width_; }
    std::uint32_t Height() const { return height_; }
    bool HasPixels() const { return pixels_ != nullptr; }
    PixelFormat Format() const { return format_; }
    const std::uint8_t* Pixels() const { return pixels_.get(); }
    // Hands the pixels over: they live as long as their new holders, however this image goes
    // on; it keeps its header, size and format, but HasPixels() is false from here on.
    std::shared_ptr<std::uint8_t[]> TakePixels() { return std::move(pixels_); }
    std::size_t Stride() const { return stride_; }
    const PngHeader& Header() const { return header_; }

private:
    void Clear();
    void Read(FileInput& file);

    PngHeader header_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    PixelFormat format_ = PixelFormat::None;
    std::shared_ptr<std::uint8_t[]> pixels_;
    std::size_t stride_ = 0;
};
