#include "SvgPayload.h"

#include "Base64.h"
#include "Failure.h"
#include "FileInput.h"
#include "SafeFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace {

constexpr std::size_t InputBlock = 256 << 10;
// Decoded bytes per write; the head check sees this many, or all when there are fewer.
constexpr std::size_t OutputBlock = 512 << 10;

// Finds a word in text that arrives one character at a time. Restarting at the character that
// broke a partial match is enough because no word here repeats its first character.
class WordMatcher {
public:
    explicit WordMatcher(const char* word) : word_(word), size_(std::strlen(word)) {}

    // Whether `c` completes the word.
    bool Put(char c)
    {
        if (c != word_[matched_])
            matched_ = 0;
        if (c == word_[matched_]) {
            if (matched_ == 0)
                before_ = last_;
            ++matched_;
        }
        last_ = c;
        if (matched_ < size_)
            return false;
        matched_ = 0;
        return true;
    }

    // The character just before the word found last.
    char Before() const { return before_; }

private:
    const char* word_;
    std::size_t size_;
    std::size_t matched_ = 0;
    char last_ = 0;
    char before_ = 0;
};

// Nothing decodes to more than three quarters of the document (a pipe's size is unknown).
std::size_t OutputCapacity(std::uint64_t documentSize)
{
    return std::size_t(std::min<std::uint64_t>(documentSize / 4 * 3 + 3, OutputBlock));
}

bool EndsTagName(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>';
}

// Finds, in markup that arrives one character at a time, the start tags of image elements:
// named "image", or with a namespace prefix ("svg:image", as a tool that writes the SVG
// namespace under a prefix names them; browsers draw them all the same).
class ImageTagFinder {
public:
    // Whether `c` ends the name of an image element's start tag.
    bool Put(char c)
    {
        if (c == '<') {
            inName_ = true;
            length_ = 0;
            return false;
        }
        if (!inName_)
            return false;
        if (EndsTagName(c)) {
            inName_ = false;
            return IsImage();
        }
        std::memmove(last_, last_ + 1, sizeof last_ - 1);
        last_[sizeof last_ - 1] = c;
        ++length_;
        return false;
    }

    // What began as a tag was a comment or a CDATA section.
    void Forget() { inName_ = false; }

private:
    bool IsImage() const
    {
        return (length_ == 5 && std::memcmp(last_ + 1, "image", 5) == 0)
            || (length_ > 6 && std::memcmp(last_, ":image", 6) == 0);
    }

    bool inName_ = false;
    std::size_t length_ = 0; // of the name so far
    char last_[6] = {};      // its last characters
};

class PayloadExtractor {
public:
    PayloadExtractor(const FileInput& in, const std::string& outPath, const CheckDecodedHead& checkHead)
        : in_(in), outPath_(outPath), checkHead_(checkHead),
          capacity_(OutputCapacity(in.IsRegular() ? in.Size() : UINT64_MAX)),
          buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity_))
    {
    }

    void Put(const char* text, std::size_t size)
    {
        std::size_t i = 0;
        while (i < size) {
            if (inPayload_) {
                const void* quote = std::memchr(text + i, quote_, size - i);
                const std::size_t end = quote ? std::size_t(static_cast<const char*>(quote) - text) : size;
                Decode(text + i, end - i);
                offset_ += end - i;
                i = end;
                if (quote) {
                    decoder_->Finish();
                    inPayload_ = false;
                    payloadDone_ = true;
                    ++i;
                    ++offset_;
                }
            } else {
                Scan(text[i++]);
                ++offset_;
            }
        }
    }

    // The picture, written whole and not committed.
    std::unique_ptr<SafeFile> Finish()
    {
        if (!decoder_)
            throw Failure("The document holds no embedded PNG (no \"data:image/png;base64,\" found)");
        if (inPayload_)
            throw Failure("The embedded PNG is not closed (no closing quote after \"data:image/png;base64,\")");
        if (images_ == 0)
            throw Failure("The document holds no image element");
        Flush();
        return std::move(file_);
    }

