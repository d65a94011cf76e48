// Decodes the same files with our reader, libpng's simplified API and libspng, side by side,
// then prints time ratios and each decoder's peak memory (measured in a child process each).
#include "PngImage.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>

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

// With libpng's own choice of filter for each row.
void WritePhotoLike(const std::string& path, std::uint32_t width, std::uint32_t height)
{
    const std::vector<std::uint8_t> rgba = PhotoLike(width, height);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr))
        CannotWrite(path);
}

// Every row Paeth-filtered: the filter that costs decoders the most.
void WritePhotoLikePaeth(const std::string& path, std::uint32_t width, std::uint32_t height)
{
    const std::vector<std::uint8_t> rgba = PhotoLike(width, height);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        CannotWrite(path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
        CannotWrite(path);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, PNG_FILTER_PAETH);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(png, rgba.data() + std::size_t(y) * width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0)
        CannotWrite(path);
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

const std::map<std::string, bool (*)(const std::string&)> Decoders = {
    {"ours", DecodeOurs}, {"libpng", DecodeLibpng}, {"libspng", DecodeSpng}};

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

    // A folder of its own, so that two runs side by side do not share the pictures.
    std::random_device random;
    std::string folder;
    do
        folder = (std::filesystem::temp_directory_path() / ("bench-png-" + std::to_string(random()))).string();
    while (!std::filesystem::create_directory(folder));
    const std::vector<std::pair<std::string, std::string>> files = {
        {"large", folder + "/large.png"},
        {"large-paeth", folder + "/large-paeth.png"},
        {"medium", folder + "/medium.png"}};
    std::fprintf(stderr, "making the pictures...\n");
    WritePhotoLike(files[0].second, 4000, 4000);
    WritePhotoLikePaeth(files[1].second, 4000, 4000);
    WritePhotoLike(files[2].second, 1200, 900);

    for (const auto& [size, path] : files) {
        for (const auto& [name, decode] : Decoders) {
            if (!decode(path)) {
                std::fprintf(stderr, "%s cannot decode %s\n", name.c_str(), path.c_str());
                return 1;
            }
            benchmark::RegisterBenchmark((name + "/" + size).c_str(), [decode = decode, path = path](benchmark::State& state) {
                for (auto _ : state)
                    decode(path);
            })->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n");
    for (const auto& [size, path] : files) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        const long bytes = std::ftell(f);
        std::fclose(f);
        const double ours = reporter.Median["ours/" + size];
        const char* target = size == "large" ? " (target <= 0.60)" : "";
        std::printf("%s (%ld bytes), repeated decodes: time ours/libpng %.2f%s, ours/libspng %.2f\n", size.c_str(), bytes,
                    ours / reporter.Median["libpng/" + size], target, ours / reporter.Median["libspng/" + size]);
        // Interleaved, so that a change in the machine's load falls on every decoder alike.
        constexpr int Runs = 7;
        const long base = RunChild(argv[0], "none", path).Kilobytes;
        std::map<std::string, std::vector<double>> times;
        std::map<std::string, long> peak;
        for (int i = 0; i < Runs; ++i) {
            for (const auto& decoder : Decoders) {
                const ChildRun run = RunChild(argv[0], decoder.first, path);
                times[decoder.first].push_back(run.Milliseconds);
                peak[decoder.first] = std::max(peak[decoder.first], run.Kilobytes - base);
            }
        }
        std::map<std::string, double> median;
        for (auto& [name, list] : times) {
            std::sort(list.begin(), list.end());
            median[name] = list[Runs / 2];
        }
        std::printf("%s, one decode per fresh process (median of %d): ours %.1f ms, libpng %.1f ms, libspng %.1f ms;"
                    " ours/libpng %.2f%s, ours/libspng %.2f\n",
                    size.c_str(), Runs, median["ours"], median["libpng"], median["libspng"], median["ours"] / median["libpng"],
                    target, median["ours"] / median["libspng"]);
        std::printf("%s: peak memory above the bare process: ours %.1f MB, libpng %.1f MB, libspng %.1f MB;"
                    " ours/libpng %.2f%s\n",
                    size.c_str(), peak["ours"] / 1024.0, peak["libpng"] / 1024.0, peak["libspng"] / 1024.0,
                    double(peak["ours"]) / double(peak["libpng"]), size == "large" ? " (target <= 1.50)" : "");
    }
    std::filesystem::remove_all(folder);
    return 0;
}
