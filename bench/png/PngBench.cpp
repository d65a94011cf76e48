// Decodes the same files with our reader, libpng (its row API), libspng and stb_image, one
// decode per fresh process in interleaved rounds, then prints medians, spreads, time ratios and
// peak memory against libpng beside their targets, and two floors: ours without its rows (the
// image data read and inflated, the least ours can take) and ISA-L alone on the stream already in
// memory (the least any reader inflating with it on one thread can take). `--corpus DIR` writes
// the benchmark's own pictures (libpng's encoder, its 8 KiB chunks); bench/png.sh adds those of
// other encoders.
#include "FileInput.h"
#include "PngChunks.h"
#include "PngErrors.h"
#include "PngImage.h"
#include "PngImageData.h"

#include <png.h>
#include <spng.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#ifdef BENCH_HAS_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A smooth scene with fine grain and a feathered edge, the kind of picture a photo cut-out gives.
std::vector<std::uint8_t> PhotoLike(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
    std::uint32_t noise = 0x9E3779B9u;
    const double border = std::min(width, height) * 0.04;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
            const double u = x * 0.0023, v = y * 0.0031;
            const double light = 0.5 + 0.25 * std::sin(u * 2.1 + v) + 0.2 * std::sin(u * 7.3 - v * 5.1);
            for (int c = 0; c < 3; ++c) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                const double tint = 0.8 + 0.2 * std::sin(u * (c + 1) * 3.0 + v * (3 - c) * 2.0);
                const int value = int(255 * light * tint) + int(noise % 9) - 4;
                p[c] = std::uint8_t(std::clamp(value, 0, 255));
            }
            const double edge = std::min({double(x), double(y), double(width - 1 - x), double(height - 1 - y)});
            p[3] = edge >= border ? 255 : std::uint8_t(255 * edge / border);
        }
    }
    return rgba;
}

[[noreturn]] void CannotWrite(const std::string& path)
{
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
}

// Rows of raw samples written by libpng with its own choice of filter for each row.
void WritePng(const std::string& path, std::uint32_t width, std::uint32_t height, int depth, int colorType,
              int interlace, const std::vector<std::uint8_t>& samples)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        CannotWrite(path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
        CannotWrite(path);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, depth, colorType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t rowBytes = samples.size() / height;
    std::vector<png_bytep> rows;
    for (std::uint32_t y = 0; y < height; ++y)
        rows.push_back(const_cast<png_bytep>(samples.data() + y * rowBytes));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0)
        CannotWrite(path);
}

// RGBA to RGB, or to 16-bit RGB with grain in the low byte.
std::vector<std::uint8_t> WithoutAlpha(const std::vector<std::uint8_t>& rgba, bool sixteen)
{
    std::vector<std::uint8_t> out;
    out.reserve(rgba.size() / 4 * (sixteen ? 6 : 3));
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            out.push_back(rgba[i + c]);
            if (sixteen) {
                noise = noise * 1103515245u + 12345u;
                out.push_back(std::uint8_t(noise >> 16));
            }
        }
    return out;
}

// Flat panels, window frames and lines of small glyphs: what a screen grab holds.
std::vector<std::uint8_t> ScreenshotLike(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    std::uint32_t noise = 777;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
            const bool panel = (x / 640 + y / 360) % 2 == 0;
            std::uint8_t r = panel ? 240 : 30, g = panel ? 240 : 34, b = panel ? 236 : 42;
            if (y % 360 < 24) { // a title bar
                r = 60;
                g = 90;
                b = 160;
            }
            const std::uint32_t line = y % 18, column = x % 9;
            if (line > 3 && line < 14 && column < 7 && (x / 9 + y / 18) % 7 != 0) { // glyphs
                noise = noise * 1103515245u + 12345u;
                if ((noise >> 16) % 3 == 0)
                    r = g = b = panel ? 20 : 220;
            }
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    return rgb;
}

std::vector<std::uint8_t> Noise(std::size_t bytes)
{
    std::vector<std::uint8_t> out(bytes);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (auto& byte : out) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = std::uint8_t(state >> 24);
    }
    return out;
}

