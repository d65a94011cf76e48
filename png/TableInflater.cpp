// Inflate in two speeds. While at least 8 bytes of input and a longest match of output room
// are left, a tight loop refills the bit buffer once per symbol without checks and decodes up
// to four literals per refill; near either end a state machine takes one whole step at a time
// (a header field, a symbol with its extra bits and distance), or waits for the next piece
// with every byte of input taken into the bit buffer, so that nothing given is lost.
#include "TableInflater.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

// A table entry. Bits 0-7: the bits it takes, extra bits included, so that one shift drops
// them. Bits 8-11: for a length or distance, the bits of its code before the extra bits; for a
// subtable, its index bits; for a pair of literals, the first one's bits. Bits 16-31: one or
// two literals, a base length or distance, or a subtable's start. The flags sit between.
constexpr std::uint32_t Subtable = 1u << 12;
constexpr std::uint32_t EndOfBlock = 1u << 13;
constexpr std::uint32_t Special = 1u << 14; // end of block, subtable or invalid code
constexpr std::uint32_t Literal = 1u << 15;

constexpr unsigned LitBits = 11;    // most literal and length codes are shorter
constexpr unsigned DistBits = 10;
constexpr unsigned CodeLenBits = 7; // the longest code-length code
constexpr unsigned MaxCodeBits = 15;
// Room for every subtable: one per code longer than the main table, 2^(15 - main bits) each.
constexpr std::size_t LitTableSize = (1u << LitBits) + 288 * (1u << (MaxCodeBits - LitBits));
constexpr std::size_t DistTableSize = (1u << DistBits) + 30 * (1u << (MaxCodeBits - DistBits));

constexpr std::uint16_t LengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t DistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t DistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t CodeLenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr unsigned MaxMatch = 258;
constexpr std::size_t HistorySize = 32768;
// Output room the tight loop needs: four pairs of literals or a longest match, plus two words
// of overrun.
constexpr std::size_t FastOutRoom = MaxMatch + 16;

// The entries of each code's symbols, before their code lengths are added.
struct LitEntry {
    std::uint32_t operator()(unsigned symbol) const
    {
        if (symbol < 256)
            return Literal | symbol << 16;
        if (symbol == 256)
            return Special | EndOfBlock;
        if (symbol < 286)
            return std::uint32_t(LengthBase[symbol - 257]) << 16 | std::uint32_t(LengthExtra[symbol - 257]) << 8;
        return Special; // 286 and 287 have fixed codes but mean nothing
    }
};

struct DistEntry {
    std::uint32_t operator()(unsigned symbol) const
    {
        if (symbol < 30)
            return std::uint32_t(DistBase[symbol]) << 16 | std::uint32_t(DistExtra[symbol]) << 8;
        return Special; // 30 and 31, likewise
    }
};

struct CodeLenEntry {
    std::uint32_t operator()(unsigned symbol) const { return symbol << 16; }
};

// A symbol's entry with its code's length: a length or distance takes its extra bits too.
std::uint32_t WithCodeLength(std::uint32_t entry, unsigned len)
{
    if (entry & (Literal | Special))
        return entry | len;
    const unsigned extra = (entry >> 8) & 15;
    return (entry & ~0xFFFu) | len << 8 | (len + extra);
}

std::uint64_t Load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
static_assert(std::endian::native == std::endian::little, "the bit buffer takes bytes in little-endian words");

void Store16(std::uint8_t* p, std::uint32_t v)
{
    const std::uint16_t low = std::uint16_t(v);
    std::memcpy(p, &low, 2);
}

void Store64(std::uint8_t* p, std::uint64_t v)
{
    std::memcpy(p, &v, 8);
}

std::uint32_t LowBits(std::uint64_t bits, unsigned n)
{
    return std::uint32_t(bits & ((std::uint64_t(1) << n) - 1));
}

// Which sets of code lengths zlib takes beside complete ones; any code read with the missing
// part is invalid. The code-length code must be complete.
enum class Takes { CompleteOnly, OneBitCode, OneBitCodeOrNone };

