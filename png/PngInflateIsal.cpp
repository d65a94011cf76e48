// The fast back end: ISA-L's inflate and its folding CRC, several times faster than zlib's.
#include "PngInflate.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>

namespace {

class IsalInflater : public Inflater {
public:
    IsalInflater()
    {
        isal_inflate_init(&state_);
        state_.crc_flag = ISAL_ZLIB;
    }

    State Run(const std::uint8_t*& in, std::size_t& inSize, std::uint8_t* out, std::size_t outSize,
              std::size_t& produced) override
    {
        state_.next_in = const_cast<std::uint8_t*>(in);
        state_.avail_in = std::uint32_t(inSize);
        state_.next_out = out;
        state_.avail_out = std::uint32_t(outSize);
        const int rc = isal_inflate(&state_);
        produced = outSize - state_.avail_out;
        // At the end of the stream ISA-L gives back the bytes it read ahead, which may reach
        // into earlier pieces of input: only this piece's part counts.
        const std::size_t used = inSize - std::min<std::size_t>(inSize, state_.avail_in);
        in += used;
        inSize -= used;
        if (rc != ISAL_DECOMP_OK)
            return State::Failed;
        return state_.block_state == ISAL_BLOCK_FINISH ? State::Ended : State::Going;
    }

    int FailureCode() const override { return Z_DATA_ERROR; } // zlib names it when it can read the data again

private:
    inflate_state state_{};
};

} // namespace

std::unique_ptr<Inflater> MakeFastInflater()
{
    return std::make_unique<IsalInflater>();
}

bool HasFastInflater()
{
    return true;
}

std::size_t FastInflaterStateBytes()
{
    return sizeof(IsalInflater);
}

std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    return crc32_gzip_refl(crc, data, size);
}
