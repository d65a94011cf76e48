#include "PngImage.h"

#include "../svg/Failure.h"
#include "PngErrors.h"
#include "PngRows.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libdeflate.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

namespace {

constexpr std::size_t ReadBufferMost = std::size_t(1) << 18;
constexpr std::uint32_t MaxChunkLength = 0x7FFFFFFFu;
constexpr std::size_t KeptMost = 768; // the largest chunk whose contents we use: a full PLTE

// The largest block of memory one picture may take: half the physical memory, so that a
// crafted header is refused before the system starts killing processes.
std::size_t MemoryBudget()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    std::size_t budget = pages > 0 && pageSize > 0 ? std::size_t(pages) / 2 * std::size_t(pageSize) : 0;
#ifdef PNG_MEMORY_BUDGET
    budget = std::min<std::size_t>(budget, PNG_MEMORY_BUDGET); // sanitizer builds run under a tighter limit
#endif
    return budget;
}

// malloc'd, so that large blocks are never zeroed ahead of use and can shrink in place.
struct BlockDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<std::uint8_t[], BlockDeleter>;

Block Allocate(std::size_t size)
{
    auto* p = static_cast<std::uint8_t*>(std::malloc(size));
    if (p == nullptr)
        throw std::bad_alloc();
    return Block(p);
}

// Buffered reading; a read error ends the file like its real end does.
class FileInput {
public:
    FileInput(int fd, std::size_t fileSize)
        : fd_(fd), buffer_(std::clamp<std::size_t>(fileSize, 4096, ReadBufferMost))
    {
    }

    // Up to `most` bytes at `data`, valid until the next call; 0 at the end of the file.
    std::size_t Take(const std::uint8_t*& data, std::size_t most)
    {
        if (pos_ == end_ && !Fill())
            return 0;
        const std::size_t n = std::min(most, end_ - pos_);
        data = buffer_.data() + pos_;
        pos_ += n;
        consumed_ += n;
        return n;
    }

    // Exactly `size` bytes into `to`; false when the file ends first.
    bool Read(std::uint8_t* to, std::size_t size)
    {
        while (size > 0) {
            if (pos_ == end_ && size >= buffer_.size()) { // large runs bypass the buffer
                const ssize_t got = ReadSome(to, std::min<std::size_t>(size, 1u << 30));
                if (got <= 0)
                    return false;
                to += got;
                size -= std::size_t(got);
                consumed_ += std::size_t(got);
                continue;
            }
            const std::uint8_t* data = nullptr;
            const std::size_t n = Take(data, size);
            if (n == 0)
                return false;
            std::memcpy(to, data, n);
            to += n;
            size -= n;
        }
        return true;
    }

    std::size_t Consumed() const { return consumed_; }

private:
    ssize_t ReadSome(std::uint8_t* to, std::size_t size)
    {
        ssize_t got;
        do
            got = read(fd_, to, size);
        while (got < 0 && errno == EINTR);
        return got;
    }

    bool Fill()
    {
        const ssize_t got = ReadSome(buffer_.data(), buffer_.size());
        if (got <= 0)
            return false;
        pos_ = 0;
        end_ = std::size_t(got);
        return true;
    }

    int fd_;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::size_t consumed_ = 0;
};

struct Chunk {
    std::uint32_t Length = 0;
    char Type[5] = {};
    std::uint8_t Kept[KeptMost]; // the first bytes of the data
    std::uint32_t Crc = 0;       // over type and data read so far

    bool Is(const char* type) const { return std::memcmp(Type, type, 4) == 0; }
};

// The chunk's length and type; false at the end of the file.
bool ReadChunkStart(FileInput& in, Chunk& chunk)
{
    std::uint8_t start[8];
    if (!in.Read(start, 8))
        return false;
    chunk.Length = ReadPngU32(start);
    std::memcpy(chunk.Type, start + 4, 4);
    if (chunk.Length > MaxChunkLength)
        RaisePngError(PngError::UnexpectedEnd);
    chunk.Crc = std::uint32_t(libdeflate_crc32(0, start + 4, 4));
    return true;
}

// Checks the CRC that follows the chunk's data.
void ReadChunkCrc(FileInput& in, const Chunk& chunk)
{
    std::uint8_t crc[4];
    if (!in.Read(crc, 4))
        RaisePngError(PngError::UnexpectedEnd);
    if (ReadPngU32(crc) != chunk.Crc)
        RaisePngError(PngError::CrcError);
}