// `code`'s low `len` bits in reverse order: the stream sends a code's first bit lowest.
unsigned Reversed(unsigned code, unsigned len)
{
    static constexpr auto byteReversed = [] {
        std::array<std::uint8_t, 256> table{};
        for (unsigned i = 0; i < 256; ++i)
            for (unsigned b = 0; b < 8; ++b)
                table[i] |= ((i >> b) & 1) << (7 - b);
        return table;
    }();
    return (unsigned(byteReversed[code & 0xFF]) << 8 | byteReversed[(code >> 8) & 0xFF]) >> (16 - len);
}

// The canonical Huffman code of `lengths` as a table of `mainBits` with subtables. Refuses a set
// that is over-subscribed, or incomplete beyond what `takes` allows. Codes are placed in their
// canonical order, in which the long ones sharing a main-table slot come one after another.
template <std::size_t N, typename EntryOf>
bool BuildTable(const std::uint8_t* lengths, unsigned count, EntryOf entryOf, unsigned mainBits, Takes takes,
                std::array<std::uint32_t, N>& table)
{
    unsigned perLength[MaxCodeBits + 1] = {};
    for (unsigned s = 0; s < count; ++s)
        ++perLength[lengths[s]];
    perLength[0] = 0;
    int left = 1;
    unsigned longest = 0;
    for (unsigned len = 1; len <= MaxCodeBits; ++len) {
        left = 2 * left - int(perLength[len]);
        if (left < 0)
            return false;
        if (perLength[len] > 0)
            longest = len;
    }
    const std::size_t mainSize = std::size_t(1) << mainBits;
    if (longest == 0 || left > 0) { // what the codes leave is invalid
        std::fill(table.begin(), table.begin() + mainSize, Special | std::max(1u, std::min(longest, mainBits)));
        if (longest == 0)
            return takes == Takes::OneBitCodeOrNone;
        if (longest != 1 || takes == Takes::CompleteOnly)
            return false;
    }
    unsigned offset[MaxCodeBits + 2] = {};
    for (unsigned len = 1; len <= MaxCodeBits; ++len)
        offset[len + 1] = offset[len] + perLength[len];
    std::uint16_t sorted[288];
    for (unsigned s = 0; s < count; ++s)
        if (lengths[s] != 0)
            sorted[offset[lengths[s]]++] = std::uint16_t(s);
    const unsigned subBits = longest > mainBits ? longest - mainBits : 0;
    const std::size_t subSize = std::size_t(1) << subBits;
    std::size_t nextSub = mainSize;
    unsigned code = 0, len = 1, lastPrefix = ~0u;
    std::size_t filled = 2; // codes up to `len` bits are in place in the first 2^len entries
    // A complete code's shorter entries are repeated by doubling the filled part.
    const auto fillTo = [&](std::size_t size) {
        for (; filled < size; filled *= 2)
            std::memcpy(table.data() + filled, table.data(), filled * sizeof(std::uint32_t));
    };
    std::uint32_t* sub = nullptr;
    for (unsigned k = 0, used = 0; k < offset[MaxCodeBits]; ++k, ++code, ++used) {
        for (; used == perLength[len]; used = 0) {
            ++len;
            code <<= 1;
        }
        const unsigned symbol = sorted[k], reversed = Reversed(code, len);
        if (len <= mainBits) {
            if (left == 0)
                fillTo(std::size_t(1) << len);
            const std::uint32_t entry = WithCodeLength(entryOf(symbol), len);
            const std::size_t end = left == 0 ? filled : mainSize;
            for (std::size_t i = reversed; i < end; i += std::size_t(1) << len)
                table[i] = entry;
            continue;
        }
        fillTo(mainSize); // the short codes are all in place
        const unsigned prefix = reversed & (mainSize - 1);
        if (prefix != lastPrefix) {
            table[prefix] = Special | Subtable | subBits << 8 | std::uint32_t(nextSub) << 16 | mainBits;
            sub = table.data() + nextSub;
            nextSub += subSize;
            lastPrefix = prefix;
        }
        const std::uint32_t entry = WithCodeLength(entryOf(symbol), len - mainBits);
        for (std::size_t i = reversed >> mainBits; i < subSize; i += std::size_t(1) << (len - mainBits))
            sub[i] = entry;
    }
    if (left == 0)
        fillTo(mainSize);
    return true;
}

