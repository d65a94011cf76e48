#include "PngImageData.h"

#include "FileInput.h"
#include "MemoryPages.h"
#include "PngErrors.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

ImageDataInput::ImageDataInput(ChunkInput& in, Chunk& chunk, bool gather)
    : in_(in), chunk_(chunk), left_(chunk.Length)
{
    if (gather)
        gathered_.reserve(GatheredMax);
}

std::size_t ImageDataInput::Next(const std::uint8_t*& data)
{
    RaisePending();
    const std::size_t n = Piece(data, SIZE_MAX);
    // Only a piece that its chunk's end cut short: the read block's end is followed by a whole
    // block. ImageMagick writes 32 KiB chunks: those of a noise picture inflated 1.5 times
    // slower alone than gathered.
    if (gathered_.capacity() == 0 || n == 0 || n >= GatheredMax / 2 || left_ > 0)
        return n;
    return Gather(data, n);
}

// Up to `most` bytes of the run's data, at most to the end of the current chunk.
std::size_t ImageDataInput::Piece(const std::uint8_t*& data, std::size_t most)
{
    while (left_ == 0) {
        if (!NextChunk())
            return 0;
    }
    const std::size_t n = in_.Take(data, std::min<std::size_t>(most, left_));
    if (n == 0)
        RaisePngError(PngError::UnexpectedEnd);
    chunk_.Crc = UpdateCrc(chunk_.Crc, data, n);
    left_ -= std::uint32_t(n);
    return n;
}

// Past the current chunk's CRC to the next chunk's start; false once the run has ended.
bool ImageDataInput::NextChunk()
{
    if (ended_)
        return false;
    ReadChunkCrc(in_, chunk_);
    return StartChunk();
}

// The next chunk's start, after the current chunk's CRC; false when it ends the run.
bool ImageDataInput::StartChunk()
{
    if (!ReadChunkStart(in_, chunk_))
        RaisePngError(PngError::UnexpectedEnd);
    ended_ = !chunk_.Is("IDAT");
    left_ = ended_ ? 0 : chunk_.Length;
    return !ended_;
}

// A failure met here waits until the data before it have been used: the data of the chunk it
// was met in are left out, so that everything gathered has passed its CRC check but the last
// chunk's data, which are checked as they would be alone.
std::size_t ImageDataInput::Gather(const std::uint8_t*& data, std::size_t size)
{
    gathered_.assign(data, data + size);
    std::size_t checked = 0; // gathered bytes of chunks whose CRC has passed
    try {
        while (gathered_.size() < GatheredMax) {
            if (left_ == 0) {
                if (ended_)
                    break;
                ReadChunkCrc(in_, chunk_);
                checked = gathered_.size();
                if (!StartChunk())
                    break;
                continue;
            }
            const std::size_t n = Piece(data, GatheredMax - gathered_.size());
            gathered_.insert(gathered_.end(), data, data + n);
        }
    } catch (const PngFailure&) {
        pending_ = std::current_exception();
        gathered_.resize(checked);
        if (gathered_.empty())
            RaisePending();
    }
    data = gathered_.data();
    return gathered_.size();
}

void ImageDataInput::RaisePending()
{
    if (pending_)
        std::rethrow_exception(std::exchange(pending_, nullptr));
}

void ImageDataInput::FinishChunk()
{
    if (pending_)
        return; // the gathered data have passed their CRC checks; the failure comes after them
    const std::uint8_t* data = nullptr;
    while (left_ > 0)
        Piece(data, SIZE_MAX);
    if (!ended_)
        ReadChunkCrc(in_, chunk_);
}

void ImageDataInput::SkipRest()
{
    const std::uint8_t* data = nullptr;
    while (Next(data) > 0) {
    }
}

ImageRows::ImageRows(const ImageLayout& layout, const PixelLayout& pixels, std::uint32_t* out)
    : g_(layout), picture_(reinterpret_cast<std::uint8_t*>(out)), assembler_(layout, pixels, out)
{
    if (layout.RowThread)
        StartRowThread();
    if (!rowThread_)
        window_.resize(layout.WindowSize);
}

void ImageRows::Decode(FileInput& file, std::unique_ptr<ChunkInput>& in, Chunk& chunk)
{
    const std::uint64_t start = in->Consumed() - 8;
    try {
        ImageDataInput input(*in, chunk, true);
        // A pipe cannot be read again: there the fast inflater's verdict stands.
        DecodeWith(MakeFastInflater(), !HasFastInflater() || !file.IsRegular(), input);
        return;
    } catch (const FastPathRefused&) {
    }
    // From the first IDAT chunk again, which the file holds as it did: it has been read once.
    in = std::make_unique<ChunkInput>(file, start);
    ReadChunkStart(*in, chunk);
    ImageDataInput input(*in, chunk, false); // each chunk on its own, for zlib to say where it fails
    DecodeWith(MakeZlibInflater(), true, input);
}

