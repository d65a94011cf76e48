#include "PngImage.h"

#include "Failure.h"
#include "FileInput.h"
#include "MemoryBudget.h"
#include "PngErrors.h"
#include "PngInflate.h"
#include "PngRowThread.h"
#include "PngRows.h"
#include "PngSizes.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t ReadBufferMax = std::size_t(1) << 18;
constexpr std::uint32_t MaxChunkLength = 0x7FFFFFFFu;
constexpr std::size_t KeptMax = 768; // the largest chunk whose contents we use: a full PLTE
constexpr std::size_t WindowMin = std::size_t(1) << 18; // inflated rows waiting to be unfiltered
// Pictures whose inflated stream reaches this have their rows used on a second thread, in
// smaller windows, while the next window is inflated.
constexpr std::uint64_t RowThreadMin = std::uint64_t(4) << 20;
constexpr std::size_t ThreadWindowMin = std::size_t(1) << 17;

// Buffered reading; a read error ends the file like its real end does.
class ChunkInput {
public:
    explicit ChunkInput(FileInput& file)
        : file_(file), buffer_(std::size_t(std::clamp<std::uint64_t>(file.Size(), 4096, ReadBufferMax)))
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

    // Bytes from the start of the file.
    std::uint64_t Consumed() const { return consumed_; }

private:
    bool Fill()
    {
        const std::size_t got = file_.ReadNext(buffer_.data(), buffer_.size());
        if (got == 0)
            return false;
        pos_ = 0;
        end_ = got;
        return true;
    }

    FileInput& file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t consumed_ = 0;
};

struct Chunk {
    std::uint32_t Length = 0;
    char Type[5] = {};
    std::uint8_t Kept[KeptMax]; // the first bytes of the data
    std::uint32_t Crc = 0;      // over type and data read so far

    bool Is(const char* type) const { return std::memcmp(Type, type, 4) == 0; }
};

// The chunk's length and type; false at the end of the file.
bool ReadChunkStart(ChunkInput& in, Chunk& chunk)
{
    std::uint8_t start[8];
    if (!in.Read(start, 8))
        return false;
    chunk.Length = ReadPngU32(start);
    std::memcpy(chunk.Type, start + 4, 4);
    if (chunk.Length > MaxChunkLength)
        RaisePngError(PngError::UnexpectedEnd);
    chunk.Crc = UpdateCrc(0, start + 4, 4);
    return true;
}

// Checks the CRC that follows the chunk's data.
void ReadChunkCrc(ChunkInput& in, const Chunk& chunk)
{
    std::uint8_t crc[4];
    if (!in.Read(crc, 4))
        RaisePngError(PngError::UnexpectedEnd);
    if (ReadPngU32(crc) != chunk.Crc)
        RaisePngError(PngError::CrcError);
}

// The data and CRC of a chunk other than IDAT, keeping the first KeptMax bytes.
void ReadChunkBody(ChunkInput& in, Chunk& chunk)
{
    std::size_t left = chunk.Length;
    std::size_t kept = 0;
    while (left > 0) {
        const std::uint8_t* data = nullptr;
        const std::size_t n = in.Take(data, left);
        if (n == 0)
            RaisePngError(PngError::UnexpectedEnd);
        const std::size_t keep = std::min(n, KeptMax - kept);
        std::memcpy(chunk.Kept + kept, data, keep);
        kept += keep;
        chunk.Crc = UpdateCrc(chunk.Crc, data, n);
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
    unsigned PixelBytes = 0;           // filter distance
    std::size_t RowBytesMax = 0;       // of the widest pass, without its filter byte
    std::uint64_t FilteredBytes = 0;   // the inflated stream: every pass's rows with their filter bytes
    std::size_t OutputSize = 0;        // 32-bit pixels
    bool RowThread = false;            // rows used on a thread of their own
    std::size_t WindowSize = 0;        // inflated rows waiting to be used (each of the thread's buffers)
    std::size_t WorkingSize = 0;       // everything beside the picture while decoding

    std::size_t RowBytes(std::uint32_t width) const
    {
        return CheckedSum(CheckedProduct<std::size_t>(width, BitsPerPixel), std::size_t(7)) / 8;
    }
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
        g.RowBytesMax = std::max(g.RowBytesMax, g.RowBytes(w));
        g.FilteredBytes = CheckedSum(g.FilteredBytes, CheckedProduct<std::uint64_t>(h, 1 + g.RowBytes(w)));
    }
    g.OutputSize = PictureBytes<std::size_t>(header.Width, header.Height);
    const std::size_t row = CheckedSum(g.RowBytesMax, std::size_t(1));
    static const bool severalCores = std::thread::hardware_concurrency() > 1;
    g.RowThread = g.FilteredBytes >= RowThreadMin && severalCores;
    g.WindowSize = std::max(g.RowThread ? ThreadWindowMin : WindowMin, CheckedProduct(row, std::size_t(2)));
    // The windows, a gathered row, two unfiltered rows, a pass's converted row, high bytes, the
    // file, staging and replay buffers and the inflaters' state.
    const std::size_t windows = g.RowThread ? PngRowThread::Buffers : 1;
    std::size_t working = CheckedSum(CheckedProduct(g.WindowSize, windows), CheckedProduct(row, std::size_t(3)));
    working = CheckedSum(working, CheckedProduct<std::size_t>(header.Width, 4));
    working = CheckedSum(working, row / 2); // a 16-bit row's high bytes
    working = CheckedSum(working, 3 * ReadBufferMax + FastInflaterStateBytes() + 64 * 1024);
    g.WorkingSize = working;
    return g;
}