// Keeps a decoded picture's first byte, so that no decode is left out as unused.
volatile std::uint8_t Sink;

void Keep(const std::uint8_t* pixels)
{
    if (pixels != nullptr)
        Sink = pixels[0];
}

// Each decoder fills a freshly allocated picture, as loading a new file does.
bool DecodeOurs(const std::string& path)
{
    TPngImage image;
    image.LoadFromFile(path);
    Keep(image.Pixels());
    return image.HasPixels();
}

// libpng's row API to 8-bit BGRA (the byte order of our pixels), 16-bit samples cut to their high
// bytes as ours are: its simplified API does more work for 16-bit pictures than the preview needs.
bool DecodeLibpng(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::unique_ptr<std::uint8_t[]> pixels;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const std::uint32_t height = png_get_image_height(png, info);
    pixels.reset(new std::uint8_t[rowBytes * height]);
    for (std::uint32_t y = 0; y < height; ++y)
        rows.push_back(pixels.get() + rowBytes * y);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    Keep(pixels.get());
    return true;
}

bool DecodeSpng(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_file(ctx, file);
    std::size_t size = 0;
    bool ok = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[size]);
        ok = spng_decode_image(ctx, pixels.get(), size, SPNG_FMT_RGBA8, 0) == 0;
        Keep(pixels.get());
    }
    spng_ctx_free(ctx);
    std::fclose(file);
    return ok;
}

bool DecodeStb(const std::string& path)
{
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    Keep(pixels);
    stbi_image_free(pixels);
    return pixels != nullptr;
}

#ifdef BENCH_HAS_ISAL
// Reads to the start of the first IDAT chunk; false when there is none.
bool SeekImageData(ChunkInput& in, Chunk& chunk)
{
    ReadHeaderChunk(in, chunk);
    while (ReadChunkStart(in, chunk) && !chunk.Is("IDAT"))
        ReadChunkBody(in, chunk);
    return chunk.Is("IDAT");
}

// Not a decoder: ours without its rows. The image data are read, checked and handed out in
// pieces by ours' own input, and ISA-L inflates them into three windows of 128 KiB used in
// turn; nothing is unfiltered or converted. No work on the rows can bring ours below this.
bool InflateOnly(const std::string& path)
{
    FileInput file(path);
    ChunkInput in(file);
    Chunk chunk;
    if (!SeekImageData(in, chunk))
        return false;
    ImageDataInput input(in, chunk, true);
    std::vector<std::uint8_t> windows(std::size_t(3) << 17);
    std::size_t window = 0;
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_ZLIB;
    bool ok = true;
    const std::uint8_t* data = nullptr;
    for (std::size_t n = 0; ok && (n = input.Next(data)) > 0;) {
        state->next_in = const_cast<std::uint8_t*>(data);
        state->avail_in = std::uint32_t(n);
        while (ok && state->avail_in > 0 && state->block_state != ISAL_BLOCK_FINISH) {
            if (state->avail_out == 0) {
                state->next_out = windows.data() + (window++ % 3) * (std::size_t(1) << 17);
                state->avail_out = 1 << 17;
            }
            ok = isal_inflate(state.get()) == ISAL_DECOMP_OK;
        }
    }
    for (int round = 0; ok && round < 2 && state->block_state != ISAL_BLOCK_FINISH; ++round) {
        state->avail_in = 0; // what ISA-L holds when the last window filled up
        state->next_out = windows.data();
        state->avail_out = 1 << 17;
        ok = isal_inflate(state.get()) == ISAL_DECOMP_OK;
    }
    Keep(windows.data());
    return ok && state->block_state == ISAL_BLOCK_FINISH;
}

// The image data's stream, read and gathered before the clock starts.
std::vector<std::uint8_t> ImageStream;

bool ReadImageStream(const std::string& path)
try {
    FileInput file(path);
    ChunkInput in(file);
    Chunk chunk;
    if (!SeekImageData(in, chunk))
        return false;
    ImageDataInput input(in, chunk, false);
    const std::uint8_t* data = nullptr;
    for (std::size_t n = 0; (n = input.Next(data)) > 0;)
        ImageStream.insert(ImageStream.end(), data, data + n);
    return true;
} catch (const PngFailure&) {
    return false;
}

