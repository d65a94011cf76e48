#pragma once
// The Base64 line layout of the wrapper document: 57 input bytes make one line of
// 76 characters followed by CR LF; a trailing partial line has no line break.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t Base64LineBytes = 57;
constexpr std::size_t Base64LineChars = 78; // 76 characters and CR LF

// Base64 (RFC 4648 alphabet), 19 groups (76 characters) a line, each full line ended by CR LF.
std::string EncodeBase64(const void* data, std::size_t size);

// Base64 decoding that refuses what EncodeBase64 cannot have produced: characters outside
// the alphabet (line breaks included), an "=" anywhere but in the last group's last one or two
// places, set bits in the last character that no byte uses ("QR==", "QUJ="), an incomplete last
// group. Throws a message saying which, with the offset in `text`.
std::vector<std::uint8_t> DecodeBase64Strict(const std::string& text);

// The same decoding piece by piece, for text too large to hold: the pieces may split a group
// anywhere. Offsets in messages count every character given, from `firstOffset`.
class Base64Decoder {
public:
    enum class Spaces { Refused, Skipped }; // XML white space: space, tab, CR, LF

    Base64Decoder(Spaces spaces, std::uint64_t firstOffset) : spaces_(spaces), offset_(firstOffset) {}

    // Room `out` needs for a piece of `size` characters.
    static constexpr std::size_t DecodedRoom(std::size_t size) { return (size + 3) / 4 * 3; }

    // Decodes `size` characters to `out`; returns the end of the bytes written.
    std::uint8_t* Put(const char* text, std::size_t size, std::uint8_t* out);
    // Refuses a text that ended inside a group.
    void Finish() const;

private:
    std::uint8_t* PutSlowly(char c, std::uint8_t* out);

    Spaces spaces_;
    std::uint64_t offset_;         // of the next character
    std::uint32_t bits_ = 0;       // the group so far, 6 bits a character
    int inGroup_ = 0;              // characters of the group so far, "=" included
    int pads_ = 0;                 // "=" in the group so far
    bool ended_ = false;           // a group with "=" is complete: nothing may follow
    std::uint64_t groupOffset_ = 0; // of the group's first character
    std::uint64_t padOffset_ = 0;   // of the group's first "="
    char lastCharacter_ = 0;        // the group's last alphabet character and its offset,
    std::uint64_t lastOffset_ = 0;  // whose unused bits must be zero before a "="
    std::uint64_t characters_ = 0;  // counted, spaces not
};

// Characters EncodeBase64 produces for `size` bytes.
constexpr std::size_t Base64EncodedSize(std::size_t size)
{
    return (size + 2) / 3 * 4 + size / Base64LineBytes * 2;
}

// Encodes `lines` whole lines (57 bytes each) into `out`, with the best vector code the
// processor runs; returns the end of what was written. Reads and writes nothing outside them.
char* EncodeBase64Lines(const std::uint8_t* in, std::size_t lines, char* out);

// The code EncodeBase64Lines may use. The byte-wise table encoder is the reference and serves
// other processors; the tests hold each vector code the processor runs against it.
enum class Base64Code { Scalar, Ssse3, Avx2, Avx512Vbmi }; // each processor with one runs those before it
Base64Code Base64CodeOf(); // the best one this processor runs
char* EncodeBase64LinesWith(Base64Code code, const std::uint8_t* in, std::size_t lines, char* out);

// Encodes fewer than 57 bytes: complete groups, then the padded last group; no line break.
char* EncodeBase64Tail(const std::uint8_t* in, std::size_t size, char* out);
