#include "SvgDocument.h"
#include "Base64.h"
#include "Failure.h"
#include "FileInput.h"
#include "Processor.h"
#include "SafeFile.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

const char* const SvgTemplateText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n"
    "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\r\n"
    "<svg version=\"1.1\" id=\"Layer_1\" xmlns=\"http://www.w3.org/2000/svg\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" x=\"0px\" y=\"0px\" width=\"{w}px\" height=\"{h}px\" "
    "viewBox=\"0 0 {w} {h}\" enable-background=\"new 0 0 {w} {h}\" xml:space=\"preserve\">  "
    "<image id=\"image0\" width=\"{w}\" height=\"{h}\" x=\"0\" y=\"0\"\r\n"
    "    href=\"data:image/png;base64,{pdata}\" />\r\n"
    "</svg>\r\n";

// Writes on a thread of its own, in turn, the buffers handed to it, while the caller fills the
// next ones: for a large document the encoding then costs no time beside the system's copying
// into the file. Each side waits for the other by spinning a while before it sleeps: a thread
// woken from sleep costs the waker an interrupt of another processor, which on a virtual
// machine takes longer than the wait itself. A caller that needs a buffer back which the
// writer has not yet begun to write (on a loaded machine, the writer waiting for a processor)
// writes it itself instead of waiting for its turn: the writes stay in order, one at a time.
// One document at a time, from Begin to End; the thread serves the documents that follow.
class BackgroundWriter {
public:
    static constexpr std::size_t Slots = 4;

    BackgroundWriter() : thread_([this] { Run(); }) {}

    ~BackgroundWriter()
    {
        End();
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // The document the writes handed over from now on go to.
    void Begin(SafeFile& file)
    {
        std::lock_guard turn(writing_);
        file_ = &file;
        failed_ = false;
    }

    // Waits for every write handed over; a failure not yet thrown goes with the document.
    void End()
    {
        WaitUntilDone(handed_.load(std::memory_order_relaxed));
        std::lock_guard turn(writing_);
        file_ = nullptr;
        std::lock_guard lock(mutex_);
        failure_ = nullptr;
    }

    // Hands over `size` bytes at `data`, which must stay untouched until Written() counts them;
    // at most Slots at a time. Throws the failure of an earlier write.
    void Write(const char* data, std::size_t size)
    {
        const std::uint64_t handed = handed_.load(std::memory_order_relaxed);
        if (handed >= Slots)
            WaitUntilDone(handed + 1 - Slots);
        slots_[handed % Slots] = {data, size};
        Publish(handed_, handed + 1);
    }

    // Waits until all but `left` of the writes handed over are done; throws a write's failure.
    void WaitUntilLeft(std::size_t left)
    {
        const std::uint64_t handed = handed_.load(std::memory_order_relaxed);
        WaitUntilDone(handed < left ? 0 : handed - left);
        std::lock_guard lock(mutex_);
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    struct Slot {
        const char* Data = nullptr;
        std::size_t Size = 0;
    };

    void Publish(std::atomic<std::uint64_t>& counter, std::uint64_t value)
    {
        {
            std::lock_guard lock(mutex_);
            counter.store(value, std::memory_order_release);
        }
        changed_.notify_all();
    }

    // Until `counter` reaches `value` (or the writer is told to end); true when it did.
    bool WaitFor(const std::atomic<std::uint64_t>& counter, std::uint64_t value)
    {
        // About a write of a buffer into memory.
        if (SpinUntil([&] { return counter.load(std::memory_order_acquire) >= value; }))
            return true;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return counter.load(std::memory_order_acquire) >= value || ending_; });
        return counter.load(std::memory_order_acquire) >= value;
    }