// Not a decoder either: ISA-L alone on the whole stream already in memory, into the same three
// windows, its checksum checked; nothing read, no CRC, no rows. The least any decoder that
// inflates with ISA-L on one thread can take.
bool IsalAlone(const std::string&)
{
    std::vector<std::uint8_t> windows(std::size_t(3) << 17);
    std::size_t window = 0;
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_ZLIB;
    state->next_in = ImageStream.data();
    state->avail_in = std::uint32_t(ImageStream.size());
    int rc = ISAL_DECOMP_OK;
    while (rc == ISAL_DECOMP_OK && state->block_state != ISAL_BLOCK_FINISH) {
        state->next_out = windows.data() + (window++ % 3) * (std::size_t(1) << 17);
        state->avail_out = 1 << 17;
        const std::uint32_t before = state->avail_in;
        rc = isal_inflate(state.get());
        if (state->avail_out > 0 && state->avail_in == before)
            break; // no progress: the stream is cut short
    }
    Keep(windows.data());
    return rc == ISAL_DECOMP_OK && state->block_state == ISAL_BLOCK_FINISH;
}
#endif

const std::map<std::string, bool (*)(const std::string&)> Decoders = {
    {"ours", DecodeOurs}, {"libpng", DecodeLibpng}, {"libspng", DecodeSpng}, {"stb_image", DecodeStb},
#ifdef BENCH_HAS_ISAL
    {"inflate", InflateOnly}, {"isal", IsalAlone},
#endif
};
// What a decoder is given before its clock starts.
const std::map<std::string, bool (*)(const std::string&)> Preparations = {
#ifdef BENCH_HAS_ISAL
    {"isal", ReadImageStream},
#endif
};
const char* const Peers[] = {"libpng", "libspng", "stb_image"};


// One decode in a fresh process: its time and its peak resident memory above what the bare
// process takes. A fresh process pays for all of its memory anew, which repeated decodes in one
// process may not; the child reports its own high-water mark, as rusage would include the
// parent's memory from before the exec.
struct ChildRun {
    double Milliseconds = -1;
    long Kilobytes = -1;
};

ChildRun RunChild(const char* self, const std::string& decoder, const std::string& path)
{
    const std::string command = std::string(self) + " --peak " + decoder + " '" + path + "'";
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr)
        return {};
    ChildRun run;
    if (std::fscanf(child, "%lf %ld", &run.Milliseconds, &run.Kilobytes) != 2)
        run = ChildRun();
    return pclose(child) == 0 ? run : ChildRun();
}

long HighWaterKilobytes()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    if (status != nullptr)
        std::fclose(status);
    return kb;
}


// The benchmark's own pictures, written by libpng.
void WriteCorpus(const std::string& dir)
{
    const std::vector<std::uint8_t> photo = PhotoLike(4000, 3000);
    WritePng(dir + "/libpng-photo-rgb.png", 4000, 3000, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, WithoutAlpha(photo, false));
    WritePng(dir + "/libpng-photo-rgba.png", 4000, 3000, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, photo);
    WritePng(dir + "/libpng-screenshot.png", 2560, 1440, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, ScreenshotLike(2560, 1440));
    const std::vector<std::uint8_t> square = PhotoLike(2000, 2000);
    WritePng(dir + "/libpng-rgb16.png", 2000, 2000, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, WithoutAlpha(square, true));
    WritePng(dir + "/libpng-adam7.png", 2000, 2000, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, WithoutAlpha(square, false));
    WritePng(dir + "/libpng-noise.png", 3000, 3000, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, Noise(std::size_t(3000) * 3000 * 4));
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The middle half of the values: their first and third quartile.
std::pair<double, double> Quartiles(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 4], values[values.size() * 3 / 4]};
}

struct Measured {
    std::map<std::string, std::vector<double>> Milliseconds;
    std::map<std::string, std::vector<double>> Kilobytes; // above the bare process
    std::vector<double> RatioLibpng;                      // ours / libpng, round by round
};