struct Palette {
    std::uint8_t Colors[KeptMax] = {};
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

// The inflated stream's rows, in the order they come: each unfiltered against the one before
// while both are in cache, and converted straight into its place in the picture (an
// interlaced pass's pixels to their places in the picture). A row that straddles two pieces
// of the stream is gathered first.
class RowAssembler {
public:
    RowAssembler(const PngHeader& header, const Geometry& geometry, const PixelLayout& layout, std::uint32_t* out)
        : header_(header), g_(geometry), layout_(layout), out_(out), gathered_(1 + geometry.RowBytesMax),
          rows_(2 * geometry.RowBytesMax), passRow_(geometry.PassCount > 1 ? header.Width : 0),
          highBytes_(header.BitDepth == 16 ? geometry.RowBytesMax / 2 : 0)
    {
        if (header.BitDepth == 16)
            layout_.BitDepth = 8; // the rows are unfiltered and converted from their high bytes
        Restart();
    }

    void Restart()
    {
        pass_ = -1;
        NextPass();
        gatheredSize_ = 0;
        badFilter_ = false;
    }

    // The next `size` bytes of the stream; bytes past the last row are not asked for.
    void Take(const std::uint8_t* data, std::size_t size)
    {
        while (size > 0 && pass_ < g_.PassCount) {
            const std::size_t row = 1 + rowBytes_;
            if (gatheredSize_ == 0 && size >= row) {
                UseRow(data);
                data += row;
                size -= row;
                continue;
            }
            const std::size_t n = std::min(row - gatheredSize_, size);
            std::memcpy(gathered_.data() + gatheredSize_, data, n);
            gatheredSize_ += n;
            data += n;
            size -= n;
            if (gatheredSize_ == row) {
                UseRow(gathered_.data());
                gatheredSize_ = 0;
            }
        }
    }

    // True once a row had a filter type PNG does not have.
    bool BadFilter() const { return badFilter_; }

private:
    void NextPass()
    {
        y_ = 0;
        while (++pass_ < g_.PassCount) {
            const Pass& pass = g_.Passes[pass_];
            width_ = PassExtent(header_.Width, pass.X0, pass.Dx);
            height_ = PassExtent(header_.Height, pass.Y0, pass.Dy);
            if (width_ != 0 && height_ != 0)
                break;
        }
        rowBytes_ = pass_ < g_.PassCount ? g_.RowBytes(width_) : 0;
        prev_ = rows_.data();
        cur_ = rows_.data() + g_.RowBytesMax;
        std::memset(prev_, 0, rowBytes_);
    }

    void UseRow(const std::uint8_t* row)
    {
        if (!badFilter_) // after a bad row the rest are only counted, to tell a short stream apart
            UnfilterAndConvert(row);
        if (++y_ == height_)
            NextPass();
    }

