/*
 * Keeps one zlib stream open across calls, so each Run resumes where the last stopped, whatever
 * the sizes of the pieces.
 */
#include "PngErrors.h"
#include "PngInflate.h"

#include <zlib.h>

namespace {

class ZlibInflater : public Inflater {
public:
    ZlibInflater()
    {
        const int rc = inflateInit(&z_);
        // Throwing here skips the destructor, and a failed inflateInit leaves nothing for
        // inflateEnd to free.
        if (rc != Z_OK)
            RaiseInflateError(rc);
    }
    ~ZlibInflater() override { inflateEnd(&z_); }
    // A copy would share zlib's internal state, and inflateEnd would free it twice.
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;

    State Run(const std::uint8_t*& in, std::size_t& inSize, std::uint8_t* out, std::size_t outSize,
              std::size_t& produced) override
    {
        z_.next_in = const_cast<Bytef*>(in);
        z_.avail_in = uInt(inSize);
        z_.next_out = out;
        z_.avail_out = uInt(outSize);
        int rc = inflate(&z_, Z_NO_FLUSH);
        // Counted before rc is judged, so an ending or failing call still reports its output: room
        // for 100 with 30 left gives 70.
        produced = outSize - z_.avail_out;
        in += inSize - z_.avail_in;
        inSize = z_.avail_in;
        if (rc == Z_OK || rc == Z_BUF_ERROR) // Z_BUF_ERROR: no progress until there is more input or room
            return State::Going;
        if (rc == Z_STREAM_END)
            return State::Ended;
        if (rc == Z_NEED_DICT) // a preset dictionary is not allowed in PNG
            rc = Z_DATA_ERROR;
        code_ = rc;
        return State::Failed;
    }

    int FailureCode() const override { return code_; }

private:
    z_stream z_{};
    int code_ = Z_DATA_ERROR;
};

} // namespace

std::unique_ptr<Inflater> MakeZlibInflater()
{
    return std::make_unique<ZlibInflater>();
}
