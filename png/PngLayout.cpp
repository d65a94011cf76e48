#include "PngLayout.h"

#include "PngInflate.h"
#include "PngRowThread.h"
#include "PngSizes.h"
#include "PngChunks.h"
#include "PngImageData.h"

#include <algorithm>
#include <thread>

namespace {

const Pass Adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
const Pass WholePicture[1] = {{0, 0, 1, 1}};

constexpr std::size_t WindowMin = std::size_t(1) << 18; // inflated rows waiting to be unfiltered
// Pictures whose inflated stream or decoded pixels reach this have their rows used on a second
// thread, in smaller windows, while the next window is inflated. A palette or bilevel picture
// inflates little but writes 4 bytes a pixel: there the inflating thread, idle, faults in the
// picture's next pages while the other converts (a 1-bit 4000 x 3000 scan, 0.68 x the time).
constexpr std::uint64_t RowThreadMin = std::uint64_t(4) << 20;
constexpr std::size_t ThreadWindowMin = std::size_t(1) << 17;

std::uint32_t Extent(std::uint32_t size, std::uint32_t start, std::uint32_t step)
{
    return size > start ? (size - start + step - 1) / step : 0;
}

// The windows, two unfiltered rows, a pass's converted row, high bytes, gathered image data, the
// file's read buffers (a second one when zlib reads the image data again) and the inflaters' state.
std::size_t WorkingSizeOf(const ImageLayout& g)
{
    const std::size_t row = CheckedSum(g.RowBytesMax, std::size_t(1));
    const std::size_t windows = g.RowThread ? PngRowThread::Buffers : 1;
    std::size_t working = CheckedSum(CheckedProduct(g.WindowSize, windows), CheckedProduct(row, std::size_t(2)));
    working = CheckedSum(working, CheckedProduct<std::size_t>(g.Header.Width, 4));
    working = CheckedSum(working, row / 2); // a 16-bit row's high bytes
    working = CheckedSum(working, ImageDataInput::GatheredMax);
    return CheckedSum(working, 2 * ChunkInput::BlockMax + FastInflaterStateBytes() + 64 * 1024);
}

} // namespace

std::size_t ImageLayout::RowBytes(std::uint32_t width) const
{
    return CheckedSum(CheckedProduct<std::size_t>(width, BitsPerPixel), std::size_t(7)) / 8;
}

std::uint32_t ImageLayout::PassWidth(int pass) const
{
    return Extent(Header.Width, Passes[pass].X0, Passes[pass].Dx);
}

std::uint32_t ImageLayout::PassHeight(int pass) const
{
    return Extent(Header.Height, Passes[pass].Y0, Passes[pass].Dy);
}

ImageLayout LayoutOf(const PngHeader& header)
{
    static const unsigned Channels[7] = {1, 0, 3, 1, 2, 0, 4};
    ImageLayout g;
    g.Header = header;
    g.Passes = header.Interlace == 1 ? Adam7 : WholePicture;
    g.PassCount = header.Interlace == 1 ? 7 : 1;
    g.BitsPerPixel = Channels[header.ColorType] * header.BitDepth;
    g.PixelBytes = std::max(1u, g.BitsPerPixel / 8);
    for (int p = 0; p < g.PassCount; ++p) {
        const std::uint32_t w = g.PassWidth(p);
        const std::uint32_t h = g.PassHeight(p);
        if (w == 0 || h == 0)
            continue; // an empty pass has no rows, not even filter bytes
        g.RowBytesMax = std::max(g.RowBytesMax, g.RowBytes(w));
        g.FilteredBytes = CheckedSum(g.FilteredBytes, CheckedProduct<std::uint64_t>(h, 1 + g.RowBytes(w)));
    }
    g.OutputSize = PictureBytes<std::size_t>(header.Width, header.Height);
    static const bool severalCores = std::thread::hardware_concurrency() > 1;
    g.RowThread = std::max<std::uint64_t>(g.FilteredBytes, g.OutputSize) >= RowThreadMin && severalCores;
    const std::size_t row = CheckedSum(g.RowBytesMax, std::size_t(1));
    g.WindowSize = std::max(g.RowThread ? ThreadWindowMin : WindowMin, CheckedProduct(row, std::size_t(2)));
    g.WorkingSize = WorkingSizeOf(g);
    return g;
}

RowCursor::RowCursor(const ImageLayout& layout) : layout_(&layout)
{
    StartPass();
}

void RowCursor::StartPass()
{
    y_ = 0;
    while (++pass_ < layout_->PassCount) {
        width_ = layout_->PassWidth(pass_);
        height_ = layout_->PassHeight(pass_);
        if (width_ != 0 && height_ != 0)
            break;
    }
    rowBytes_ = Done() ? 0 : layout_->RowBytes(width_);
}

void RowCursor::Next()
{
    if (++y_ == height_)
        StartPass();
}

std::size_t RowCursor::SkipRowsWithin(std::size_t room)
{
    std::size_t size = 0;
    while (!Done() && 1 + rowBytes_ <= room - size) {
        size += 1 + rowBytes_;
        Next();
    }
    return size;
}
