#pragma once
// The image layout: what the header alone says about the picture's rows (passes, row sizes, the
// size of the inflated stream) and about the reader's buffers for them.
#include "PngHeader.h"

#include <cstddef>
#include <cstdint>

struct Pass {
    std::uint32_t X0, Y0, Dx, Dy;
};

struct ImageLayout {
    PngHeader Header;
    const Pass* Passes = nullptr;
    int PassCount = 1;
    unsigned BitsPerPixel = 0;
    unsigned PixelBytes = 0;         // filter distance
    std::size_t RowBytesMax = 0;     // of the widest pass, without its filter byte
    std::uint64_t FilteredBytes = 0; // the inflated stream: every pass's rows with their filter bytes
    std::size_t OutputSize = 0;      // 32-bit pixels
    bool RowThread = false;          // rows used on a thread of their own
    std::size_t WindowSize = 0;      // inflated rows waiting to be used (each of the thread's buffers)
    std::size_t WorkingSize = 0;     // everything beside the picture while decoding

    std::size_t RowBytes(std::uint32_t width) const;
    std::uint32_t PassWidth(int pass) const;
    std::uint32_t PassHeight(int pass) const;
};

// Throws "Out of memory" where a size does not fit.
ImageLayout LayoutOf(const PngHeader& header);

// The rows of the stream in order: pass by pass, empty passes left out.
class RowCursor {
public:
    explicit RowCursor(const ImageLayout& layout);

    bool Done() const { return pass_ == layout_->PassCount; }
    int PassIndex() const { return pass_; }
    std::uint32_t Y() const { return y_; }        // within the pass
    std::uint32_t Width() const { return width_; } // of the pass
    std::size_t RowBytes() const { return rowBytes_; } // without the filter byte
    bool FirstOfPass() const { return y_ == 0; }
    void Next();
    // Moves past the whole rows that fit in `room` bytes (their filter bytes too); their size.
    std::size_t SkipRowsWithin(std::size_t room);

private:
    void StartPass();

    const ImageLayout* layout_;
    int pass_ = -1;
    std::uint32_t y_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::size_t rowBytes_ = 0;
};
