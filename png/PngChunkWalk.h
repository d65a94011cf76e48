#pragma once
// A PNG's chunks followed over its bytes as they come, in pieces of any size, without keeping
// them: for bytes passed on whole (an embedded picture taken back out) that must be the picture
// they claim to be.
#include <cstddef>
#include <cstdint>

class PngChunkWalk {
public:
    // The next bytes of the picture, its signature first. Throws a Failure naming the first
    // chunk whose CRC is wrong or whose length no chunk may have.
    void Take(const std::uint8_t* data, std::size_t size);
    // The bytes have ended: throws a Failure unless the IEND chunk came whole. What follows it
    // is no part of the picture and goes unchecked, as readers ignore it.
    void Finish() const;

private:
    enum class Part { Signature, Length, Type, Data, Crc, Done };

    void EndField();

    Part part_ = Part::Signature;
    std::uint8_t field_[8] = {};
    std::size_t have_ = 0;            // bytes of the current fixed-size field
    std::uint32_t remaining_ = 0;     // of the current chunk's data
    std::uint32_t crc_ = 0;           // over the current chunk's type and data so far
    char type_[5] = {};
    std::uint64_t offset_ = 0;        // of the next byte in the picture
    std::uint64_t chunkStart_ = 0;
};