// Two short literals in one main-table entry where both codes fit in its bits, as in most
// rows of a filtered picture: one lookup then writes two bytes. An entry is read only from a
// lower index than the one being rewritten, which still holds a single literal.
template <std::size_t N>
void PairLiterals(std::array<std::uint32_t, N>& table)
{
    // Without branches: which entries pair is as unpredictable as the code lengths.
    for (std::size_t i = (1u << LitBits); i-- > 0;) {
        const std::uint32_t first = table[i];
        const unsigned len = std::uint8_t(first);
        const std::uint32_t second = table[i >> len];
        const bool pair = (first & second & Literal) && len + std::uint8_t(second) <= LitBits;
        table[i] = pair ? first + std::uint8_t(second) + (len << 8) + ((second >> 16) << 24) : first;
    }
}

class TableInflater : public Inflater {
public:
    explicit TableInflater(AdlerFunction adler) : adlerOf_(adler) {}

    State Run(const std::uint8_t*& in, std::size_t& inSize, std::uint8_t* out, std::size_t outSize,
              std::size_t& produced) override
    {
        in_ = in;
        inEnd_ = in + inSize;
        outStart_ = out_ = summed_ = out;
        outEnd_ = out + outSize;
        if (mode_ != Mode::Done && mode_ != Mode::Bad)
            Step();
        produced = std::size_t(out_ - outStart_);
        if (mode_ != Mode::Bad)
            KeepHistory();
        if (mode_ == Mode::Done) {
            // Whole bytes read past the trailer go back, as far as this piece holds them.
            in_ -= std::min<std::size_t>(bitCount_ / 8, std::size_t(in_ - in));
            bitCount_ = 0;
        }
        inSize -= std::size_t(in_ - in);
        in = in_;
        if (mode_ == Mode::Bad)
            return State::Failed;
        return mode_ == Mode::Done ? State::Ended : State::Going;
    }

    bool IsZlib() const override { return false; }
    int FailureCode() const override { return Z_DATA_ERROR; } // zlib names it when it can read the data again

private:
    enum class Mode { Header, Block, StoredLengths, Stored, Counts, CodeLenLengths, CodeLengths, Codes, Trailer, Done, Bad };

    // Runs until the input or the output is used up, the stream ends or it fails.
    void Step()
    {
        while (StepOnce()) {
        }
    }

    // One part of the stream; false where it cannot go on now.
    bool StepOnce()
    {
        switch (mode_) {
        case Mode::Header:
            return ReadHeader();
        case Mode::Block:
            return ReadBlockHeader();
        case Mode::StoredLengths:
            return ReadStoredLengths();
        case Mode::Stored:
            return CopyStored();
        case Mode::Counts:
            return ReadCounts();
        case Mode::CodeLenLengths:
            return ReadCodeLenLengths();
        case Mode::CodeLengths:
            return ReadCodeLengths();
        case Mode::Codes:
            return DecodeCodes();
        case Mode::Trailer:
            ReadTrailer();
            return false;
        case Mode::Done:
        case Mode::Bad:
            break;
        }
        return false;
    }

    bool Fail()
    {
        mode_ = Mode::Bad;
        return false;
    }

    // At least n bits (at most 56) in the buffer, taking whole bytes of input.
    bool Need(unsigned n)
    {
        while (bitCount_ < n) {
            if (in_ == inEnd_)
                return false;
            bits_ |= std::uint64_t(*in_++) << bitCount_;
            bitCount_ += 8;
        }
        return true;
    }

    // As many bits as fit below 64 whole bytes: at least 56 where input is left.
    void Fill()
    {
        while (bitCount_ < 56 && in_ != inEnd_) {
            bits_ |= std::uint64_t(*in_++) << bitCount_;
            bitCount_ += 8;
        }
    }

    void Drop(unsigned n)
    {
        bits_ >>= n;
        bitCount_ -= n;
    }

    bool ReadHeader()
    {
        if (!Need(16))
            return false;
        const unsigned method = LowBits(bits_, 8), flags = LowBits(bits_ >> 8, 8);
        if ((method * 256 + flags) % 31 != 0 || (method & 15) != Z_DEFLATED || (method >> 4) > 7 || (flags & 0x20))
            return Fail();
        windowSize_ = 1u << ((method >> 4) + 8);
        Drop(16);
        mode_ = Mode::Block;
        return true;
    }