// The data and CRC of a chunk other than IDAT, keeping the first KeptMost bytes.
void ReadChunkBody(FileInput& in, Chunk& chunk)
{
    std::size_t left = chunk.Length;
    std::size_t kept = 0;
    while (left > 0) {
        const std::uint8_t* data = nullptr;
        const std::size_t n = in.Take(data, left);
        if (n == 0)
            RaisePngError(PngError::UnexpectedEnd);
        const std::size_t keep = std::min(n, KeptMost - kept);
        std::memcpy(chunk.Kept + kept, data, keep);
        kept += keep;
        chunk.Crc = std::uint32_t(libdeflate_crc32(chunk.Crc, data, n));
        left -= n;
    }
    ReadChunkCrc(in, chunk);
}

struct Pass {
    std::uint32_t X0, Y0, Dx, Dy;
};
const Pass Adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
const Pass WholePicture = {0, 0, 1, 1};

std::uint32_t PassExtent(std::uint32_t size, std::uint32_t start, std::uint32_t step)
{
    return size > start ? (size - start + step - 1) / step : 0;
}

// Sizes that follow from the header alone.
struct Geometry {
    const Pass* Passes = &WholePicture;
    int PassCount = 1;
    unsigned BitsPerPixel = 0;
    unsigned PixelBytes = 0;      // filter distance
    std::size_t RowBytesMost = 0; // of the widest pass
    std::size_t FilteredSize = 0; // inflated data: every pass's rows with their filter bytes
    std::size_t OutputSize = 0;   // 32-bit pixels
    std::size_t BufferSize = 0;   // output and filtered data together, see DecodeRows

    std::size_t RowBytes(std::uint32_t width) const { return (std::size_t(width) * BitsPerPixel + 7) / 8; }
};

Geometry GeometryOf(const PngHeader& header)
{
    static const unsigned Channels[7] = {1, 0, 3, 1, 2, 0, 4};
    Geometry g;
    if (header.Interlace == 1) {
        g.Passes = Adam7;
        g.PassCount = 7;
    }
    g.BitsPerPixel = Channels[header.ColorType] * header.BitDepth;
    g.PixelBytes = std::max(1u, g.BitsPerPixel / 8);
    for (int p = 0; p < g.PassCount; ++p) {
        const std::uint32_t w = PassExtent(header.Width, g.Passes[p].X0, g.Passes[p].Dx);
        const std::uint32_t h = PassExtent(header.Height, g.Passes[p].Y0, g.Passes[p].Dy);
        if (w == 0 || h == 0)
            continue; // an empty pass has no rows, not even filter bytes
        g.RowBytesMost = std::max(g.RowBytesMost, g.RowBytes(w));
        g.FilteredSize += std::size_t(h) * (1 + g.RowBytes(w));
    }
    g.OutputSize = std::size_t(header.Width) * header.Height * 4;
    // Rows of a plain picture are converted in place, each over data already used; passes
    // scatter their pixels, so an interlaced picture keeps its filtered data apart.
    g.BufferSize = header.Interlace == 1 ? g.FilteredSize + g.OutputSize : std::max(g.FilteredSize, g.OutputSize);
    return g;
}

struct Palette {
    std::uint8_t Colors[KeptMost] = {};
    unsigned Entries = 0;
    bool Seen = false;
    std::uint8_t Alpha[256] = {};
    unsigned AlphaEntries = 0;
    bool HasTransparency = false;
};

// The preview look: opaque pictures as they are (one transparent colour is not keyed out),
// real alpha premultiplied for blending over the background.
PixelLayout LayoutOf(const PngHeader& header, const Palette& palette)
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

// zlib's streaming inflate of the image data into `out` (`outSize` bytes, the picture's
// filtered data), or only through a small scratch buffer when `out` is null. Slower than the
// fast path, but it tells the failures apart, and takes data that go on beyond the picture as
// a streaming reader does. Raises the inflate failure; returns the bytes produced.
std::size_t InflateStreaming(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize)
{
    constexpr std::size_t Piece = std::size_t(1) << 30; // avail_in and avail_out are 32 bits
    std::uint8_t scratch[16384];
    z_stream z{};
    int rc = inflateInit(&z);
    if (rc != Z_OK)
        RaiseInflateError(rc);
    std::size_t inLeft = inSize;
    std::size_t outLeft = outSize;
    for (;;) {
        if (z.avail_in == 0 && inLeft > 0) {
            z.next_in = const_cast<Bytef*>(in + (inSize - inLeft));
            z.avail_in = uInt(std::min(inLeft, Piece));
            inLeft -= z.avail_in;
        }
        if (z.avail_out == 0 && outLeft > 0) {
            z.next_out = out != nullptr ? out + (outSize - outLeft) : scratch;
            z.avail_out = uInt(std::min(outLeft, out != nullptr ? Piece : sizeof scratch));
            outLeft -= z.avail_out;
        }
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_BUF_ERROR) { // no progress: the input is used up, or the picture is complete
            rc = Z_OK;
            break;
        }
        if (rc != Z_OK)
            break;
    }
    const std::size_t produced = std::size_t(z.total_out);
    inflateEnd(&z);
    if (rc == Z_NEED_DICT) // a preset dictionary is not allowed in PNG
        rc = Z_DATA_ERROR;
    if (rc != Z_OK && rc != Z_STREAM_END)
        RaiseInflateError(rc);
    return produced;
}