    // The caller's wait for the first `count` writes: those the writer has not begun, it writes.
    void WaitUntilDone(std::uint64_t count)
    {
        for (;;) {
            const std::uint64_t done = done_.load(std::memory_order_acquire);
            if (done >= count)
                return;
            std::unique_lock turn(writing_, std::try_to_lock);
            if (turn.owns_lock()) {
                if (taken_ < count)
                    WriteNext();
            } else {
                // The writer is writing: its write ends the wait or lets this side take the next.
                // Counted from before the lock was tried: read after, the count may already take
                // in that write, and the wait would be for one that never comes.
                WaitFor(done_, done + 1);
            }
        }
    }

    // The next write handed over, by whichever side holds writing_.
    void WriteNext()
    {
        const std::uint64_t next = taken_++;
        const Slot slot = slots_[next % Slots];
        // After a failure the document is lost anyway: the rest is not written.
        if (!failed_) {
            try {
                file_->Write(slot.Data, slot.Size);
            } catch (...) {
                std::lock_guard lock(mutex_);
                failure_ = std::current_exception();
                failed_ = true;
            }
        }
        Publish(done_, next + 1);
    }

    void Run()
    {
        for (std::uint64_t next = 0; WaitFor(handed_, next + 1); next = done_.load(std::memory_order_acquire)) {
            std::lock_guard turn(writing_);
            if (taken_ < handed_.load(std::memory_order_acquire))
                WriteNext();
        }
    }

    SafeFile* file_ = nullptr; // under writing_
    std::mutex mutex_;
    std::condition_variable changed_;
    std::mutex writing_; // held by the side writing; taken_ and failed_ are read and changed under it
    Slot slots_[Slots];
    std::atomic<std::uint64_t> handed_{0}; // writes handed over
    std::atomic<std::uint64_t> done_{0};   // of them, written (or skipped after a failure)
    std::uint64_t taken_ = 0;              // of them, begun
    std::exception_ptr failure_;           // not yet thrown
    bool failed_ = false;
    bool ending_ = false;
    std::thread thread_; // last: starts once everything above is ready
};

namespace {

// Whole lines of input per read, about 256 KiB: a 1 MB file does not pay for fresh pages it
// never needs, and a large one still goes to the disk in few, large writes.
constexpr std::size_t BlockBytes = Base64LineBytes * 4600;
constexpr std::size_t MaxOutputBuffer = 1 << 19;
constexpr std::size_t MinOutputBuffer = 4096;
// Each buffer of an overlapped write: small enough that the writing thread reads it from the
// cache the encoder left it in (1 MiB measured no faster).
constexpr std::size_t OverlapBuffer = std::size_t(1) << 18;
// Documents from this size on are written while encoded; for smaller ones a thread costs about
// what it saves.
constexpr std::size_t OverlapFrom = std::size_t(1) << 21;

// Text on its way to the file, split into lines and joined again with CR LF after each,
// through `output`.
class LineWriter {
public:
    // With a `writer`, BackgroundWriter::Slots buffers, written by it in turn while the next
    // fills.
    LineWriter(SafeFile& file, std::size_t capacity, ReusedBuffer& output, BackgroundWriter* writer)
        : file_(file), capacity_(std::max(capacity, MinOutputBuffer)),
          first_(output.Get(writer ? BackgroundWriter::Slots * capacity_ : capacity_)), buffer_(first_),
          writer_(writer)
    {
        if (writer_)
            writer_->Begin(file);
    }

    // Also when the document failed: no write of it may still be under way once the file goes.
    ~LineWriter()
    {
        if (writer_)
            writer_->End();
    }

    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    std::size_t Capacity() const { return capacity_; }

    // A line ends at CR LF, a lone CR or a lone LF; a NUL ends the text.
    void PutText(const char* text, std::size_t size)
    {
        std::size_t i = 0;
        while (i < size && !ended_) {
            const char c = text[i];
            const bool skipLf = c == '\n' && afterCr_;
            afterCr_ = false;
            if (skipLf) {
                ++i;
            } else if (c == '\r' || c == '\n') {
                PutBreak();
                afterCr_ = c == '\r';
                ++i;
            } else if (c == '\0') {
                ended_ = true;
            } else {
                std::size_t end = i;
                while (end < size && text[end] != '\r' && text[end] != '\n' && text[end] != '\0')
                    ++end;
                PutBytes(text + i, end - i);
                midLine_ = true;
                i = end;
            }
        }
    }