    bool ReadBlockHeader()
    {
        if (!Need(3))
            return false;
        last_ = bits_ & 1;
        const unsigned type = LowBits(bits_ >> 1, 2);
        Drop(3);
        if (type == 0) {
            Drop(bitCount_ % 8);
            mode_ = Mode::StoredLengths;
        } else if (type == 1) {
            std::uint8_t lengths[288 + 32];
            std::fill(lengths, lengths + 144, 8);
            std::fill(lengths + 144, lengths + 256, 9);
            std::fill(lengths + 256, lengths + 280, 7);
            std::fill(lengths + 280, lengths + 288 + 32, 8);
            std::fill(lengths + 288, lengths + 288 + 32, 5);
            BuildTable(lengths, 288, LitEntry{}, LitBits, Takes::CompleteOnly, lit_);
            PairLiterals(lit_);
            BuildTable(lengths + 288, 32, DistEntry{}, DistBits, Takes::CompleteOnly, dist_);
            mode_ = Mode::Codes;
        } else if (type == 2) {
            mode_ = Mode::Counts;
        } else {
            return Fail();
        }
        return true;
    }

    bool ReadStoredLengths()
    {
        if (!Need(32))
            return false;
        const unsigned length = LowBits(bits_, 16), complement = LowBits(bits_ >> 16, 16);
        if (length != (~complement & 0xFFFF))
            return Fail();
        Drop(32);
        left_ = length;
        mode_ = Mode::Stored;
        return true;
    }

    bool CopyStored()
    {
        while (left_ > 0) {
            if (out_ == outEnd_)
                return false;
            if (bitCount_ >= 8) { // bytes read ahead with the lengths
                *out_++ = std::uint8_t(bits_);
                Drop(8);
                --left_;
                continue;
            }
            if (in_ == inEnd_)
                return false;
            const std::size_t n = std::min({std::size_t(left_), std::size_t(outEnd_ - out_), std::size_t(inEnd_ - in_)});
            std::memcpy(out_, in_, n);
            out_ += n;
            in_ += n;
            left_ -= unsigned(n);
        }
        mode_ = last_ ? Mode::Trailer : Mode::Block;
        return true;
    }

    bool ReadCounts()
    {
        if (!Need(14))
            return false;
        litCount_ = 257 + LowBits(bits_, 5);
        distCount_ = 1 + LowBits(bits_ >> 5, 5);
        codeLenCount_ = 4 + LowBits(bits_ >> 10, 4);
        Drop(14);
        if (litCount_ > 286 || distCount_ > 30)
            return Fail();
        std::fill(std::begin(lengths_), std::end(lengths_), 0);
        index_ = 0;
        mode_ = Mode::CodeLenLengths;
        return true;
    }

    bool ReadCodeLenLengths()
    {
        for (; index_ < codeLenCount_; ++index_) {
            if (!Need(3))
                return false;
            lengths_[CodeLenOrder[index_]] = std::uint8_t(LowBits(bits_, 3));
            Drop(3);
        }
        if (!BuildTable(lengths_, 19, CodeLenEntry{}, CodeLenBits, Takes::CompleteOnly, codeLen_))
            return Fail();
        std::fill(std::begin(lengths_), std::end(lengths_), 0);
        index_ = 0;
        mode_ = Mode::CodeLengths;
        return true;
    }

    // Each code length with its repeat count in one step, or none of it.
    bool ReadCodeLengths()
    {
        const unsigned total = litCount_ + distCount_;
        while (index_ < total) {
            Fill();
            const std::uint32_t e = codeLen_[LowBits(bits_, CodeLenBits)];
            const unsigned used = std::uint8_t(e);
            if (used > bitCount_)
                return false;
            if (e & Special)
                return Fail();
            const unsigned symbol = e >> 16;
            if (symbol < 16) {
                Drop(used);
                lengths_[index_++] = std::uint8_t(symbol);
                continue;
            }
            static constexpr unsigned extraBits[3] = {2, 3, 7}, least[3] = {3, 3, 11};
            const unsigned extra = extraBits[symbol - 16];
            if (used + extra > bitCount_)
                return false;
            const unsigned repeat = least[symbol - 16] + LowBits(bits_ >> used, extra);
            if ((symbol == 16 && index_ == 0) || repeat > total - index_)
                return Fail();
            const std::uint8_t value = symbol == 16 ? lengths_[index_ - 1] : 0;
            Drop(used + extra);
            std::fill(lengths_ + index_, lengths_ + index_ + repeat, value);
            index_ += repeat;
        }
        if (lengths_[256] == 0 || !BuildTable(lengths_, litCount_, LitEntry{}, LitBits, Takes::OneBitCode, lit_) ||
            !BuildTable(lengths_ + litCount_, distCount_, DistEntry{}, DistBits, Takes::OneBitCodeOrNone, dist_))
            return Fail();
        PairLiterals(lit_);
        mode_ = Mode::Codes;
        return true;
    }

