#pragma once
// The image data's zlib stream, inflated piece by piece. zlib is always there, and its verdict
// on a damaged stream is the one the user sees. Where the build has ISA-L (chosen at configure
// time), ISA-L reads first and zlib is only asked to name its failures; the MinGW build has
// zlib alone.
#include <cstddef>
#include <cstdint>
#include <memory>

class Inflater {
public:
    enum class State { Going, Ended, Failed };

    virtual ~Inflater() = default;

    // Inflates from `in` (advanced past what was used) into `out`; `produced` bytes are written.
    virtual State Run(const std::uint8_t*& in, std::size_t& inSize, std::uint8_t* out, std::size_t outSize,
                      std::size_t& produced) = 0;
    // zlib's code for the failure, as RaiseInflateError takes it.
    virtual int FailureCode() const = 0;
};

std::unique_ptr<Inflater> MakeZlibInflater();
// The build's fastest inflater: zlib's where there is no other.
std::unique_ptr<Inflater> MakeFastInflater();
// True where MakeFastInflater is not zlib's, whose failures zlib then names.
bool HasFastInflater();
// The most memory that inflater's state takes beside zlib's, for the memory budget.
std::size_t FastInflaterStateBytes();

// PNG's CRC, which is gzip's, by the build's fastest code.
std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
