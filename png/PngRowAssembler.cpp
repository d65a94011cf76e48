/*
 * Turns inflated bytes into finished pixels one row at a time. UseRows walks the cursor over the
 * data, and each row is unfiltered into one of two alternating buffers, then converted into the
 * picture directly or, when interlaced, through passRow_. The cursor and previous row carry over
 * between calls, so data must arrive in stream order.
 */
#include "PngRowAssembler.h"

#include <cstring>
#include <utility>

RowAssembler::RowAssembler(const ImageLayout& layout, const PixelLayout& pixels, std::uint32_t* out)
    : g_(layout), pixels_(pixels), out_(out), cursor_(layout), rows_(2 * layout.RowBytesMax),
      passRow_(layout.PassCount > 1 ? layout.Header.Width : 0),
      highBytes_(layout.Header.BitDepth == 16 ? layout.RowBytesMax / 2 : 0)
{
    if (layout.Header.BitDepth == 16)
        pixels_.BitDepth = 8; // the rows are unfiltered and converted from their high bytes
    Restart();
}

void RowAssembler::Restart()
{
    cursor_ = RowCursor(g_);
    badFilter_ = false;
}

void RowAssembler::UseRows(const std::uint8_t* data, std::size_t size)
{
    // An incomplete last row is not stored, so the caller must pass it again from its filter byte.
    while (!cursor_.Done() && 1 + cursor_.RowBytes() <= size) {
        if (cursor_.FirstOfPass()) {
            prev_ = rows_.data();
            cur_ = rows_.data() + g_.RowBytesMax;
            std::memset(prev_, 0, cursor_.RowBytes());
        }
        if (!badFilter_) // after a bad row the rest are only counted, to tell a short stream apart
            UnfilterAndConvert(data);
        data += 1 + cursor_.RowBytes();
        size -= 1 + cursor_.RowBytes();
        cursor_.Next();
    }
}

void RowAssembler::UnfilterAndConvert(const std::uint8_t* row)
{
    std::size_t rowBytes = cursor_.RowBytes();
    unsigned pixelBytes = g_.PixelBytes;
    const std::uint8_t* filtered = row + 1;
    if (g_.Header.BitDepth == 16) {
        // PNG filters combine bytes only with bytes pixelBytes away or directly above, so high
        // bytes unfilter independently of low ones; 16-bit RGBA's distance of 8 becomes 4.
        rowBytes /= 2;
        pixelBytes /= 2;
        TakeHighBytes(filtered, highBytes_.data(), rowBytes);
        filtered = highBytes_.data();
    }
    if (!UnfilterRow(row[0], filtered, prev_, cur_, rowBytes, pixelBytes)) {
        badFilter_ = true;
        return;
    }
    if (g_.PassCount == 1)
        ConvertRow(pixels_, cur_, out_ + std::size_t(cursor_.Y()) * g_.Header.Width, cursor_.Width());
    else
        PlacePassRow();
    std::swap(prev_, cur_);
}

void RowAssembler::PlacePassRow()
{
    const Pass& pass = g_.Passes[cursor_.PassIndex()];
    ConvertRow(pixels_, cur_, passRow_.data(), cursor_.Width());
    // With X0 = 4 and Dx = 8, pass pixel 2 lands in column 4 + 2 * 8 = 20.
    std::uint32_t* to = out_ + std::size_t(pass.Y0 + cursor_.Y() * pass.Dy) * g_.Header.Width + pass.X0;
    for (std::uint32_t x = 0; x < cursor_.Width(); ++x)
        to[std::size_t(x) * pass.Dx] = passRow_[x];
}