private:
    // Outside the payload: counts image elements and finds the payload's start. What stands in
    // a comment or a CDATA section is text, not markup: an image element or a data address
    // there counts for nothing.
    void Scan(char c)
    {
        if (InText(c))
            return;
        if (imageTags_.Put(c) && ++images_ > 1)
            throw Failure("The document holds more than one image element");
        if (!prefix_.Put(c))
            return;
        if (payloadDone_)
            throw Failure("The document holds more than one embedded PNG");
        // The attribute's own quote ends it; the other kind is only a character the decoder refuses.
        quote_ = prefix_.Before() == '\'' ? '\'' : '"';
        inPayload_ = true;
        decoder_.emplace(Base64Decoder::Spaces::Skipped, offset_ + 1);
    }

    // Whether `c` belongs to a comment or a CDATA section, its markers included.
    bool InText(char c)
    {
        const char before = last_;
        const char beforeThat = beforeLast_;
        beforeLast_ = last_;
        last_ = c;
        if (textEnd_ != nullptr) {
            if (c == '>' && before == textEnd_[0] && beforeThat == textEnd_[0])
                textEnd_ = nullptr;
            return true;
        }
        if (commentStart_.Put(c))
            textEnd_ = "-";
        else if (cdataStart_.Put(c))
            textEnd_ = "]";
        else
            return false;
        // The start of the marker went to the other matchers as markup: "<![CDATA[" or "<!--" is
        // no start tag, and their other characters match nothing else.
        imageTags_.Forget();
        return true;
    }

    void Decode(const char* text, std::size_t size)
    {
        while (size > 0) {
            // Whole groups' worth of room, so the decoder never writes past the buffer.
            const std::size_t room = (capacity_ - used_) / 3 * 4;
            if (room == 0) {
                Flush();
                continue;
            }
            const std::size_t piece = std::min(size, room);
            used_ = std::size_t(decoder_->Put(text, piece, buffer_.get() + used_) - buffer_.get());
            text += piece;
            size -= piece;
        }
    }

    void Flush()
    {
        if (!file_) {
            checkHead_(buffer_.get(), used_);
            file_ = std::make_unique<SafeFile>(outPath_, &in_);
        }
        file_->Write(buffer_.get(), used_);
        used_ = 0;
    }

    const FileInput& in_;
    const std::string& outPath_;
    const CheckDecodedHead& checkHead_;
    const std::size_t capacity_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
    std::unique_ptr<SafeFile> file_;
    std::optional<Base64Decoder> decoder_;
    ImageTagFinder imageTags_;
    WordMatcher commentStart_{"<!--"};
    WordMatcher cdataStart_{"<![CDATA["};
    const char* textEnd_ = nullptr; // in a comment ("-", for "-->") or CDATA ("]", for "]]>")
    char last_ = 0;
    char beforeLast_ = 0;
    WordMatcher prefix_{"data:image/png;base64,"};
    int images_ = 0;
    bool inPayload_ = false;
    bool payloadDone_ = false;
    char quote_ = '"';
    std::uint64_t offset_ = 0; // in the document, of the next character
};

} // namespace

void ExtractPayloadFile(const std::string& svgPath, const std::string& outPath, const CheckDecodedHead& checkHead)
{
    WritePayloadFile(svgPath, outPath, checkHead)->Commit();
}

std::unique_ptr<SafeFile> WritePayloadFile(const std::string& svgPath, const std::string& outPath,
                                           const CheckDecodedHead& checkHead)
{
    return OutOfMemoryAsFailure([&] {
        FileInput in(svgPath);
        in.RequireFileOrPipe();
        PayloadExtractor extractor(in, outPath, checkHead);
        const std::size_t blockSize =
            in.IsRegular() ? std::size_t(std::min<std::uint64_t>(in.Size(), InputBlock)) : InputBlock;
        const auto block = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(blockSize, 1));
        for (std::uint64_t offset = 0;;) {
            const std::size_t size = in.ReadBlock(block.get(), blockSize, offset);
            extractor.Put(block.get(), size);
            offset += size;
            if (size < blockSize || size == 0)
                break;
        }
        return extractor.Finish();
    });
}
