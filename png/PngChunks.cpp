/*
 * Reads a PNG file in blocks through ChunkInput and splits it into chunks, checking their lengths
 * and CRCs. ReadHeaderChunk comes first; after it, each ReadChunkStart is followed by
 * ReadChunkBody, or by ReadChunkCrc once the data has been run through chunk.Crc. The running CRC
 * travels in the Chunk, so the calls must keep the file's order.
 */
#include "PngChunks.h"

#include "FileInput.h"
#include "PngErrors.h"
#include "PngInflate.h"

#include <algorithm>

namespace {

constexpr std::uint32_t MaxChunkLength = 0x7FFFFFFFu;

// A file of 10000 bytes gets a block of 10000, one of 1 MiB gets 256 KiB, and an empty one still
// gets 4096 bytes.
std::size_t BlockSize(std::uint64_t fileSize)
{
    return std::size_t(std::clamp<std::uint64_t>(fileSize, 4096, ChunkInput::BlockMax));
}

} // namespace

ChunkInput::ChunkInput(FileInput& file) : file_(file), buffer_(BlockSize(file.Size()))
{
}

// An offset past the end counts as nothing left; the unsigned difference would otherwise wrap
// round to a huge size.
ChunkInput::ChunkInput(FileInput& file, std::uint64_t offset)
    : file_(file), byOffset_(true), buffer_(BlockSize(file.Size() - std::min(file.Size(), offset))), consumed_(offset)
{
}

// Take stops at a block's end, so a field lying across two blocks is joined here.
bool ChunkInput::Read(std::uint8_t* to, std::size_t size)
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

bool ChunkInput::Fill()
{
    std::size_t got = 0;
    if (byOffset_) {
        // Take calls this only when the block is used up, so consumed_ is also the offset of the
        // next unread byte.
        got = std::size_t(std::min<std::uint64_t>(buffer_.size(), file_.Size() - std::min(file_.Size(), consumed_)));
        if (got > 0)
            file_.ReadAt(buffer_.data(), got, consumed_);
    } else {
        got = file_.ReadNext(buffer_.data(), buffer_.size());
    }
    if (got == 0)
        return false;
    pos_ = 0;
    end_ = got;
    return true;
}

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

void ReadChunkCrc(ChunkInput& in, const Chunk& chunk)
{
    std::uint8_t crc[4];
    if (!in.Read(crc, 4))
        RaisePngError(PngError::UnexpectedEnd);
    if (ReadPngU32(crc) != chunk.Crc)
        RaisePngError(PngError::CrcError);
}

void ReadChunkBody(ChunkInput& in, Chunk& chunk)
{
    std::size_t left = chunk.Length;
    std::size_t kept = 0;
    while (left > 0) {
        const std::uint8_t* data = nullptr;
        const std::size_t n = in.Take(data, left);
        if (n == 0)
            RaisePngError(PngError::UnexpectedEnd);
        // Once Kept is full, keep is 0 while the CRC goes on: a chunk of 1000 bytes keeps 768 and
        // checks all 1000.
        const std::size_t keep = std::min(n, ChunkKeptMax - kept);
        std::memcpy(chunk.Kept + kept, data, keep);
        kept += keep;
        chunk.Crc = UpdateCrc(chunk.Crc, data, n);
        left -= n;
    }
    ReadChunkCrc(in, chunk);
}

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
    // PngHeaderFromIhdr reads 13 bytes of Kept, which a shorter chunk would not have filled.
    if (chunk.Length < 13)
        RaisePngError(PngError::IhdrCorrupted);
    return PngHeaderFromIhdr(chunk.Kept);
}
