#pragma once
// The image data: the run of IDAT chunks pulled piece by piece into the inflater, which is asked
// for windows of whole rows that the row assembler then uses, on a thread of its own for a large
// picture while the next window is inflated.
#include "PngChunks.h"
#include "PngInflate.h"
#include "PngLayout.h"
#include "PngRowAssembler.h"
#include "PngRowThread.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

class FileInput;

// The data of a run of IDAT chunks, a piece at a time, each chunk's CRC checked once its data
// have been taken. The pieces point into the read buffer: the inflater reads them from there.
// Short pieces (encoders commonly write 8 KiB chunks) are gathered with what follows: ISA-L pays
// for every call, stored data in 8 KiB pieces inflating several times slower than in large ones.
// A failure met while gathering is raised once the gathered data have been used.
class ImageDataInput {
public:
    static constexpr std::size_t GatheredMax = std::size_t(1) << 17;

    // `chunk` holds the start of the run's first IDAT chunk.
    ImageDataInput(ChunkInput& in, Chunk& chunk, bool gather);

    // The next piece; 0 once the run has ended, with the next chunk's start in `chunk`.
    std::size_t Next(const std::uint8_t*& data);
    // The rest of the current chunk's data and its CRC: a damaged chunk is a CRC error before
    // what its data hold is.
    void FinishChunk();
    // Every piece left in the run.
    void SkipRest();

private:
    std::size_t Piece(const std::uint8_t*& data, std::size_t most);
    bool NextChunk();
    bool StartChunk();
    std::size_t Gather(const std::uint8_t*& data, std::size_t size);
    void RaisePending();

    ChunkInput& in_;
    Chunk& chunk_;
    std::uint32_t left_;
    bool ended_ = false;
    std::vector<std::uint8_t> gathered_; // empty when pieces are not gathered
    std::exception_ptr pending_;
};

class ImageRows {
public:
    ImageRows(const ImageLayout& layout, const PixelLayout& pixels, std::uint32_t* out);

    // Decodes the run of IDAT chunks that starts with `chunk` (its start read), leaving the next
    // chunk's start in `chunk`; raises what the run holds. A fast inflater's refusal of a regular
    // file's data is settled by zlib reading them again from the file, which `in` then reads on.
    void Decode(FileInput& file, std::unique_ptr<ChunkInput>& in, Chunk& chunk);

private:
    struct FastPathRefused {};

    void Restart();
    void DecodeWith(std::unique_ptr<Inflater> inflater, bool finalVerdict, ImageDataInput& input);
    void DecodeRows(ImageDataInput& input);
    std::size_t Fill(ImageDataInput& input, std::uint8_t* out, std::size_t size);
    [[noreturn]] void Refuse(ImageDataInput& input);
    void Finish();
    void StartRowThread();
    std::uint8_t* Window();
    void UseWindow(std::size_t size, const RowCursor& next);
    bool PrefaultAhead(const RowCursor& next);

    const ImageLayout& g_;
    std::uint8_t* picture_;
    std::size_t prefaulted_ = 0;              // bytes of the picture from its start, or past the next rows
    bool prefaulting_ = true;                 // until the system cannot
    RowAssembler assembler_;
    std::unique_ptr<PngRowThread> rowThread_; // stopped before the assembler goes
    std::vector<std::uint8_t> window_;        // without a row thread
    std::unique_ptr<Inflater> inflater_;
    bool finalVerdict_ = true;                // the inflater's refusal is the user's message
    const std::uint8_t* in_ = nullptr;        // input the inflater has not taken yet
    std::size_t inSize_ = 0;
    Inflater::State state_ = Inflater::State::Going;
    std::uint64_t total_ = 0;                 // inflated bytes of the picture so far
};
