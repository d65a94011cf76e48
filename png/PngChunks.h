#pragma once
// The chunk reader: the file read in blocks, and the chunks' lengths, types, data and CRCs in
// the order the format puts them.
#include "PngHeader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class FileInput;

// Buffered reading; a read error ends the file like its real end does.
class ChunkInput {
public:
    static constexpr std::size_t BlockMax = std::size_t(1) << 18;

    // From where the file's reading is (the start for a newly opened one).
    explicit ChunkInput(FileInput& file);
    // A regular file read again from `offset`, by offset.
    ChunkInput(FileInput& file, std::uint64_t offset);

    // Up to `most` bytes at `data`, valid until the next call; 0 at the end of the file.
    std::size_t Take(const std::uint8_t*& data, std::size_t most)
    {
        if (pos_ == end_ && !Fill())
            return 0;
        const std::size_t n = most < end_ - pos_ ? most : end_ - pos_;
        data = buffer_.data() + pos_;
        pos_ += n;
        consumed_ += n;
        return n;
    }

    // Exactly `size` bytes into `to`; false when the file ends first.
    bool Read(std::uint8_t* to, std::size_t size);

    // Bytes from the start of the file.
    std::uint64_t Consumed() const { return consumed_; }

private:
    bool Fill();

    FileInput& file_;
    bool byOffset_ = false;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t consumed_ = 0;
};

constexpr std::size_t ChunkKeptMax = 768; // the largest chunk whose contents we use: a full PLTE

struct Chunk {
    std::uint32_t Length = 0;
    char Type[5] = {};
    std::uint8_t Kept[ChunkKeptMax]; // the first bytes of the data
    std::uint32_t Crc = 0;           // over type and data read so far

    bool Is(const char* type) const { return std::memcmp(Type, type, 4) == 0; }
};

// The chunk's length and type; false at the end of the file.
bool ReadChunkStart(ChunkInput& in, Chunk& chunk);
// Checks the CRC that follows the chunk's data.
void ReadChunkCrc(ChunkInput& in, const Chunk& chunk);
// The data and CRC of a chunk other than IDAT, keeping the first ChunkKeptMax bytes.
void ReadChunkBody(ChunkInput& in, Chunk& chunk);
// The signature and the header chunk, checked in the order the format puts them.
PngHeader ReadHeaderChunk(ChunkInput& in, Chunk& chunk);