    bool DecodeCodes()
    {
        if (left_ > 0) { // a match the last output room cut short
            const std::size_t n = std::min<std::size_t>(left_, std::size_t(outEnd_ - out_));
            if (!CopyMatch(distance_, unsigned(n)))
                return Fail();
            left_ -= unsigned(n);
            if (left_ > 0)
                return false;
        }
        for (;;) {
            if (windowSize_ == HistorySize && inEnd_ - in_ >= 8 && std::size_t(outEnd_ - out_) >= FastOutRoom) {
                if (!FastLoop())
                    return mode_ != Mode::Bad;
                continue;
            }
            if (!SlowSymbol())
                return false;
            if (mode_ != Mode::Codes)
                return true;
        }
    }

    // One symbol, with its extra bits and distance, or nothing when input or room is short.
    // Returns false to stop; the mode changes at the end of the block.
    bool SlowSymbol()
    {
        Fill();
        std::uint32_t e = lit_[LowBits(bits_, LitBits)];
        unsigned skip = 0; // the main table's bits before a subtable entry
        if (e & Subtable) {
            skip = LitBits;
            e = lit_[(e >> 16) + LowBits(bits_ >> LitBits, (e >> 8) & 15)];
        }
        // Of a pair of literals, only the first is taken here.
        const unsigned pairFirst = (e & Literal) ? (e >> 8) & 15 : 0;
        const unsigned used = pairFirst ? pairFirst : skip + std::uint8_t(e);
        if (used > bitCount_)
            return false;
        if (e & Literal) {
            if (out_ == outEnd_)
                return false;
            *out_++ = std::uint8_t(e >> 16);
            Drop(used);
            return true;
        }
        if (e & EndOfBlock) {
            Drop(used);
            mode_ = last_ ? Mode::Trailer : Mode::Block;
            return true;
        }
        if (e & Special)
            return Fail();
        const unsigned length = (e >> 16) + (LowBits(bits_ >> skip, std::uint8_t(e)) >> ((e >> 8) & 15));
        const std::uint64_t rest = bits_ >> used;
        std::uint32_t d = dist_[LowBits(rest, DistBits)];
        unsigned dskip = 0;
        if (d & Subtable) {
            dskip = DistBits;
            d = dist_[(d >> 16) + LowBits(rest >> DistBits, (d >> 8) & 15)];
        }
        const unsigned dused = dskip + std::uint8_t(d);
        if (used + dused > bitCount_)
            return false;
        if (d & Special)
            return Fail();
        const unsigned distance = (d >> 16) + (LowBits(rest >> dskip, std::uint8_t(d)) >> ((d >> 8) & 15));
        if (out_ == outEnd_)
            return false;
        Drop(used + dused);
        const unsigned n = unsigned(std::min<std::size_t>(length, std::size_t(outEnd_ - out_)));
        if (!CopyMatch(distance, n))
            return Fail();
        left_ = length - n;
        distance_ = distance;
        return left_ == 0;
    }

    // n bytes from `distance` back, from the history where that reaches before this output.
    bool CopyMatch(unsigned distance, unsigned n)
    {
        const std::size_t here = std::size_t(out_ - outStart_);
        if (distance > windowSize_ || distance > here + history_)
            return false;
        if (distance > here) {
            const std::size_t back = distance - here;
            const std::size_t k = std::min<std::size_t>(n, back);
            const std::size_t start = (historyEnd_ + HistorySize - back) % HistorySize;
            const std::size_t first = std::min(k, HistorySize - start);
            std::memcpy(out_, historyBytes_.data() + start, first);
            std::memcpy(out_ + first, historyBytes_.data(), k - first);
            out_ += k;
            n -= unsigned(k);
        }
        for (; n > 0; --n, ++out_)
            *out_ = *(out_ - distance);
        return true;
    }

