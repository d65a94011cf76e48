#pragma once
// The SVG wrapper document: a five-line template holding the PNG's width, height
// and the PNG file's bytes as Base64 text in one image element.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class SafeFile;

// The template, five lines each ended by CR LF; the window's hidden template memo holds it.
extern const char* const SvgTemplateText;

// EncodeBase64 of every byte of the file at `path`.
std::string FileToBase64(const std::string& path);

// The template with every "{w}", then "{h}", then "{pdata}" replaced.
std::string BuildSvgText(const std::string& templ, std::uint64_t width, std::uint64_t height,
                         const std::string& payload);

// Writes `text` as lines each ended by CR LF; the file is replaced only once complete.
void SaveSvgFile(const std::string& text, const std::string& path);

// The output path: the PNG path text followed by "_.svg", nothing trimmed or replaced.
std::string SvgOutputPath(const std::string& pngPath);

struct ImageSize {
    std::uint64_t Width = 0;
    std::uint64_t Height = 0;
};

// Memory kept from one use to the next, grown to the largest asked for.
class ReusedBuffer {
public:
    char* Get(std::size_t size);

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};

// What a writer of many documents keeps from one to the next, one per thread: fresh buffers for
// every file of a run cost more than the wrapping (each takes new pages and gives them back, and
// the threads then wait on each other's page faults). The caller owns them, not a thread_local
// here: under MinGW's runtime a thread-local object's destructor may run after its storage is
// freed, and the heap was corrupted as threads ended.
struct WrapBuffers {
    ReusedBuffer Input;
    ReusedBuffer Output;
};

// Decides width and height from the first bytes of the file being wrapped
// (the whole file when it is smaller than the block read). May throw to refuse the file.
using SizeFromHead = std::function<ImageSize(const std::uint8_t* head, std::size_t size)>;

// The convert path: streams the file at `pngPath` into the document at `svgPath`,
// byte for byte what SaveSvgFile(BuildSvgText(templ, w, h, FileToBase64(pngPath)), svgPath) writes.
void WrapPngFile(const std::string& templ, const std::string& pngPath, const std::string& svgPath,
                 const SizeFromHead& sizeFromHead);

// The same document written whole into its SafeFile but not committed, for a run that makes
// many documents durable together (CommitTogether). Nothing is created before `sizeFromHead`
// has accepted the file.
std::unique_ptr<SafeFile> WritePngWrapper(const std::string& templ, const std::string& pngPath,
                                          const std::string& svgPath, const SizeFromHead& sizeFromHead,
                                          WrapBuffers& buffers);

// The window's hidden extraction command's cut: the text between the first `start` and the
// first `stop` sought from the start marker's second character on; empty when no `stop` is
// found there or it begins inside the start marker. With no `start` in the text, the text from
// index length(start) - 1 up to the first `stop`, empty when that `stop` does not begin after that
// index. An empty `stop` or any failure inside gives the empty text.
std::string ExtractBetween(const std::string& text, const std::string& start, const std::string& stop);