    void UnfilterAndConvert(const std::uint8_t* row)
    {
        std::size_t rowBytes = rowBytes_;
        unsigned pixelBytes = g_.PixelBytes;
        const std::uint8_t* filtered = row + 1;
        if (header_.BitDepth == 16) {
            rowBytes /= 2;
            pixelBytes /= 2;
            TakeHighBytes(filtered, highBytes_.data(), rowBytes);
            filtered = highBytes_.data();
        }
        if (!UnfilterRow(row[0], filtered, prev_, cur_, rowBytes, pixelBytes)) {
            badFilter_ = true;
            return;
        }
        const Pass& pass = g_.Passes[pass_];
        if (g_.PassCount == 1) {
            ConvertRow(layout_, cur_, out_ + std::size_t(y_) * header_.Width, width_);
        } else {
            ConvertRow(layout_, cur_, passRow_.data(), width_);
            std::uint32_t* to = out_ + std::size_t(pass.Y0 + y_ * pass.Dy) * header_.Width + pass.X0;
            for (std::uint32_t x = 0; x < width_; ++x)
                to[std::size_t(x) * pass.Dx] = passRow_[x];
        }
        std::swap(prev_, cur_);
    }

    const PngHeader& header_;
    const Geometry& g_;
    PixelLayout layout_;
    std::uint32_t* out_;
    std::vector<std::uint8_t> gathered_; // a row met in two pieces
    std::size_t gatheredSize_ = 0;
    std::vector<std::uint8_t> rows_;
    std::vector<std::uint32_t> passRow_;
    std::vector<std::uint8_t> highBytes_; // of a 16-bit row, before unfiltering
    std::uint8_t* prev_ = nullptr;
    std::uint8_t* cur_ = nullptr;
    int pass_ = -1;
    std::uint32_t width_ = 0;    // of the current pass
    std::uint32_t height_ = 0;
    std::uint32_t y_ = 0;        // row within the pass
    std::size_t rowBytes_ = 0;
    bool badFilter_ = false;
};

// The image data turned into pixels as they arrive: inflated into a window of a few rows, whose
// rows the assembler uses, on a thread of its own for a large picture while the next window
// is inflated. Failures of the stream are kept, not raised, until the chunk that held them has
// passed its CRC check: damaged data are a CRC error first.
class ImageRows {
public:
    ImageRows(const PngHeader& header, const Geometry& geometry, const PixelLayout& layout, std::uint32_t* out)
        : g_(geometry), assembler_(header, geometry, layout, out), sixteenBit_(header.BitDepth == 16)
    {
        if (geometry.RowThread)
            StartRowThread();
        if (!rowThread_) {
            window_.resize(geometry.WindowSize);
            filling_ = window_.data();
        }
        Restart(false);
    }

    // From the first byte again, with zlib inflating.
    void Restart(bool useZlib)
    {
        if (rowThread_)
            rowThread_->Drain();
        assembler_.Restart();
        inflater_.reset(); // one inflater's state at a time
        inflater_ = useZlib ? MakeZlibInflater() : MakeFastInflater(sixteenBit_);
        have_ = 0;
        total_ = 0;
        failed_ = ended_ = stopped_ = false;
    }

    void Feed(const std::uint8_t* data, std::size_t size)
    {
        while (size > 0 && !failed_ && !ended_ && !stopped_) {
            const std::size_t sizeBefore = size;
            std::size_t produced = 0;
            Inflater::State state;
            if (total_ == g_.FilteredBytes) {
                // The picture is complete. The rest of the stream is still read as far as it
                // goes without making more data (its end and checksum); data beyond the
                // picture end the reading, as zlib with a full output buffer ends it.
                std::uint8_t spare = 0;
                state = inflater_->Run(data, size, &spare, inflater_->IsZlib() ? 0 : 1, produced);
                if (produced > 0 || (state == Inflater::State::Going && size == sizeBefore))
                    stopped_ = true;
            } else {
                const std::size_t room = std::size_t(std::min<std::uint64_t>(g_.WindowSize - have_, g_.FilteredBytes - total_));
                state = inflater_->Run(data, size, filling_ + have_, room, produced);
                have_ += produced;
                total_ += produced;
                if (have_ == g_.WindowSize || total_ == g_.FilteredBytes)
                    UseWindow();
                if (state == Inflater::State::Going && produced == 0 && size == sizeBefore)
                    break; // no progress: cannot happen with room and input, but never spin
            }
            failed_ = state == Inflater::State::Failed;
            ended_ = state == Inflater::State::Ended;
        }
    }

    bool Failed() const { return failed_; }
    bool FailedOnFastPath() const { return failed_ && !inflater_->IsZlib(); }

