#include "Base64.h"
#include "Failure.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value: one lookup per half group.
struct PairTable {
    char Pairs[4096][2];
};

constexpr PairTable MakePairTable()
{
    PairTable table{};
    for (int i = 0; i < 4096; ++i) {
        table.Pairs[i][0] = Alphabet[i >> 6];
        table.Pairs[i][1] = Alphabet[i & 63];
    }
    return table;
}

constexpr PairTable Encode = MakePairTable();

inline char* EncodeGroup(const std::uint8_t* in, char* out)
{
    const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
    std::memcpy(out, Encode.Pairs[v >> 12], 2);
    std::memcpy(out + 2, Encode.Pairs[v & 0xFFF], 2);
    return out + 4;
}

// Value of each character, -1 for characters outside the alphabet.
constexpr std::array<std::int8_t, 256> MakeDecodeTable()
{
    std::array<std::int8_t, 256> table{};
    for (auto& value : table)
        value = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(Alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr std::array<std::int8_t, 256> Decode = MakeDecodeTable();

[[noreturn]] void RaiseBadCharacter(const std::string& text, std::size_t at)
{
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '=')
        throw Failure("The embedded PNG data hold a misplaced \"=\" at offset " + std::to_string(at));
    std::string shown = (c > 32 && c < 127) ? std::string("\"") + char(c) + "\"" : "code " + std::to_string(c);
    throw Failure("The embedded PNG data hold a character outside the Base64 alphabet (" + shown +
                             " at offset " + std::to_string(at) + ")");
}

// Two groups (6 bytes) from one 8-byte load; the last two bytes are not used.
inline char* EncodeTwoGroups(const std::uint8_t* in, char* out)
{
    std::uint64_t v;
    std::memcpy(&v, in, 8);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    std::memcpy(out, Encode.Pairs[v >> 52], 2);
    std::memcpy(out + 2, Encode.Pairs[(v >> 40) & 0xFFF], 2);
    std::memcpy(out + 4, Encode.Pairs[(v >> 28) & 0xFFF], 2);
    std::memcpy(out + 6, Encode.Pairs[(v >> 16) & 0xFFF], 2);
    return out + 8;
}

} // namespace

char* EncodeBase64Lines(const std::uint8_t* in, std::size_t lines, char* out)
{
    for (std::size_t line = 0; line < lines; ++line) {
        // 9 double groups read at most byte 55 of the line's 57, so nothing past the line is touched.
        for (int pair = 0; pair < 9; ++pair, in += 6)
            out = EncodeTwoGroups(in, out);
        out = EncodeGroup(in, out);
        in += 3;
        out[0] = '\r';
        out[1] = '\n';
        out += 2;
    }
    return out;
}

char* EncodeBase64Tail(const std::uint8_t* in, std::size_t size, char* out)
{
    for (; size >= 3; size -= 3, in += 3)
        out = EncodeGroup(in, out);
    if (size == 0)
        return out;
    const std::uint8_t last[3] = {in[0], size == 2 ? in[1] : std::uint8_t(0), 0};
    EncodeGroup(last, out);
    out[3] = '=';
    if (size == 1)
        out[2] = '=';
    return out + 4;
}

std::string EncodeBase64(const void* data, std::size_t size)
{
    const auto* in = static_cast<const std::uint8_t*>(data);
    std::string text(Base64EncodedSize(size), '\0');
    const std::size_t lines = size / Base64LineBytes;
    char* out = EncodeBase64Lines(in, lines, text.data());
    EncodeBase64Tail(in + lines * Base64LineBytes, size % Base64LineBytes, out);
    return text;
}

std::vector<std::uint8_t> DecodeBase64Strict(const std::string& text)
{
    if (text.size() % 4 != 0)
        throw Failure("The embedded PNG data are " + std::to_string(text.size()) +
                                 " characters long, not a whole number of Base64 groups of 4");
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t dataChars = text.size() - padding;
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 - padding);
    std::uint8_t* out = bytes.data();
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < dataChars; ++i) {
        const int value = Decode[static_cast<unsigned char>(text[i])];
        if (value < 0)
            RaiseBadCharacter(text, i);
        bits = (bits << 6) | std::uint32_t(value);
        if (i % 4 == 3) {
            out[0] = std::uint8_t(bits >> 16);
            out[1] = std::uint8_t(bits >> 8);
            out[2] = std::uint8_t(bits);
            out += 3;
        }
    }
    if (padding == 2) {
        *out = std::uint8_t(bits >> 4);
    } else if (padding == 1) {
        out[0] = std::uint8_t(bits >> 10);
        out[1] = std::uint8_t(bits >> 2);
    }
    return bytes;
}
