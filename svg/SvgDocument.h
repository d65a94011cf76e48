#pragma once
// The SVG wrapper document: a five-line template holding the PNG's width, height
// and the PNG file's bytes as Base64 text in one image element.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class SafeFile;
class BackgroundWriter;

// The template, five lines each ended by CR LF; the window's hidden template memo holds it.
extern const char* const SvgTemplateText;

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
// The thread that writes a large document while the next part is encoded is kept too: one
// started and ended per document maps and unmaps its stack, which interrupts every core.
struct WrapBuffers {
    WrapBuffers();
    ~WrapBuffers();
    ReusedBuffer Input;
    ReusedBuffer Output;
    std::unique_ptr<BackgroundWriter> Writer; // started by the first document that needs it
};

// Decides width and height from the first bytes of the file being wrapped
// (the whole file when it is smaller than the block read). May throw to refuse the file.
using SizeFromHead = std::function<ImageSize(const std::uint8_t* head, std::size_t size)>;

// Writes the document for the file at `pngPath` to `svgPath`, streaming: the template with every
// "{w}", "{h}" and "{pdata}" replaced by the width, the height and the file's bytes as Base64
// (76 characters a line, CR LF after each full line), split into lines at CR LF, a lone CR or a
// lone LF (a NUL ends it), each line ended by CR LF. The file is replaced only once complete.
void WrapPngFile(const std::string& templ, const std::string& pngPath, const std::string& svgPath,
                 const SizeFromHead& sizeFromHead);

// The same document written whole into its SafeFile but not committed, for a run that makes
// many documents durable together (CommitTogether). Nothing is created before `sizeFromHead`
// has accepted the file.
std::unique_ptr<SafeFile> WritePngWrapper(const std::string& templ, const std::string& pngPath,
                                          const std::string& svgPath, const SizeFromHead& sizeFromHead,
                                          WrapBuffers& buffers);