    [[noreturn]] void RaiseFailure() const
    {
        RaiseInflateError(inflater_->FailureCode());
    }

    // At the end of the image data: every row there, and every row a PNG row.
    void Finish()
    {
        UseWindow();
        if (rowThread_)
            rowThread_->Drain();
        if (total_ < g_.FilteredBytes)
            RaisePngError(PngError::MissingImageParts);
        if (assembler_.BadFilter())
            RaiseInflateError(Z_DATA_ERROR); // the inflated data are not PNG rows
    }

private:
    void StartRowThread()
    {
        try {
            rowThread_ = std::make_unique<PngRowThread>(
                g_.WindowSize, [this](const std::uint8_t* data, std::size_t size) { assembler_.Take(data, size); });
            filling_ = rowThread_->Buffer();
        } catch (const std::system_error&) {
            rowThread_.reset(); // no thread to be had: the rows are used in turn
        }
    }

    void UseWindow()
    {
        if (have_ == 0)
            return;
        if (rowThread_) {
            rowThread_->HandOver(have_);
            filling_ = rowThread_->Buffer();
        } else {
            assembler_.Take(filling_, have_);
        }
        have_ = 0;
    }

    const Geometry& g_;
    RowAssembler assembler_;
    std::unique_ptr<PngRowThread> rowThread_; // stopped before the assembler goes
    std::vector<std::uint8_t> window_;        // without a row thread
    std::uint8_t* filling_ = nullptr;
    bool sixteenBit_;
    std::unique_ptr<Inflater> inflater_;
    std::size_t have_ = 0;       // inflated bytes in the window
    std::uint64_t total_ = 0;    // inflated bytes so far
    bool failed_ = false;
    bool ended_ = false;
    bool stopped_ = false;
};

// The fast inflater refused the stream; zlib names the failure, and where zlib takes the
// stream after all, it goes on decoding it. The image data so far are read again from the file (from
// `start`, the first IDAT chunk, to `end`, past the current one), which holds only image
// data chunks there; a pipe cannot be read again, so the fast path's verdict stands for it.
void NameInflateFailure(const FileInput& file, std::uint64_t start, std::uint64_t end, ImageRows& rows)
{
    if (!file.IsRegular())
        rows.RaiseFailure();
    rows.Restart(true);
    std::vector<std::uint8_t> piece(ReadBufferMax);
    for (std::uint64_t at = start; at < end;) {
        std::uint8_t head[8];
        file.ReadAt(head, 8, at);
        at += 8;
        for (std::uint32_t left = ReadPngU32(head); left > 0;) {
            const std::size_t n = std::min<std::size_t>(left, piece.size());
            file.ReadAt(piece.data(), n, at);
            rows.Feed(piece.data(), n);
            at += n;
            left -= std::uint32_t(n);
        }
        at += 4; // the CRC, checked already
    }
    if (rows.Failed())
        rows.RaiseFailure();
}

// IDAT data on their way to the inflater. Encoders commonly write chunks of 8 KB, and ISA-L
// pays for every call: incompressible (stored) data in 8 KB pieces inflated about seven times
// slower than in 256 KB pieces. Small chunks are gathered and inflated together once their
// CRCs have passed. A failure found in them is raised before anything met after them,
// as if each had been inflated on its own.
class ImageDataInput {
public:
    ImageDataInput(const FileInput& file, std::uint64_t start, ImageRows& rows)
        : file_(file), start_(start), rows_(rows), staged_(StagingSize)
    {
    }

    // The data and CRC of an IDAT chunk.
    void ReadChunk(ChunkInput& in, Chunk& chunk)
    {
        const bool stage = chunk.Length <= StagedChunkMax;
        if (!stage || chunk.Length > staged_.size() - stagedSize_)
            InflateStaged();
        std::size_t left = chunk.Length;
        while (left > 0) {
            const std::uint8_t* data = nullptr;
            const std::size_t n = in.Take(data, left);
            if (n == 0)
                RaisePngError(PngError::UnexpectedEnd);
            chunk.Crc = UpdateCrc(chunk.Crc, data, n);
            if (stage)
                std::memcpy(staged_.data() + stagedSize_ + (chunk.Length - left), data, n);
            else
                rows_.Feed(data, n);
            left -= n;
        }
        ReadChunkCrc(in, chunk);
        checkedEnd_ = in.Consumed();
        if (stage)
            stagedSize_ += chunk.Length;
        else
            Settle();
    }

