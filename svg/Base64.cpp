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

// The four characters of a group at once: each table holds the character's value already in
// its place in the 24 bits, or BadCharacter for anything outside the alphabet.
constexpr std::uint32_t BadCharacter = 0x80000000u;

struct GroupTables {
    std::uint32_t Placed[4][256];
};

constexpr GroupTables MakeGroupTables()
{
    GroupTables tables{};
    for (int place = 0; place < 4; ++place)
        for (int c = 0; c < 256; ++c)
            tables.Placed[place][c] = Decode[c] < 0 ? BadCharacter : std::uint32_t(Decode[c]) << (18 - 6 * place);
    return tables;
}

constexpr GroupTables Groups = MakeGroupTables();

std::string Shown(char c)
{
    const unsigned char code = static_cast<unsigned char>(c);
    return (code > 32 && code < 127) ? std::string("\"") + c + "\"" : "code " + std::to_string(code);
}

[[noreturn]] void RaiseBadCharacter(char c, std::uint64_t at)
{
    throw Failure("The embedded PNG data hold a character outside the Base64 alphabet (" + Shown(c) + " at offset " +
                  std::to_string(at) + ")");
}

[[noreturn]] void RaiseMisplacedPad(std::uint64_t at)
{
    throw Failure("The embedded PNG data hold a misplaced \"=\" at offset " + std::to_string(at));
}

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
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
    std::vector<std::uint8_t> bytes(Base64Decoder::DecodedRoom(text.size()));
    Base64Decoder decoder(Base64Decoder::Spaces::Refused, 0);
    const std::uint8_t* end = decoder.Put(text.data(), text.size(), bytes.data());
    decoder.Finish();
    bytes.resize(std::size_t(end - bytes.data()));
    return bytes;
}

std::uint8_t* Base64Decoder::Put(const char* text, std::size_t size, std::uint8_t* out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* const end = p + size;
    while (p < end) {
        // Whole groups of four alphabet characters, the bulk of any payload, four at a time.
        if (inGroup_ == 0 && !ended_) {
            const auto* const first = p;
            for (; end - p >= 4; p += 4, out += 3) {
                const std::uint32_t v = Groups.Placed[0][p[0]] | Groups.Placed[1][p[1]] | Groups.Placed[2][p[2]] |
                                        Groups.Placed[3][p[3]];
                if (v & BadCharacter)
                    break;
                out[0] = std::uint8_t(v >> 16);
                out[1] = std::uint8_t(v >> 8);
                out[2] = std::uint8_t(v);
            }
            offset_ += std::uint64_t(p - first);
            characters_ += std::uint64_t(p - first);
            if (p == end)
                break;
        }
        out = PutSlowly(char(*p++), out);
    }
    return out;
}

// Everything but whole groups: spaces, a group split by a space or a piece's end, the padding.
std::uint8_t* Base64Decoder::PutSlowly(char c, std::uint8_t* out)
{
    const std::uint64_t at = offset_++;
    if (IsXmlSpace(c) && spaces_ == Spaces::Skipped)
        return out;
    const int value = Decode[static_cast<unsigned char>(c)];
    if (value < 0 && c != '=')
        RaiseBadCharacter(c, at);
    if (ended_)
        RaiseMisplacedPad(padOffset_);
    ++characters_;
    if (inGroup_ == 0)
        groupOffset_ = at;
    if (c == '=') {
        // Only "xx==" and "xxx=" end a text.
        if (inGroup_ < 2)
            RaiseMisplacedPad(at);
        if (pads_++ == 0)
            padOffset_ = at;
        if (++inGroup_ < 4)
            return out;
        // What the last character holds beyond the last byte must be zero: 4 bits after one byte, 2 after two.
        const std::uint32_t unused = pads_ == 2 ? 0xF : 0x3;
        if (bits_ & unused)
            throw Failure("The embedded PNG data end in a character with bits that belong to no byte (" +
                          Shown(lastCharacter_) + " at offset " + std::to_string(lastOffset_) + ")");
        if (pads_ == 2) {
            *out++ = std::uint8_t(bits_ >> 4);
        } else {
            *out++ = std::uint8_t(bits_ >> 10);
            *out++ = std::uint8_t(bits_ >> 2);
        }
        inGroup_ = 0;
        ended_ = true;
        return out;
    }
    if (pads_ > 0)
        RaiseMisplacedPad(padOffset_);
    bits_ = (bits_ << 6) | std::uint32_t(value);
    lastCharacter_ = c;
    lastOffset_ = at;
    if (++inGroup_ == 4) {
        out[0] = std::uint8_t(bits_ >> 16);
        out[1] = std::uint8_t(bits_ >> 8);
        out[2] = std::uint8_t(bits_);
        out += 3;
        bits_ = 0;
        inGroup_ = 0;
    }
    return out;
}

void Base64Decoder::Finish() const
{
    if (inGroup_ != 0)
        throw Failure("The embedded PNG data are " + std::to_string(characters_) +
                      " characters long, not a whole number of Base64 groups of 4 (the last group begins at offset " +
                      std::to_string(groupOffset_) + ")");
}
