// libFuzzer target: every input goes through the reader's own file path, and a decoded picture
// is read in full so that the sanitizers see any pixel buffer that is too small. The image data's
// stream is also inflated by our table inflater, in pieces, against zlib's verdict and bytes.
#include "PngImage.h"
#include "TableInflater.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>
#include <zlib.h>

namespace {

// A name of its own in the temporary folder, made with "x" so that no other file is taken over,
// and no two fuzzers running side by side share one.
std::string InputPath()
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("png-fuzz-" + std::to_string(random()) + std::to_string(random()));
        if (FILE* file = std::fopen(path.string().c_str(), "wbx")) {
            std::fclose(file);
            return path.string();
        }
    }
    std::perror("png-fuzz: cannot create the input file");
    std::abort();
}

// Removed at exit; the path is kept beside its removal so that it is still there when that runs.
struct InputFile {
    const std::string Path = InputPath();
    ~InputFile()
    {
        std::error_code ignored;
        std::filesystem::remove(Path, ignored);
    }
};

const std::string& Path()
{
    static const InputFile input;
    return input.Path;
}

// Mutations nearly always break a CRC, and the reader stops there; for half of the inputs the
// CRCs are set right, so that the fuzzer reaches the chunks' contents and the image data.
void RepairCrcs(std::vector<std::uint8_t>& bytes)
{
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const std::uint8_t* p = bytes.data() + at;
        const std::size_t length = (std::size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        if (length > bytes.size() - at - 12)
            break;
        const uLong crc = crc32(0, p + 4, uInt(4 + length));
        std::uint8_t* out = bytes.data() + at + 8 + length;
        out[0] = std::uint8_t(crc >> 24);
        out[1] = std::uint8_t(crc >> 16);
        out[2] = std::uint8_t(crc >> 8);
        out[3] = std::uint8_t(crc);
        at += 12 + length;
    }
}

// The IDAT chunks' data, one after another, as far as the chunks are whole.
std::vector<std::uint8_t> ImageData(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::uint8_t> stream;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint8_t* p = bytes.data() + at;
        const std::size_t length = (std::size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        if (length > bytes.size() - at - 12)
            break;
        if (std::memcmp(p + 4, "IDAT", 4) == 0)
            stream.insert(stream.end(), p + 8, p + 8 + length);
        at += 12 + length;
    }
    return stream;
}

std::uint32_t ZlibAdler(std::uint32_t adler, const std::uint8_t* data, std::size_t size)
{
    return std::uint32_t(adler32_z(adler, data, size));
}

// What zlib inflates, ours inflates to the same bytes in any pieces; what zlib refuses, ours
// refuses (or, being stricter, refuses more: it is then zlib that decides).
void CheckTableInflater(const std::vector<std::uint8_t>& stream, std::size_t seed)
{
    const std::size_t room = 16 * stream.size() + 65536;
    std::vector<std::uint8_t> expected(room);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = expected.data();
    z.avail_out = uInt(room);
    const int rc = inflate(&z, Z_FINISH);
    expected.resize(room - z.avail_out);
    inflateEnd(&z);
    if (expected.size() == room)
        return; // more than the room given: no verdict to compare with

    const std::unique_ptr<Inflater> inflater = MakeTableInflater(ZlibAdler);
    const std::size_t inPiece = 1 + seed % 997, outPiece = 1 + (seed / 997) % 70000;
    std::vector<std::uint8_t> out, window(outPiece);
    Inflater::State state = Inflater::State::Going;
    for (std::size_t at = 0; at < stream.size() && state == Inflater::State::Going; at += inPiece) {
        const std::uint8_t* in = stream.data() + at;
        std::size_t left = std::min(inPiece, stream.size() - at);
        for (;;) {
            std::size_t produced = 0;
            state = inflater->Run(in, left, window.data(), window.size(), produced);
            out.insert(out.end(), window.begin(), window.begin() + std::ptrdiff_t(produced));
            if (out.size() > room)
                std::abort();
            if (state != Inflater::State::Going || (left == 0 && produced < window.size()))
                break;
        }
    }
    if (rc == Z_STREAM_END && (state != Inflater::State::Ended || out != expected))
        std::abort();
    if ((rc == Z_DATA_ERROR || rc == Z_NEED_DICT) && state != Inflater::State::Failed)
        std::abort();
    if (rc == Z_BUF_ERROR && state == Inflater::State::Ended)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    if (size > 0 && (data[size - 1] & 1) != 0)
        RepairCrcs(bytes);
    FILE* file = std::fopen(Path().c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, size, file) != size || std::fclose(file) != 0)
        std::abort();
    CheckTableInflater(ImageData(bytes), size * 2654435761u);
    TPngImage image;
    try {
        image.LoadFromFile(Path());
    } catch (const std::runtime_error&) {
        if (image.HasPixels())
            std::abort(); // a failed load never leaves a picture behind
        return 0;
    }
    if (!image.HasPixels() || image.Stride() != std::size_t(image.Width()) * 4)
        std::abort();
    std::uint32_t sum = 0;
    const std::uint8_t* p = image.Pixels();
    for (std::size_t i = 0, n = image.Stride() * image.Height(); i < n; ++i)
        sum += p[i];
    static volatile std::uint32_t sink;
    sink = sum; // keeps the reads
    return 0;
}