void ImageRows::Restart()
{
    if (rowThread_)
        rowThread_->Drain();
    assembler_.Restart();
    inflater_.reset(); // one inflater's state at a time
    in_ = nullptr;
    inSize_ = 0;
    state_ = Inflater::State::Going;
    total_ = 0;
}

void ImageRows::DecodeWith(std::unique_ptr<Inflater> inflater, bool finalVerdict, ImageDataInput& input)
{
    Restart();
    inflater_ = std::move(inflater);
    finalVerdict_ = finalVerdict;
    DecodeRows(input);
    if (total_ == g_.FilteredBytes) {
        // The picture is complete. The rest of the stream is still read as far as it goes
        // without making more data (its end and checksum); data beyond the picture end the
        // reading.
        std::uint8_t spare = 0;
        Fill(input, &spare, 1);
    }
    input.SkipRest();
    Finish();
}

void ImageRows::DecodeRows(ImageDataInput& input)
{
    RowCursor planned(g_);
    while (!planned.Done()) {
        std::uint8_t* window = Window();
        const std::size_t wanted = planned.SkipRowsWithin(g_.WindowSize);
        const std::size_t got = Fill(input, window, wanted);
        total_ += got;
        UseWindow(got, planned);
        if (got < wanted)
            return; // the stream or the image data ended first
    }
}

// Exactly `size` inflated bytes unless the stream or the image data end first. Input is pulled
// only once the inflater, given no input, makes no more progress: whatever it holds comes out
// before the next piece goes in or the end is declared.
std::size_t ImageRows::Fill(ImageDataInput& input, std::uint8_t* out, std::size_t size)
{
    std::size_t produced = 0;
    while (produced < size && state_ == Inflater::State::Going) {
        const std::size_t before = inSize_;
        std::size_t n = 0;
        state_ = inflater_->Run(in_, inSize_, out + produced, size - produced, n);
        produced += n;
        if (n > 0 || inSize_ != before)
            continue;
        if (inSize_ > 0)
            break; // no progress with input and room: cannot happen, but never spin
        inSize_ = input.Next(in_);
        if (inSize_ == 0)
            break;
    }
    if (state_ == Inflater::State::Failed)
        Refuse(input);
    return produced;
}

void ImageRows::Refuse(ImageDataInput& input)
{
    if (!finalVerdict_)
        throw FastPathRefused();
    input.FinishChunk();
    RaiseInflateError(inflater_->FailureCode());
}

// At the end of the image data: every row there, and every row a PNG row.
void ImageRows::Finish()
{
    if (rowThread_)
        rowThread_->Drain();
    if (total_ < g_.FilteredBytes)
        RaisePngError(PngError::MissingImageParts);
    if (assembler_.BadFilter())
        RaiseInflateError(Z_DATA_ERROR); // the inflated data are not PNG rows
}

void ImageRows::StartRowThread()
{
    try {
        rowThread_ = std::make_unique<PngRowThread>(
            g_.WindowSize, [this](const std::uint8_t* data, std::size_t size) { assembler_.UseRows(data, size); });
    } catch (const std::system_error&) {
        rowThread_.reset(); // no thread to be had: the rows are used in turn
    }
}

std::uint8_t* ImageRows::Window()
{
    return rowThread_ ? rowThread_->Buffer() : window_.data();
}

// `next`: the first row after those in the window.
void ImageRows::UseWindow(std::size_t size, const RowCursor& next)
{
    if (size == 0)
        return;
    if (rowThread_)
        rowThread_->HandOver(size, [&] { return PrefaultAhead(next); });
    else
        assembler_.UseRows(window_.data(), size);
}

// While the row thread is behind, the next piece of the picture where rows yet to be inflated
// go: fresh pages fault on their first write, and where the rows take longer than inflating
// (noise, stored data), those faults are about half of the row thread's time. False once there is
// nothing left to do.
bool ImageRows::PrefaultAhead(const RowCursor& next)
{
    constexpr std::size_t Piece = std::size_t(1) << 16; // a few dozen microseconds: the reader is soon needed again
    std::size_t from = prefaulted_;
    if (g_.PassCount == 1 && !next.Done()) // the rows before `next` have been handed over
        from = std::max<std::size_t>(from, std::size_t(next.Y()) * g_.Header.Width * 4);
    if (!prefaulting_ || from >= g_.OutputSize)
        return false;
    const std::size_t size = std::min(Piece, g_.OutputSize - from);
    prefaulting_ = PrefaultPages(picture_ + from, size);
    prefaulted_ = from + size;
    return prefaulting_;
}