    // Room for `size` characters of text whose only breaks are CR LF pairs (encoded payload),
    // written in place and handed back with Commit: the same result as PutText, without a copy.
    char* Space(std::size_t size)
    {
        if (capacity_ - used_ < size)
            Flush();
        return buffer_ + used_;
    }

    void Commit(const char* end)
    {
        const std::size_t size = std::size_t(end - (buffer_ + used_));
        if (ended_ || size == 0)
            return;
        afterCr_ = false;
        midLine_ = end[-1] != '\n';
        used_ += size;
    }

    // The last line's CR LF, and everything to the file.
    void Finish()
    {
        if (midLine_)
            PutBreak();
        Flush();
        if (writer_)
            writer_->WaitUntilLeft(0);
    }

private:
    void PutBreak()
    {
        PutBytes("\r\n", 2);
        midLine_ = false;
    }

    void PutBytes(const char* data, std::size_t size)
    {
        while (size > 0) {
            if (used_ == capacity_)
                Flush();
            const std::size_t n = std::min(size, capacity_ - used_);
            std::memcpy(buffer_ + used_, data, n);
            used_ += n;
            data += n;
            size -= n;
        }
    }

    void Flush()
    {
        if (writer_) {
            writer_->Write(buffer_, used_);
            slot_ = (slot_ + 1) % BackgroundWriter::Slots;
            buffer_ = first_ + slot_ * capacity_;
            // The next buffer is the one handed over Slots writes ago.
            writer_->WaitUntilLeft(BackgroundWriter::Slots - 1);
        } else {
            file_.Write(buffer_, used_);
        }
        used_ = 0;
    }

    SafeFile& file_;
    const std::size_t capacity_;
    char* const first_;
    char* buffer_; // being filled
    std::size_t slot_ = 0; // of buffer_, when overlapped
    BackgroundWriter* const writer_;
    std::size_t used_ = 0;
    bool afterCr_ = false; // a CR was just written as a break; an LF behind it belongs to it
    bool midLine_ = false;
    bool ended_ = false;
};

bool HasAt(const std::string& text, std::size_t at, const char* word, std::size_t size)
{
    return text.compare(at, size, word) == 0;
}

// The one place where the document is produced: the template with "{w}", "{h}" and "{pdata}"
// replaced, written to `out` piece by piece. Digits cannot form or break a placeholder, so one
// scan gives the same text as the three replacements in turn.
template <class WritePayload>
void FillTemplate(const std::string& templ, std::uint64_t width, std::uint64_t height, LineWriter& out,
                  const WritePayload& writePayload)
{
    const std::string widthText = std::to_string(width);
    const std::string heightText = std::to_string(height);
    std::size_t copied = 0;
    std::size_t at = templ.find('{');
    while (at != std::string::npos) {
        const std::string* digits = nullptr;
        std::size_t length = 0;
        if (HasAt(templ, at, "{w}", 3)) {
            digits = &widthText;
            length = 3;
        } else if (HasAt(templ, at, "{h}", 3)) {
            digits = &heightText;
            length = 3;
        } else if (HasAt(templ, at, "{pdata}", 7)) {
            length = 7;
        }
        if (length == 0) {
            at = templ.find('{', at + 1);
            continue;
        }
        out.PutText(templ.data() + copied, at - copied);
        if (digits)
            out.PutText(digits->data(), digits->size());
        else
            writePayload();
        copied = at + length;
        at = templ.find('{', copied);
    }
    out.PutText(templ.data() + copied, templ.size() - copied);
}

// The file's Base64 text, encoded block by block straight into the writer's buffer.
// `heldOffset` and `heldSize` say which bytes `block` holds: a block already there (the first,
// read for the header) is not read again. A pipe gives its bytes once: a template with a second
// "{pdata}" would get the rest of them there.
void StreamPayload(FileInput& in, std::uint8_t* block, std::size_t blockSize, std::uint64_t& heldOffset,
                   std::size_t& heldSize, LineWriter& out)
{
    const std::size_t linesPerSpace = out.Capacity() / Base64LineChars;
    for (std::uint64_t offset = 0;;) {
        if (offset != heldOffset) {
            heldSize = in.ReadBlock(block, blockSize, offset);
            heldOffset = offset;
        }
        const std::size_t size = heldSize;
        offset += size;
        const std::uint8_t* data = block;
        // Blocks hold whole lines, so only the last one can end in a partial line.
        for (std::size_t lines = size / Base64LineBytes; lines > 0;) {
            const std::size_t n = std::min(lines, linesPerSpace);
            out.Commit(EncodeBase64Lines(data, n, out.Space(n * Base64LineChars)));
            data += n * Base64LineBytes;
            lines -= n;
        }
        if (size % Base64LineBytes != 0)
            out.Commit(EncodeBase64Tail(data, size % Base64LineBytes, out.Space(Base64LineChars)));
        if (size < blockSize || size == 0)
            return;
    }
}

} // namespace

