// Decodes the same files with our reader, libpng's simplified API, libspng and stb_image, side
// by side, then prints time ratios and peak memory against libpng (measured in a child process
// each) beside their targets.
#include "PngImage.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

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

// Each decoder fills a freshly allocated picture, as loading a new file does.
bool DecodeOurs(const std::string& path)
{
    TPngImage image;
    image.LoadFromFile(path);
    benchmark::DoNotOptimize(image.Pixels());
    return image.HasPixels();
}

bool DecodeLibpng(const std::string& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_BGRA; // the byte order of our 32-bit pixels
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[PNG_IMAGE_SIZE(image)]);
    const bool ok = png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr) != 0;
    benchmark::DoNotOptimize(pixels.get());
    return ok;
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
        benchmark::DoNotOptimize(pixels.get());
    }
    spng_ctx_free(ctx);
    std::fclose(file);
    return ok;
}

bool DecodeStb(const std::string& path)
{
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
    return pixels != nullptr;
}

const std::map<std::string, bool (*)(const std::string&)> Decoders = {
    {"ours", DecodeOurs}, {"libpng", DecodeLibpng}, {"libspng", DecodeSpng}, {"stb_image", DecodeStb}};
const char* const Peers[] = {"libpng", "libspng", "stb_image"};

// Targets for ours against the others.
constexpr double TimeTargetLibpng = 0.5;
constexpr double TimeTargetFastest = 0.8;
constexpr double MemoryTargetLibpng = 1.1;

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

// Keeps each run's time, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                Median[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> Median;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
        const std::string decoder = argv[2];
        const auto start = std::chrono::steady_clock::now();
        if (decoder != "none" && !(Decoders.count(decoder) && Decoders.at(decoder)(argv[3])))
            return 1;
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::printf("%f %ld\n", took.count(), HighWaterKilobytes());
        return 0;
    }

    // --corpus DIR only writes the pictures into DIR and keeps them, for profiling one decoder.
    const bool corpusOnly = argc == 3 && std::strcmp(argv[1], "--corpus") == 0;
    // Otherwise a folder of its own, so that two runs side by side do not share the pictures.
    std::random_device random;
    std::string dir = corpusOnly ? argv[2] : "";
    while (!corpusOnly && (dir.empty() || !std::filesystem::create_directory(dir)))
        dir = (std::filesystem::temp_directory_path() / ("bench-png-" + std::to_string(random()))).string();
    const std::vector<std::pair<std::string, std::string>> files = {
        {"photo-rgb-4000x3000", dir + "/photo-rgb.png"},   {"photo-rgba-4000x3000", dir + "/photo-rgba.png"},
        {"screenshot-2560x1440", dir + "/screenshot.png"}, {"rgb16-2000x2000", dir + "/rgb16.png"},
        {"adam7-rgb-2000x2000", dir + "/adam7.png"},       {"noise-rgba-3000x3000", dir + "/noise.png"}};
    std::fprintf(stderr, "making the pictures...\n");
    {
        const std::vector<std::uint8_t> photo = PhotoLike(4000, 3000);
        WritePng(files[0].second, 4000, 3000, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, WithoutAlpha(photo, false));
        WritePng(files[1].second, 4000, 3000, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, photo);
        WritePng(files[2].second, 2560, 1440, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, ScreenshotLike(2560, 1440));
        const std::vector<std::uint8_t> square = PhotoLike(2000, 2000);
        WritePng(files[3].second, 2000, 2000, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, WithoutAlpha(square, true));
        WritePng(files[4].second, 2000, 2000, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, WithoutAlpha(square, false));
        WritePng(files[5].second, 3000, 3000, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, Noise(std::size_t(3000) * 3000 * 4));
    }

    if (corpusOnly)
        return 0;
    for (const auto& [size, path] : files) {
        for (const auto& [name, decode] : Decoders) {
            if (!decode(path)) {
                std::fprintf(stderr, "%s cannot decode %s\n", name.c_str(), path.c_str());
                return 1;
            }
            benchmark::RegisterBenchmark((name + "/" + size).c_str(), [decode = decode, path = path](benchmark::State& state) {
                for (auto _ : state)
                    decode(path);
            })->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // One decode per fresh process, interleaved, so that a change in the machine's load falls
    // on every decoder alike.
    constexpr int Runs = 5;
    std::map<std::string, std::map<std::string, double>> fresh;
    std::map<std::string, std::map<std::string, long>> peak;
    for (const auto& [size, path] : files) {
        const long base = RunChild(argv[0], "none", path).Kilobytes;
        std::map<std::string, std::vector<double>> times;
        for (int i = 0; i < Runs; ++i)
            for (const auto& decoder : Decoders) {
                const ChildRun run = RunChild(argv[0], decoder.first, path);
                times[decoder.first].push_back(run.Milliseconds);
                peak[size][decoder.first] = std::max(peak[size][decoder.first], run.Kilobytes - base);
            }
        for (auto& [name, list] : times) {
            std::sort(list.begin(), list.end());
            fresh[size][name] = list[Runs / 2];
        }
    }

    const auto mark = [](double ratio, double target) { return ratio <= target ? "  " : " !"; };
    std::printf("\nours against the others, side by side in this run (! = target missed)\n");
    std::printf("%-22s | %-33s | %-33s | %s\n", "picture", "repeated: /libpng /fastest peer",
                "fresh process: /libpng /fastest", "peak memory /libpng");
    std::printf("%-22s | target <= %.2f    <= %.2f         | target <= %.2f    <= %.2f       | target <= %.2f\n", "",
                TimeTargetLibpng, TimeTargetFastest, TimeTargetLibpng, TimeTargetFastest, MemoryTargetLibpng);
    for (const auto& [size, path] : files) {
        const auto ratios = [&](const std::map<std::string, double>& ms, std::string& fastest) {
            double best = 1e300;
            for (const char* peer : Peers)
                if (ms.at(peer) < best) {
                    best = ms.at(peer);
                    fastest = peer;
                }
            return std::make_pair(ms.at("ours") / ms.at("libpng"), ms.at("ours") / best);
        };
        std::map<std::string, double> repeated;
        for (const auto& decoder : Decoders)
            repeated[decoder.first] = reporter.Median[decoder.first + "/" + size];
        std::string fastestRepeated, fastestFresh;
        const auto [rl, rf] = ratios(repeated, fastestRepeated);
        const auto [fl, ff] = ratios(fresh[size], fastestFresh);
        const double memory = double(peak[size]["ours"]) / double(peak[size]["libpng"]);
        std::printf("%-22s | %5.2f%s %5.2f%s (%-9s)      | %5.2f%s %5.2f%s (%-9s)    | %5.2f%s (%.0f / %.0f MB)\n",
                    size.c_str(), rl, mark(rl, TimeTargetLibpng), rf, mark(rf, TimeTargetFastest), fastestRepeated.c_str(),
                    fl, mark(fl, TimeTargetLibpng), ff, mark(ff, TimeTargetFastest), fastestFresh.c_str(), memory,
                    mark(memory, MemoryTargetLibpng), peak[size]["ours"] / 1024.0, peak[size]["libpng"] / 1024.0);
    }
    std::printf("\nfresh-process medians in ms (ours, libpng, libspng, stb_image):\n");
    for (const auto& [size, path] : files)
        std::printf("%-22s %8.1f %8.1f %8.1f %8.1f\n", size.c_str(), fresh[size]["ours"], fresh[size]["libpng"],
                    fresh[size]["libspng"], fresh[size]["stb_image"]);
    std::filesystem::remove_all(dir);
    return 0;
}