    // Inflates every staged chunk (all have passed their CRC checks) and raises what they hold.
    void InflateStaged()
    {
        if (stagedSize_ > 0) {
            rows_.Feed(staged_.data(), stagedSize_);
            stagedSize_ = 0;
            Settle();
        }
    }

    // A failure met inside the image data, after the data before it are settled; a chunk whose
    // data are cut short or damaged is never inflated, as its CRC check comes first.
    [[noreturn]] void RaiseAfterStaged()
    {
        InflateStaged();
        throw;
    }

private:
    void Settle()
    {
        if (rows_.FailedOnFastPath())
            NameInflateFailure(file_, start_, checkedEnd_, rows_);
        if (rows_.Failed())
            rows_.RaiseFailure();
    }

    static constexpr std::size_t StagingSize = ReadBufferMax;
    static constexpr std::uint32_t StagedChunkMax = 64 * 1024;

    const FileInput& file_;
    std::uint64_t start_;
    ImageRows& rows_;
    std::vector<std::uint8_t> staged_;
    std::size_t stagedSize_ = 0;
    std::uint64_t checkedEnd_ = 0;
};

// The signature and the header chunk, checked in the order the format puts them.
PngHeader ReadHeaderChunk(ChunkInput& in, Chunk& chunk)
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

// malloc'd, so that the picture is never zeroed ahead of its rows.
std::shared_ptr<std::uint8_t[]> AllocatePicture(std::size_t size)
{
    auto* p = static_cast<std::uint8_t*>(std::malloc(size));
    if (p == nullptr)
        throw std::bad_alloc();
    return std::shared_ptr<std::uint8_t[]>(p, [](std::uint8_t* q) { std::free(q); });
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
    ChunkInput in(file);
    auto chunk = std::make_unique<Chunk>();
    header_ = ReadHeaderChunk(in, *chunk);
    width_ = header_.Width; // kept from here on, also when the header's values are refused
    height_ = header_.Height;
    CheckPngHeader(header_);
    const Geometry geometry = GeometryOf(header_);
    // What the picture needs, taken before any large allocation; with other decodes running,
    // this waits for them to give back theirs.
    const MemoryReservation reservation(CheckedSum(geometry.OutputSize, geometry.WorkingSize));

    auto palette = std::make_unique<Palette>();
    auto layout = std::make_unique<PixelLayout>();
    std::shared_ptr<std::uint8_t[]> pixels;
    std::unique_ptr<ImageRows> rows;
    enum { Before, Inside, After } imageData = Before; // where the reader is against the IDAT run
    std::unique_ptr<ImageDataInput> imageInput;
    for (bool ended = false; !ended;) {
        try {
            if (!ReadChunkStart(in, *chunk))
                RaisePngError(PngError::UnexpectedEnd);
            if (chunk->Is("IDAT") && imageData != After) {
                if (imageData == Before) {
                    if (header_.ColorType == 3 && !palette->Seen)
                        RaisePngError(PngError::InvalidPalette);
                    *layout = LayoutOf(header_, *palette);
                    pixels = AllocatePicture(geometry.OutputSize);
                    rows = std::make_unique<ImageRows>(header_, geometry, *layout,
                                                       reinterpret_cast<std::uint32_t*>(pixels.get()));
                    imageInput = std::make_unique<ImageDataInput>(file, in.Consumed() - 8, *rows);
                    imageData = Inside;
                }
                imageInput->ReadChunk(in, *chunk);
                continue;
            }
            if (imageData == Inside) {
                imageData = After;
                imageInput->InflateStaged();
                imageInput.reset();
                rows->Finish();
                rows.reset(); // the working set goes back before the rest of the file
            }
            ReadChunkBody(in, *chunk);
            ended = chunk->Is("IEND");
            if (!ended && !chunk->Is("IDAT")) // a second run of image data, after the picture is complete
                UseChunk(*chunk, *palette, imageData == Before);
        } catch (const PngFailure&) {
            if (imageInput)
                imageInput->RaiseAfterStaged(); // what the staged chunks hold comes first
            throw;
        }
    }
    if (imageData == Before)
        RaisePngError(PngError::NoImageData);
    pixels_ = std::move(pixels);
    stride_ = std::size_t(header_.Width) * 4;
    format_ = layout->Blend ? PixelFormat::Argb32Premultiplied : PixelFormat::Rgb32;
}