    // A match copied in whole words, up to a word past its end. Most matches are short: two
    // words go unconditionally, so that the loop's exit is seldom mispredicted. Below a word's
    // distance each store repeats the bytes one distance back, which the last store made right.
    static __attribute__((always_inline)) void CopyWords(std::uint8_t* out, unsigned distance, unsigned length)
    {
        const std::uint8_t* from = out - distance;
        std::uint8_t* const end = out + length;
        if (distance >= 8) {
            Store64(out, Load64(from));
            Store64(out + 8, Load64(from + 8));
            for (out += 16, from += 16; out < end; out += 8, from += 8)
                Store64(out, Load64(from));
        } else if (distance == 1) {
            const std::uint64_t v = 0x0101010101010101ull * *from;
            for (; out < end; out += 8)
                Store64(out, v);
        } else {
            for (; out < end; out += distance, from += distance)
                Store64(out, Load64(from));
        }
    }

    // The tight loop, built twice: with BMI2's shifts where the processor has them.
    bool FastLoop()
    {
        static const bool bmi2 = __builtin_cpu_supports("bmi2");
        return bmi2 ? FastLoopBmi2() : FastLoopPlain();
    }

    __attribute__((target("bmi2"))) bool FastLoopBmi2() { return FastLoopBody(); }
    bool FastLoopPlain() { return FastLoopBody(); }

    // Bits above the count are the next input bytes, so that a refill can OR a whole word in;
    // they are cleared on the way out. Only the count's low byte is kept up, so that an entry
    // is subtracted whole. Returns false where the stream fails or the block ends.
    __attribute__((always_inline)) bool FastLoopBody()
    {
        const std::uint8_t* in = in_;
        std::uint8_t* out = out_;
        std::uint64_t bits = bits_;
        std::uint32_t count = bitCount_;
        const std::uint32_t* const lit = lit_.data();
        const std::uint32_t* const dist = dist_.data();
        const std::uint8_t* const inLimit = inEnd_ - 8;
        std::uint8_t* const outLimit = outEnd_ - FastOutRoom;
        constexpr std::uint32_t litMask = (1u << LitBits) - 1, distMask = (1u << DistBits) - 1;
        bool going = true;
        auto refill = [&] {
            bits |= Load64(in) << std::uint8_t(count);
            in += 7 - ((std::uint8_t(count) >> 3) & 7);
            count |= 56;
        };
        refill();
        std::uint32_t e = lit[bits & litMask];
        // One or two literals, and the next entry.
        auto takeLiterals = [&] {
            bits >>= std::uint8_t(e);
            count -= e;
            Store16(out, e >> 16);
            out += 1 + (((e >> 8) & 15) != 0);
            e = lit[bits & litMask];
        };
        for (;;) {
            if (e & Literal) {
                // Main-table literals take at most 11 bits: four fit in 56, and the entry read
                // after them is still right after a refill, which adds bits above the count.
                takeLiterals();
                if (e & Literal) {
                    takeLiterals();
                    if (e & Literal) {
                        takeLiterals();
                        if (e & Literal)
                            takeLiterals();
                    }
                }
                if (in > inLimit || out > outLimit)
                    break;
                refill();
                continue;
            }
            if (e & Subtable) {
                bits >>= LitBits;
                count -= LitBits;
                e = lit[(e >> 16) + LowBits(bits, (e >> 8) & 15)];
                if (e & Literal) {
                    bits >>= std::uint8_t(e);
                    count -= e;
                    *out++ = std::uint8_t(e >> 16);
                    if (in > inLimit || out > outLimit)
                        break;
                    refill();
                    e = lit[bits & litMask];
                    continue;
                }
            }
            if (e & Special) {
                if (e & EndOfBlock) {
                    bits >>= std::uint8_t(e);
                    count -= e;
                    mode_ = last_ ? Mode::Trailer : Mode::Block;
                } else {
                    mode_ = Mode::Bad;
                }
                going = false;
                break;
            }
            // A length of at most 20 bits and a distance of at most 28: 48 of the 56.
            const unsigned length = (e >> 16) + (LowBits(bits, std::uint8_t(e)) >> ((e >> 8) & 15));
            bits >>= std::uint8_t(e);
            count -= e;
            std::uint32_t d = dist[bits & distMask];
            if (d & Subtable) {
                bits >>= DistBits;
                count -= DistBits;
                d = dist[(d >> 16) + LowBits(bits, (d >> 8) & 15)];
            }
            if (d & Special) {
                mode_ = Mode::Bad;
                going = false;
                break;
            }
            const unsigned distance = (d >> 16) + (LowBits(bits, std::uint8_t(d)) >> ((d >> 8) & 15));
            bits >>= std::uint8_t(d);
            count -= d;
            if (distance > std::size_t(out - outStart_)) {
                out_ = out;
                if (!CopyMatch(distance, length)) {
                    mode_ = Mode::Bad;
                    going = false;
                    break;
                }
                out = out_;
            } else {
                // The next entry is read before the copy, which hides its load.
                const bool more = in <= inLimit;
                if (more) {
                    refill();
                    e = lit[bits & litMask];
                }
                CopyWords(out, distance, length);
                out += length;
                if (!more || out > outLimit)
                    break;
                continue;
            }
            if (in > inLimit || out > outLimit)
                break;
            refill();
            e = lit[bits & litMask];
        }
        in_ = in;
        out_ = out;
        bitCount_ = std::uint8_t(count);
        bits_ = bits & ((std::uint64_t(1) << bitCount_) - 1);
        return going;
    }

