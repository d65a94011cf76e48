/*
 * Follows a PNG through a state machine that can stop and resume at any byte, checking chunk
 * lengths and CRCs without storing the data. Take gathers the signature and the fixed-size fields
 * in field_ and hands each full one to EndField, which picks the next part; chunk data only runs
 * through the CRC. Finish, called after the last Take, tells a whole picture from one cut short.
 */
#include "PngChunkWalk.h"

#include "Failure.h"
#include "PngHeader.h"
#include "PngInflate.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t SignatureSize = 8;
constexpr std::uint32_t LengthMax = 0x7fffffffu; // the format's largest chunk

std::size_t FieldSize(bool signature)
{
    return signature ? SignatureSize : 4;
}

} // namespace

void PngChunkWalk::Take(const std::uint8_t* data, std::size_t size)
{
    while (size > 0 && part_ != Part::Done) {
        if (part_ == Part::Data) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(remaining_, size));
            crc_ = UpdateCrc(crc_, data, n);
            remaining_ -= std::uint32_t(n);
            if (remaining_ == 0)
                part_ = Part::Crc;
            data += n;
            size -= n;
            offset_ += n;
            continue;
        }
        // A field may be split between calls: with 3 of a length's 4 bytes held, one more is taken
        // and the field ends.
        const std::size_t n = std::min(FieldSize(part_ == Part::Signature) - have_, size);
        std::memcpy(field_ + have_, data, n);
        have_ += n;
        data += n;
        size -= n;
        offset_ += n;
        if (have_ == FieldSize(part_ == Part::Signature))
            EndField();
    }
}

void PngChunkWalk::EndField()
{
    have_ = 0;
    switch (part_) {
    case Part::Signature: // checked with the header before any of this
        // Take has already counted the field in offset_, so the first chunk starts at byte 8.
        chunkStart_ = offset_;
        part_ = Part::Length;
        return;
    case Part::Length:
        remaining_ = ReadPngU32(field_);
        if (remaining_ > LengthMax)
            throw Failure("The embedded PNG is damaged: the chunk at byte " + std::to_string(chunkStart_)
                          + " of the picture gives a length no chunk may have");
        part_ = Part::Type;
        return;
    case Part::Type:
        std::memcpy(type_, field_, 4);
        // The CRC covers type and data but not the length, so it starts afresh with these four
        // bytes.
        crc_ = UpdateCrc(0, field_, 4);
        part_ = remaining_ > 0 ? Part::Data : Part::Crc;
        return;
    case Part::Crc:
        if (ReadPngU32(field_) != crc_)
            throw Failure("The embedded PNG is damaged: its \"" + std::string(type_) + "\" chunk at byte "
                          + std::to_string(chunkStart_) + " of the picture fails its CRC");
        part_ = std::memcmp(type_, "IEND", 4) == 0 ? Part::Done : Part::Length;
        chunkStart_ = offset_;
        return;
    case Part::Data:
    case Part::Done:
        return;
    }
}

void PngChunkWalk::Finish() const
{
    if (part_ == Part::Done)
        return;
    // The bytes stopped exactly between two chunks, so there is no chunk to name.
    if (part_ == Part::Length && have_ == 0)
        throw Failure("The embedded PNG is cut off: it ends before its \"IEND\" chunk");
    throw Failure("The embedded PNG is cut off: it ends inside the chunk at byte "
                  + std::to_string(chunkStart_) + " of the picture");
}
