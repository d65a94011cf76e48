#include "PngImage.h"

#include "Failure.h"
#include "FileInput.h"
#include "MemoryBudget.h"
#include "PngChunks.h"
#include "PngErrors.h"
#include "PngImageData.h"
#include "PngLayout.h"
#include "PngRows.h"
#include "PngSizes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

struct Palette {
    std::uint8_t Colors[ChunkKeptMax] = {};
    unsigned Entries = 0;
    bool Seen = false;
    std::uint8_t Alpha[256] = {};
    unsigned AlphaEntries = 0;
    bool HasTransparency = false;
};

// The preview look: opaque pictures as they are (one transparent colour is not keyed out),
// real alpha premultiplied for blending over the background.
PixelLayout PixelLayoutOf(const PngHeader& header, const Palette& palette)
{
    PixelLayout layout;
    layout.ColorType = header.ColorType;
    layout.BitDepth = header.BitDepth;
    if (header.ColorType == 0) {
        const unsigned levels = header.BitDepth >= 8 ? 256 : 1u << header.BitDepth;
        for (unsigned v = 0; v < levels; ++v)
            layout.Table[v] = 0xFF000000u | (v * 255 / (levels - 1)) * 0x010101u;
    } else if (header.ColorType == 3) {
        const unsigned alphas = std::min(palette.AlphaEntries, palette.Entries);
        unsigned seeThrough = 0;
        for (unsigned i = 0; i < alphas; ++i)
            seeThrough += palette.Alpha[i] < 255;
        layout.Blend = palette.HasTransparency && seeThrough != 1;
        for (unsigned i = 0; i < 256; ++i) {
            if (i >= palette.Entries) {
                layout.Table[i] = 0xFF000000u; // an index beyond the palette shows black
                continue;
            }
            const std::uint8_t* c = palette.Colors + 3 * i;
            const unsigned a = layout.Blend && i < alphas ? palette.Alpha[i] : 255;
            layout.Table[i] = PremultipliedPixel(c[0], c[1], c[2], a);
        }
    } else {
        layout.Blend = header.ColorType == 4 || header.ColorType == 6;
    }
    return layout;
}

// A chunk other than IDAT and IEND, once its CRC has been checked. Palette and transparency
// only count before the image data, where the format puts them.
void UseChunk(const Chunk& chunk, Palette& palette, bool beforeImageData)
{
    if (chunk.Is("PLTE")) {
        if (chunk.Length % 3 != 0 || chunk.Length > 3 * 256)
            RaisePngError(PngError::InvalidPalette);
        if (beforeImageData) {
            std::memcpy(palette.Colors, chunk.Kept, chunk.Length);
            palette.Entries = chunk.Length / 3;
            palette.Seen = true;
        }
    } else if (chunk.Is("tRNS")) {
        if (chunk.Length > 256)
            RaisePngError(PngError::InvalidPalette);
        if (beforeImageData) {
            std::memcpy(palette.Alpha, chunk.Kept, chunk.Length);
            palette.AlphaEntries = chunk.Length;
            palette.HasTransparency = true;
        }
    } else if (chunk.Type[0] >= 'A' && chunk.Type[0] <= 'Z' && !chunk.Is("IHDR")) {
        RaisePngError(PngError::UnknownCriticalChunk);
    }
    // gAMA, pHYs, tIME, tEXt, zTXt and unknown ancillary chunks do not change the preview.
}

// The picture's pixels and their share of the memory budget: both go when the last holder
// lets go, so a picture handed out (the window's preview) counts for as long as it is shown.
struct HeldPicture {
    HeldPicture(std::uint8_t* bytes, MemoryReservation share) : Bytes(bytes), Share(std::move(share)) {}
    ~HeldPicture() { std::free(Bytes); }
    HeldPicture(const HeldPicture&) = delete;
    HeldPicture& operator=(const HeldPicture&) = delete;

    std::uint8_t* Bytes;
    MemoryReservation Share;
};

// malloc'd, so that the picture is never zeroed ahead of its rows.
std::shared_ptr<std::uint8_t[]> AllocatePicture(std::size_t size, MemoryReservation share)
{
    auto* p = static_cast<std::uint8_t*>(std::malloc(size));
    if (p == nullptr)
        throw std::bad_alloc();
    std::shared_ptr<HeldPicture> held;
    try {
        held = std::make_shared<HeldPicture>(p, std::move(share));
    } catch (...) {
        std::free(p);
        throw;
    }
    return std::shared_ptr<std::uint8_t[]>(held, p);
}

} // namespace

void TPngImage::Clear()
{
    header_ = PngHeader();
    width_ = 0;
    height_ = 0;
    format_ = PixelFormat::None;
    pixels_.reset();
    stride_ = 0;
}

void TPngImage::LoadFromFile(const std::string& path)
{
    FileInput file(path);
    Clear();
    try {
        Read(file);
    } catch (const PngFailure&) {
        throw;
    } catch (const OutOfMemory&) { // the process's memory budget
        RaisePngError(PngError::OutOfMemory);
    } catch (const std::bad_alloc&) {
        RaisePngError(PngError::OutOfMemory);
    }
}

void TPngImage::Read(FileInput& file)
{
    auto in = std::make_unique<ChunkInput>(file);
    auto chunk = std::make_unique<Chunk>();
    header_ = ReadHeaderChunk(*in, *chunk);
    width_ = header_.Width; // kept from here on, also when the header's values are refused
    height_ = header_.Height;
    CheckPngHeader(header_);
    const ImageLayout layout = LayoutOf(header_);
    // What the picture needs, taken before any large allocation; with other decodes running,
    // this waits for them to give back theirs. The picture's part stays with its pixels.
    MemoryReservation reservation(CheckedSum(layout.OutputSize, layout.WorkingSize));

    auto palette = std::make_unique<Palette>();
    auto pixelLayout = std::make_unique<PixelLayout>();
    std::shared_ptr<std::uint8_t[]> pixels;
    bool decoded = false;    // the first run of image data is behind
    bool haveStart = false;  // the chunk's start has been read by the image data's run
    for (bool ended = false; !ended;) {
        if (!haveStart && !ReadChunkStart(*in, *chunk))
            RaisePngError(PngError::UnexpectedEnd);
        haveStart = false;
        if (chunk->Is("IDAT") && !decoded) {
            if (header_.ColorType == 3 && !palette->Seen)
                RaisePngError(PngError::InvalidPalette);
            *pixelLayout = PixelLayoutOf(header_, *palette);
            pixels = AllocatePicture(layout.OutputSize, reservation.Part(layout.OutputSize));
            // The working set goes back before the rest of the file.
            ImageRows(layout, *pixelLayout, reinterpret_cast<std::uint32_t*>(pixels.get())).Decode(file, in, *chunk);
            decoded = haveStart = true;
            continue;
        }
        ReadChunkBody(*in, *chunk);
        ended = chunk->Is("IEND");
        if (!ended && !chunk->Is("IDAT")) // a second run of image data, after the picture is complete
            UseChunk(*chunk, *palette, !decoded);
    }
    if (!decoded)
        RaisePngError(PngError::NoImageData);
    pixels_ = std::move(pixels);
    stride_ = std::size_t(header_.Width) * 4;
    format_ = pixelLayout->Blend ? PixelFormat::Argb32Premultiplied : PixelFormat::Rgb32;
}