    void ReadTrailer()
    {
        Drop(bitCount_ % 8);
        if (!Need(32))
            return;
        Sum();
        const std::uint32_t stored = std::uint32_t(LowBits(bits_, 8)) << 24 | LowBits(bits_ >> 8, 8) << 16 |
                                     LowBits(bits_ >> 16, 8) << 8 | LowBits(bits_ >> 24, 8);
        Drop(32);
        mode_ = stored == adler_ ? Mode::Done : Mode::Bad;
    }

    // The checksum over the output not yet summed.
    void Sum()
    {
        adler_ = adlerOf_(adler_, summed_, std::size_t(out_ - summed_));
        summed_ = out_;
    }

    // The last 32 KB of output, for matches that reach back before the next piece's output, in
    // a ring: a call that makes a few bytes copies only those.
    void KeepHistory()
    {
        Sum();
        const std::size_t produced = std::size_t(out_ - outStart_);
        const std::size_t n = std::min(produced, HistorySize);
        const std::uint8_t* from = out_ - n;
        const std::size_t first = std::min(n, HistorySize - historyEnd_);
        std::memcpy(historyBytes_.data() + historyEnd_, from, first);
        std::memcpy(historyBytes_.data(), from + first, n - first);
        historyEnd_ = (historyEnd_ + n) % HistorySize;
        history_ = std::min(HistorySize, history_ + produced);
    }

    AdlerFunction adlerOf_;
    Mode mode_ = Mode::Header;
    const std::uint8_t* in_ = nullptr;
    const std::uint8_t* inEnd_ = nullptr;
    std::uint8_t* outStart_ = nullptr;
    std::uint8_t* out_ = nullptr;
    std::uint8_t* outEnd_ = nullptr;
    std::uint8_t* summed_ = nullptr;
    std::uint64_t bits_ = 0;
    unsigned bitCount_ = 0;
    std::uint32_t adler_ = 1;
    unsigned windowSize_ = 0;
    bool last_ = false;
    unsigned left_ = 0;     // of a stored block, or of a match cut short
    unsigned distance_ = 0; // of that match
    unsigned litCount_ = 0, distCount_ = 0, codeLenCount_ = 0, index_ = 0;
    std::uint8_t lengths_[286 + 30];
    std::size_t history_ = 0;    // bytes of history kept
    std::size_t historyEnd_ = 0; // where the next byte of history goes
    std::array<std::uint32_t, LitTableSize> lit_{};
    std::array<std::uint32_t, DistTableSize> dist_{};
    std::array<std::uint32_t, 1u << CodeLenBits> codeLen_{};
    std::array<std::uint8_t, HistorySize> historyBytes_{};
};

} // namespace

std::unique_ptr<Inflater> MakeTableInflater(AdlerFunction adler)
{
    return std::make_unique<TableInflater>(adler);
}

std::size_t TableInflaterStateBytes()
{
    return sizeof(TableInflater);
}