WrapBuffers::WrapBuffers() = default;
WrapBuffers::~WrapBuffers() = default;

char* ReusedBuffer::Get(std::size_t size)
{
    if (bytes_ == nullptr || size > size_) {
        bytes_.reset();
        size_ = 0;
        bytes_ = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(size, 1));
        size_ = size;
    }
    return bytes_.get();
}

std::string SvgOutputPath(const std::string& pngPath)
{
    return pngPath + "_.svg";
}

void WrapPngFile(const std::string& templ, const std::string& pngPath, const std::string& svgPath,
                 const SizeFromHead& sizeFromHead)
{
    WrapBuffers buffers;
    WritePngWrapper(templ, pngPath, svgPath, sizeFromHead, buffers)->Commit();
}

std::unique_ptr<SafeFile> WritePngWrapper(const std::string& templ, const std::string& pngPath,
                                          const std::string& svgPath, const SizeFromHead& sizeFromHead,
                                          WrapBuffers& buffers)
{
    return OutOfMemoryAsFailure([&] {
        FileInput in(pngPath);
        in.RequireFileOrPipe();
        // Small files get small buffers: for them, fresh memory costs more than the work.
        const std::size_t blockSize =
            in.IsRegular() ? std::size_t(std::min<std::uint64_t>(in.Size(), BlockBytes)) : BlockBytes;
        auto* const block = reinterpret_cast<std::uint8_t*>(buffers.Input.Get(blockSize));
        std::size_t heldSize = in.ReadBlock(block, blockSize, 0);
        std::uint64_t heldOffset = 0;
        const ImageSize size = sizeFromHead(block, heldSize);

        auto file = std::make_unique<SafeFile>(svgPath, &in);
        // A pipe's size is known at its end only: one that filled the first block counts as large.
        const bool sizeKnown = in.IsRegular() || heldSize < blockSize;
        const std::uint64_t documentSize =
            sizeKnown ? templ.size() + 64 + Base64EncodedSize(std::size_t(in.IsRegular() ? in.Size() : heldSize))
                      : UINT64_MAX;
        // A document of more than one buffer is written while the next part is encoded.
        const bool overlapped = documentSize > OverlapFrom;
        const std::size_t capacity =
            std::size_t(std::min<std::uint64_t>(documentSize, overlapped ? OverlapBuffer : MaxOutputBuffer));
        if (overlapped && !buffers.Writer) {
            try {
                buffers.Writer = std::make_unique<BackgroundWriter>();
            } catch (const std::system_error&) {
                // No thread to be had (a process or memory limit): the writes wait for their turn.
            }
        }
        LineWriter out(*file, capacity, buffers.Output, overlapped ? buffers.Writer.get() : nullptr);
        FillTemplate(templ, size.Width, size.Height, out, [&] { StreamPayload(in, block, blockSize, heldOffset, heldSize, out); });
        out.Finish();
        return file;
    });
}