void Inflate(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize)
{
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (d == nullptr)
        throw std::bad_alloc();
    std::size_t produced = 0;
    const libdeflate_result result = libdeflate_zlib_decompress(d, in, inSize, out, outSize, &produced);
    libdeflate_free_decompressor(d);
    if (result != LIBDEFLATE_SUCCESS || produced != outSize) {
        if (InflateStreaming(in, inSize, out, outSize) < outSize)
            RaisePngError(PngError::MissingImageParts);
    }
}

// Unfilters every row and converts it into the 32-bit pixels at the start of `buffer`. The
// filtered data lie at the end of the buffer, so for a plain picture each output row only
// covers filtered bytes that have already been used.
void DecodeRows(const PngHeader& header, const Geometry& g, const PixelLayout& layout, std::uint8_t* buffer)
{
    std::vector<std::uint8_t> rows(2 * g.RowBytesMost);
    std::vector<std::uint32_t> passRow(header.Interlace == 1 ? header.Width : 0);
    const std::uint8_t* filtered = buffer + (g.BufferSize - g.FilteredSize);
    auto* out = reinterpret_cast<std::uint32_t*>(buffer);
    for (int p = 0; p < g.PassCount; ++p) {
        const Pass& pass = g.Passes[p];
        const std::uint32_t w = PassExtent(header.Width, pass.X0, pass.Dx);
        const std::uint32_t h = PassExtent(header.Height, pass.Y0, pass.Dy);
        if (w == 0 || h == 0)
            continue;
        const std::size_t rowBytes = g.RowBytes(w);
        std::uint8_t* prev = rows.data();
        std::uint8_t* cur = rows.data() + g.RowBytesMost;
        std::memset(prev, 0, rowBytes);
        for (std::uint32_t y = 0; y < h; ++y) {
            if (!UnfilterRow(filtered[0], filtered + 1, prev, cur, rowBytes, g.PixelBytes))
                RaiseInflateError(Z_DATA_ERROR); // the inflated data are not PNG rows
            filtered += 1 + rowBytes;
            if (g.PassCount == 1) {
                ConvertRow(layout, cur, out + std::size_t(y) * header.Width, w);
            } else {
                ConvertRow(layout, cur, passRow.data(), w);
                std::uint32_t* to = out + std::size_t(pass.Y0 + y * pass.Dy) * header.Width + pass.X0;
                for (std::uint32_t x = 0; x < w; ++x)
                    to[std::size_t(x) * pass.Dx] = passRow[x];
            }
            std::swap(prev, cur);
        }
    }
}

// The IDAT chunks' data joined, for the one-shot inflater.
struct ImageData {
    Block Data;
    std::size_t Size = 0;
    std::size_t Capacity = 0;
    std::size_t Most = 0; // what the memory budget leaves beside the picture

    // `expected` is a guess (the rest of the file); the budget only bounds what arrives.
    void Reserve(std::size_t expected) { Resize(std::min(expected, Most)); }

    void Append(FileInput& in, Chunk& chunk)
    {
        if (chunk.Length > Capacity - Size) {
            if (chunk.Length > Most - Size)
                RaisePngError(PngError::OutOfMemory);
            Resize(std::min(Most, std::max(Size + chunk.Length, 2 * Capacity)));
        }
        if (chunk.Length == 0)
            return; // Data may still be null, and libdeflate_crc32 restarts on a null buffer
        if (!in.Read(Data.get() + Size, chunk.Length))
            RaisePngError(PngError::UnexpectedEnd);
        chunk.Crc = std::uint32_t(libdeflate_crc32(chunk.Crc, Data.get() + Size, chunk.Length));
        Size += chunk.Length;
    }

private:
    void Resize(std::size_t capacity)
    {
        if (capacity == 0)
            return;
        auto* p = static_cast<std::uint8_t*>(std::realloc(Data.get(), capacity));
        if (p == nullptr)
            throw std::bad_alloc();
        Data.release();
        Data.reset(p);
        Capacity = capacity;
    }
};

// Closes the file however loading ends.
struct FileCloser {
    int Fd;
    ~FileCloser() { close(Fd); }
};

