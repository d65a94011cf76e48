#include "Base64.h"
#include "Failure.h"
#include "Processor.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h> // SSSE3, AVX2 and AVX-512, used only where the processor has them
#endif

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

// The bytes of `v` in reverse order, by shifts: GCC and Clang make this one bswap.
constexpr std::uint64_t ByteSwap64(std::uint64_t v)
{
    v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
    v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
    return (v << 32) | (v >> 32);
}

static_assert(ByteSwap64(0x0102030405060708ull) == 0x0807060504030201ull);

// Two groups (6 bytes) from one 8-byte load; the last two bytes are not used.
inline char* EncodeTwoGroups(const std::uint8_t* in, char* out)
{
    std::uint64_t v;
    std::memcpy(&v, in, 8);
    if constexpr (std::endian::native == std::endian::little)
        v = ByteSwap64(v);
    std::memcpy(out, Encode.Pairs[v >> 52], 2);
    std::memcpy(out + 2, Encode.Pairs[(v >> 40) & 0xFFF], 2);
    std::memcpy(out + 4, Encode.Pairs[(v >> 28) & 0xFFF], 2);
    std::memcpy(out + 6, Encode.Pairs[(v >> 16) & 0xFFF], 2);
    return out + 8;
}

} // namespace

namespace {

char* EncodeLinesScalar(const std::uint8_t* in, std::size_t lines, char* out)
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

#if defined(__SSE2__) && defined(__x86_64__)
// The vector encoders take a line of 57 bytes in pieces of 4 groups (12 bytes, 16 characters)
// per 128-bit lane: groups 0-15 (characters 0-63), then groups 15-18 (characters 60-75, the
// first four written twice), so that no load or store crosses the line. Each lane's bytes are
// spread to one group per 32-bit word, the four 6-bit values of each word moved into its four
// bytes by two multiplies, and each value turned into its character by adding the offset of its
// range of the alphabet.

// The shuffle that puts the 3 bytes of each of a lane's 4 groups, from byte `first` of the
// lane on, into one 32-bit word each, in the order the multiplies below expect.
#define QUORVIA_GROUP_ORDER(first)                                                                       \
    (first) + 1, (first) + 0, (first) + 2, (first) + 1, (first) + 4, (first) + 3, (first) + 5, (first) + 4, \
        (first) + 7, (first) + 6, (first) + 8, (first) + 7, (first) + 10, (first) + 9, (first) + 11, (first) + 10

// Offsets from a value to its character, indexed by the value's range: 0 for 26-51 ("a"-"z"),
// 1-10 for 52-61 ("0"-"9"), 11 for 62 ("+"), 12 for 63 ("/"), 13 for 0-25 ("A"-"Z").
#define QUORVIA_CHARACTER_OFFSETS                                                                       \
    'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, \
        '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0

__attribute__((target("ssse3"))) inline __m128i Characters128(__m128i bytes, __m128i order)
{
    const __m128i in = _mm_shuffle_epi8(bytes, order);
    const __m128i first = _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
    const __m128i second = _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
    const __m128i values = _mm_or_si128(first, second);
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
    range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
    return _mm_add_epi8(values, _mm_shuffle_epi8(_mm_setr_epi8(QUORVIA_CHARACTER_OFFSETS), range));
}

__attribute__((target("avx2"))) inline __m256i Characters256(__m256i bytes, __m256i order)
{
    const __m256i in = _mm256_shuffle_epi8(bytes, order);
    const __m256i first =
        _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
    const __m256i second =
        _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(first, second);
    __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i offsets = _mm256_setr_epi8(QUORVIA_CHARACTER_OFFSETS, QUORVIA_CHARACTER_OFFSETS);
    return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
}

inline __m128i Load128(const std::uint8_t* in)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
}

inline void Store128(char* out, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
}

__attribute__((target("ssse3"))) char* EncodeLinesSsse3(const std::uint8_t* in, std::size_t lines, char* out)
{
    const __m128i order = _mm_setr_epi8(QUORVIA_GROUP_ORDER(0));
    const __m128i lastOrder = _mm_setr_epi8(QUORVIA_GROUP_ORDER(4));
    for (std::size_t line = 0; line < lines; ++line, in += 57, out += 78) {
        for (int piece = 0; piece < 4; ++piece)
            Store128(out + 16 * piece, Characters128(Load128(in + 12 * piece), order));
        Store128(out + 60, Characters128(Load128(in + 41), lastOrder));
        out[76] = '\r';
        out[77] = '\n';
    }
    return out;
}

