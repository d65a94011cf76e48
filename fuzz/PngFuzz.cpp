// libFuzzer target: every input goes through the reader's own file path, and a decoded picture
// is read in full so that the sanitizers see any pixel buffer that is too small.
#include "PngImage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

std::string InputPath()
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/png-fuzz-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        std::perror("mkstemp");
        std::abort();
    }
    close(fd);
    return path;
}

const std::string& Path()
{
    static const std::string path = InputPath();
    return path;
}

struct RemoveInput {
    ~RemoveInput() { unlink(Path().c_str()); }
} removeInput;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FILE* file = std::fopen(Path().c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();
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