// The signature and the header chunk, checked in the order the format puts them.
PngHeader ReadHeaderChunk(FileInput& in, Chunk& chunk)
{
    std::uint8_t signature[8];
    if (!in.Read(signature, 8) || std::memcmp(signature, PngSignature, 8) != 0)
        RaisePngError(PngError::InvalidSignature);
    if (!ReadChunkStart(in, chunk))
        RaisePngError(PngError::UnexpectedEnd);
    if (!chunk.Is("IHDR"))
        RaisePngError(PngError::IhdrNotFirst);
    ReadChunkBody(in, chunk);
    if (chunk.Length < 13)
        RaisePngError(PngError::IhdrCorrupted);
    return PngHeaderFromIhdr(chunk.Kept);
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

// At the first IDAT chunk: a palette picture must have its palette by now, and the buffer for
// the joined data is sized once. The rest of the file (`rest` bytes) holds all of the image
// data, and deflate makes data at most about 9/8 of their size; a longer stream still grows it.
void StartImageData(const PngHeader& header, const Palette& palette, const Geometry& geometry, std::size_t budget,
                    std::size_t rest, ImageData& data)
{
    if (header.ColorType == 3 && !palette.Seen)
        RaisePngError(PngError::InvalidPalette);
    data.Most = budget - geometry.BufferSize;
    data.Reserve(std::min(rest, geometry.FilteredSize + geometry.FilteredSize / 8 + 4096));
}

// Inflates the joined image data and turns them into the picture's pixels.
Block DecodeImageData(const PngHeader& header, const Geometry& geometry, const Palette& palette, ImageData& data)
{
    Block pixels = Allocate(geometry.BufferSize);
    Inflate(data.Data.get(), data.Size, pixels.get() + (geometry.BufferSize - geometry.FilteredSize),
            geometry.FilteredSize);
    data = ImageData(); // gives the compressed data back before the rows are converted
    DecodeRows(header, geometry, LayoutOf(header, palette), pixels.get());
    if (geometry.BufferSize > geometry.OutputSize) { // give back what the filtered data took
        if (auto* p = static_cast<std::uint8_t*>(std::realloc(pixels.get(), geometry.OutputSize))) {
            pixels.release();
            pixels.reset(p);
        }
    }
    return pixels;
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
    // Non-blocking, so that a FIFO or a terminal named by mistake cannot hang the caller.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        RaiseCannotOpen(path, errno);
    const FileCloser closer{fd};
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
        RaiseCannotOpen(path, EISDIR);
    Clear();
    try {
        Read(fd);
    } catch (const std::bad_alloc&) {
        RaisePngError(PngError::OutOfMemory);
    }
}

void TPngImage::Read(int fd)
{
    struct stat info {};
    const std::size_t fileSize = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? std::size_t(info.st_size) : 0;
    FileInput in(fd, fileSize);
    auto chunk = std::make_unique<Chunk>();
    header_ = ReadHeaderChunk(in, *chunk);
    width_ = header_.Width; // kept from here on, also when the header's values are refused
    height_ = header_.Height;
    CheckPngHeader(header_);
    const Geometry geometry = GeometryOf(header_);
    const std::size_t budget = MemoryBudget();
    if (geometry.BufferSize > budget)
        RaisePngError(PngError::OutOfMemory);

    auto palette = std::make_unique<Palette>();
    ImageData data;
    Block pixels;
    enum { Before, Inside, After } imageData = Before; // where the reader is against the IDAT run
    std::size_t checked = 0; // image data whose chunks have passed their CRC
    try {
        for (;;) {
            if (!ReadChunkStart(in, *chunk))
                RaisePngError(PngError::UnexpectedEnd);
            if (chunk->Is("IDAT") && imageData != After) {
                if (imageData == Before) {
                    const std::size_t rest = fileSize > in.Consumed() ? fileSize - in.Consumed() : 0;
                    StartImageData(header_, *palette, geometry, budget, rest, data);
                    imageData = Inside;
                }
                data.Append(in, *chunk);
                ReadChunkCrc(in, *chunk);
                checked = data.Size;
                continue;
            }
            if (imageData == Inside) { // the run has ended: a streaming reader would have the picture now
                imageData = After;
                pixels = DecodeImageData(header_, geometry, *palette, data);
            }
            ReadChunkBody(in, *chunk);
            if (chunk->Is("IEND"))
                break;
            if (!chunk->Is("IDAT")) // a second run of image data, after the picture is complete
                UseChunk(*chunk, *palette, imageData == Before);
        }
    } catch (const std::runtime_error&) {
        // Inside the run, a streaming reader would have inflated the sound chunks before this
        // failure already, and stopped at their failure if they have one.
        if (imageData == Inside)
            InflateStreaming(data.Data.get(), checked, nullptr, geometry.FilteredSize);
        throw;
    }
    if (imageData == Before)
        RaisePngError(PngError::NoImageData);
    pixels_.reset(pixels.release());
    stride_ = std::size_t(header_.Width) * 4;
    format_ = LayoutOf(header_, *palette).Blend ? PixelFormat::Argb32Premultiplied : PixelFormat::Rgb32;
}