__attribute__((target("avx2"))) char* EncodeLinesAvx2(const std::uint8_t* in, std::size_t lines, char* out)
{
    const __m256i order = _mm256_setr_epi8(QUORVIA_GROUP_ORDER(0), QUORVIA_GROUP_ORDER(0));
    // Characters 32-63 from one load of bytes 20-51: groups 8-11 start at byte 4 of its low lane.
    const __m256i middleOrder = _mm256_setr_epi8(QUORVIA_GROUP_ORDER(4), QUORVIA_GROUP_ORDER(0));
    const __m128i lastOrder = _mm_setr_epi8(QUORVIA_GROUP_ORDER(4));
    for (std::size_t line = 0; line < lines; ++line, in += 57, out += 78) {
        const __m256i head = _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(in)), Load128(in + 12), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), Characters256(head, order));
        const __m256i middle = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), Characters256(middle, middleOrder));
        Store128(out + 60, Characters128(Load128(in + 41), lastOrder));
        out[76] = '\r';
        out[77] = '\n';
    }
    return out;
}

// With byte permutes, 16 groups (48 bytes) make 64 characters in three steps: each group's
// bytes spread to a 32-bit word of its own as for the multiplies above, a multishift moving
// each 6-bit value into a byte of its own, and the alphabet looked up by value. A line
// is characters 0-63, then 60-75 from groups 15-18 as in the encoders above. Masked loads read
// nothing past the line.
constexpr std::uint8_t SpreadOrder[64] = {QUORVIA_GROUP_ORDER(0), QUORVIA_GROUP_ORDER(12), QUORVIA_GROUP_ORDER(24),
                                          QUORVIA_GROUP_ORDER(36)};

#define QUORVIA_AVX512_VBMI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

QUORVIA_AVX512_VBMI inline __m512i Characters512(__m512i bytes, __m512i order, __m512i alphabet)
{
    // Zero-masked forms keeping every lane (here and below): the plain ones start from an
    // undefined register, which GCC 12 warns of.
    constexpr __mmask64 All = ~__mmask64(0);
    const __m512i spread = _mm512_maskz_permutexvar_epi8(All, order, bytes);
    // Per 32-bit group, as the multiplies above: the values start at bits 10, 4, 22 and 16.
    const __m512i values = _mm512_maskz_multishift_epi64_epi8(All, _mm512_set1_epi64(0x3036242a1016040aLL), spread);
    return _mm512_maskz_permutexvar_epi8(All, values, alphabet);
}

QUORVIA_AVX512_VBMI char* EncodeLinesAvx512Vbmi(const std::uint8_t* in, std::size_t lines, char* out)
{
    const __m512i order = _mm512_loadu_si512(SpreadOrder);
    const __m512i alphabet = _mm512_loadu_si512(Alphabet);
    for (std::size_t line = 0; line < lines; ++line, in += 57, out += 78) {
        _mm512_storeu_si512(out, Characters512(_mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFull, in), order, alphabet));
        const __m512i last = Characters512(_mm512_maskz_loadu_epi8(0xFFF, in + 45), order, alphabet);
        Store128(out + 60, _mm512_maskz_extracti32x4_epi32(0xF, last, 0));
        out[76] = '\r';
        out[77] = '\n';
    }
    return out;
}

#undef QUORVIA_AVX512_VBMI
#undef QUORVIA_GROUP_ORDER
#undef QUORVIA_CHARACTER_OFFSETS
#endif

} // namespace

Base64Code Base64CodeOf()
{
#if defined(__SSE2__) && defined(__x86_64__)
    static const Base64Code code = ProcessorHasAvx512Vbmi() ? Base64Code::Avx512Vbmi
                                   : ProcessorHasAvx2()     ? Base64Code::Avx2
                                   : ProcessorHasSsse3()    ? Base64Code::Ssse3
                                                            : Base64Code::Scalar;
    return code;
#else
    return Base64Code::Scalar;
#endif
}

char* EncodeBase64LinesWith([[maybe_unused]] Base64Code code, const std::uint8_t* in, std::size_t lines, char* out)
{
#if defined(__SSE2__) && defined(__x86_64__)
    if (code == Base64Code::Avx512Vbmi)
        return EncodeLinesAvx512Vbmi(in, lines, out);
    if (code == Base64Code::Avx2)
        return EncodeLinesAvx2(in, lines, out);
    if (code == Base64Code::Ssse3)
        return EncodeLinesSsse3(in, lines, out);
#endif
    return EncodeLinesScalar(in, lines, out);
}

char* EncodeBase64Lines(const std::uint8_t* in, std::size_t lines, char* out)
{
    return EncodeBase64LinesWith(Base64CodeOf(), in, lines, out);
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