// One decode per fresh process, round after round, each round in another decoder order, so that a
// change in the machine's load falls on every decoder alike.
Measured Measure(const char* self, const std::string& path, int rounds)
{
    Measured m;
    const long base = RunChild(self, "none", path).Kilobytes;
    std::vector<std::string> order;
    for (const auto& decoder : Decoders)
        order.push_back(decoder.first);
    for (int round = 0; round < rounds; ++round) {
        std::rotate(order.begin(), order.begin() + 1, order.end());
        for (const std::string& name : order) {
            const ChildRun run = RunChild(self, name, path);
            if (run.Milliseconds < 0) {
                std::fprintf(stderr, "%s cannot decode %s\n", name.c_str(), path.c_str());
                std::exit(1);
            }
            m.Milliseconds[name].push_back(run.Milliseconds);
            m.Kilobytes[name].push_back(double(run.Kilobytes - base));
        }
        m.RatioLibpng.push_back(m.Milliseconds["ours"].back() / m.Milliseconds["libpng"].back());
    }
    return m;
}

// Targets for ours against the others.
constexpr double TimeTargetLibpng = 0.5;
constexpr double TimeTargetFastest = 0.8;
constexpr double MemoryTargetLibpng = 1.1;

const char* Mark(double ratio, double target)
{
    return ratio <= target ? " " : "!";
}

void Report(const std::string& path, const Measured& m)
{
    std::map<std::string, double> ms;
    for (const auto& [name, times] : m.Milliseconds)
        ms[name] = Median(times);
    std::string fastest;
    for (const char* peer : Peers)
        if (fastest.empty() || ms[peer] < ms[fastest])
            fastest = peer;
    const double libpng = ms["ours"] / ms["libpng"];
    const double best = ms["ours"] / ms[fastest];
    const auto [low, high] = Quartiles(m.RatioLibpng);
    const double memory = Median(m.Kilobytes.at("ours")) / Median(m.Kilobytes.at("libpng"));
    std::printf("%-26s %7.1f %7.1f %7.1f %7.1f | %5.2f%s (%4.2f-%4.2f) | %5.2f%s %-9s | %5.2f%s",
                std::filesystem::path(path).stem().string().c_str(), ms["ours"], ms["libpng"], ms["libspng"],
                ms["stb_image"], libpng, Mark(libpng, TimeTargetLibpng), low, high, best,
                Mark(best, TimeTargetFastest), fastest.c_str(), memory, Mark(memory, MemoryTargetLibpng));
    for (const char* floor : {"inflate", "isal"})
        if (m.Milliseconds.count(floor))
            std::printf(" | %7.1f %5.2f", ms[floor], ms[floor] / ms["libpng"]);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
        const std::string decoder = argv[2];
        if (Preparations.count(decoder) && !Preparations.at(decoder)(argv[3]))
            return 1;
        const auto start = std::chrono::steady_clock::now();
        if (decoder != "none" && !(Decoders.count(decoder) && Decoders.at(decoder)(argv[3])))
            return 1;
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::printf("%f %ld\n", took.count(), HighWaterKilobytes());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--corpus") == 0) {
        WriteCorpus(argv[2]);
        return 0;
    }
    if (argc < 4 || std::strcmp(argv[1], "--rounds") != 0) {
        std::fprintf(stderr, "usage: bench_png --corpus DIR | --rounds N FILE...\n");
        return 2;
    }
    const int rounds = std::atoi(argv[2]);
    std::printf("median ms of %d fresh-process rounds; ours/libpng with its middle half over the rounds;\n"
                "targets: ours/libpng <= %.2f, ours/fastest <= %.2f, peak memory/libpng <= %.2f (! = missed)\n\n",
                rounds, TimeTargetLibpng, TimeTargetFastest, MemoryTargetLibpng);
    std::printf("%-26s %7s %7s %7s %7s | %-21s | %-17s | %-6s | %-13s | %s\n", "picture", "ours", "libpng", "libspng",
                "stb", "/libpng (spread)", "/fastest", "memory", "no rows", "ISA-L alone");
    for (int i = 3; i < argc; ++i) {
        Report(argv[i], Measure(argv[0], argv[i], rounds));
        std::fflush(stdout);
    }
    return 0;
}
