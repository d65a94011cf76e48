#pragma once
// The row assembler: whole filtered rows of the inflated stream, in the order they come, each
// unfiltered against the one before while both are in cache and converted straight into its
// place in the picture (an interlaced pass's pixels to their places in the picture).
#include "PngLayout.h"
#include "PngRows.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class RowAssembler {
public:
    RowAssembler(const ImageLayout& layout, const PixelLayout& pixels, std::uint32_t* out);

    // From the first row again.
    void Restart();
    // The rows in `data`, each with its filter byte; a piece of a row at the end is left.
    void UseRows(const std::uint8_t* data, std::size_t size);
    // True once a row had a filter type PNG does not have.
    bool BadFilter() const { return badFilter_; }

private:
    void UnfilterAndConvert(const std::uint8_t* row);
    void PlacePassRow();

    const ImageLayout& g_;
    PixelLayout pixels_;
    std::uint32_t* out_;
    RowCursor cursor_;
    std::vector<std::uint8_t> rows_;       // the previous and the current unfiltered row
    std::vector<std::uint32_t> passRow_;   // an interlaced pass's converted row
    std::vector<std::uint8_t> highBytes_;  // of a 16-bit row, before unfiltering
    std::uint8_t* prev_ = nullptr;
    std::uint8_t* cur_ = nullptr;
    bool badFilter_ = false;
};
