// libFuzzer target: every input goes through the reader's own file path, and a decoded picture
// is read in full so that the sanitizers see any pixel buffer that is too small. A picture that
// decodes is decoded again with its image data cut into chunks at points the fuzzer chooses,
// and must give the same pixels.
#include "PngImage.h"

#include <algorithm>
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

// The file with the data of its first run of IDAT chunks in chunks of other sizes, cut where
// `cuts` says (each byte a size, 0 an empty chunk); empty when the file's chunks are not whole.
std::vector<std::uint8_t> Rechunked(const std::vector<std::uint8_t>& bytes, const std::uint8_t* cuts, std::size_t cutCount)
{
    std::vector<std::uint8_t> head, stream, out;
    std::size_t first = 0, end = 0;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint8_t* p = bytes.data() + at;
        const std::size_t length = (std::size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        if (length > bytes.size() - at - 12)
            return {};
        const bool idat = std::memcmp(p + 4, "IDAT", 4) == 0;
        if (idat && (first == 0 || end == at)) {
            first = first == 0 ? at : first;
            stream.insert(stream.end(), p + 8, p + 8 + length);
            end = at + 12 + length;
        }
        at += 12 + length;
    }
    if (first == 0)
        return {};
    out.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(first));
    for (std::size_t at = 0, i = 0; at < stream.size(); ++i) {
        // Sizes of 0 to 255 bytes, scaled up now and then to reach past the reader's buffers.
        std::size_t size = cutCount == 0 ? stream.size() : cuts[i % cutCount];
        if (cutCount > 0 && i % cutCount == cutCount - 1)
            size = (size + 1) * 1031; // never empty, so that every round of cuts moves on
        size = std::min(size, stream.size() - at);
        const std::uint8_t length[4] = {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8),
                                        std::uint8_t(size)};
        out.insert(out.end(), length, length + 4);
        const std::size_t typeAt = out.size();
        out.insert(out.end(), {'I', 'D', 'A', 'T'});
        out.insert(out.end(), stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + size));
        const uLong crc = crc32(0, out.data() + typeAt, uInt(4 + size));
        out.insert(out.end(), {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)});
        at += size;
    }
    out.insert(out.end(), bytes.begin() + std::ptrdiff_t(end), bytes.end());
    return out;
}

void WriteInput(const std::vector<std::uint8_t>& bytes)
{
    FILE* file = std::fopen(Path().c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
        std::abort();
}

// Loads the input file; false when the reader refuses it.
bool Load(TPngImage& image)
{
    try {
        image.LoadFromFile(Path());
    } catch (const std::runtime_error&) {
        if (image.HasPixels())
            std::abort(); // a failed load never leaves a picture behind
        return false;
    }
    if (!image.HasPixels() || image.Stride() != std::size_t(image.Width()) * 4)
        std::abort();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    if (size > 0 && (data[size - 1] & 1) != 0)
        RepairCrcs(bytes);
    WriteInput(bytes);
    std::vector<std::uint8_t> pixels;
    {
        // Gone before the second load: its pixels keep their share of the memory budget, and
        // that load would wait for them for ever where the two do not fit together.
        TPngImage image;
        if (!Load(image))
            return 0;
        pixels.assign(image.Pixels(), image.Pixels() + image.Stride() * image.Height());
    }
    // The same image data in other chunks decode to the same pixels. The cuts come from the
    // input's last bytes, which the reader leaves unread after IEND, so the fuzzer chooses them.
    const std::size_t cutCount = std::min<std::size_t>(size, 16);
    const std::size_t pixelBytes = pixels.size();
    const std::vector<std::uint8_t> rechunked = Rechunked(bytes, data + size - cutCount, cutCount);
    if (rechunked.empty())
        return 0;
    WriteInput(rechunked);
    TPngImage again;
    if (!Load(again) || again.Stride() * again.Height() != pixelBytes ||
        std::memcmp(again.Pixels(), pixels.data(), pixelBytes) != 0)
        std::abort();
    return 0;
}
