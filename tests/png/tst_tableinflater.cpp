// The table inflater against zlib: what zlib inflates it inflates to the same bytes, in any
// split of input and output; what zlib refuses it refuses. Hand-made streams pin the edges of
// the format (incomplete codes zlib takes or refuses, windows, checksums), random ones the rest.
#include "TableInflater.h"

#include <QtTest>

#include <zlib.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t ZlibAdler(std::uint32_t adler, const std::uint8_t* data, std::size_t size)
{
    return std::uint32_t(adler32_z(adler, data, size));
}

// Bits as deflate sends them: fields from their lowest bit, Huffman codes from their highest.
class BitWriter {
public:
    void Put(std::uint32_t value, int bits)
    {
        for (int i = 0; i < bits; ++i)
            PutBit((value >> i) & 1);
    }
    void PutCode(std::uint32_t code, int len)
    {
        for (int i = len - 1; i >= 0; --i)
            PutBit((code >> i) & 1);
    }
    void Align()
    {
        while (count_ != 0)
            PutBit(0);
    }
    void Byte(std::uint8_t b)
    {
        Align();
        bytes_.push_back(b);
    }
    Bytes Take()
    {
        Align();
        return bytes_;
    }

private:
    void PutBit(unsigned bit)
    {
        if (count_ == 0)
            bytes_.push_back(0);
        bytes_.back() |= std::uint8_t(bit << count_);
        count_ = (count_ + 1) % 8;
    }
    Bytes bytes_;
    int count_ = 0;
};

// Canonical codes for a set of lengths.
std::vector<std::uint32_t> Codes(const std::vector<int>& lengths)
{
    int perLength[16] = {};
    for (int len : lengths)
        ++perLength[len];
    perLength[0] = 0;
    std::uint32_t next[16] = {};
    for (int len = 1, code = 0; len < 16; ++len) {
        code = (code + perLength[len - 1]) << 1;
        next[len] = std::uint32_t(code);
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0)
            codes[s] = next[lengths[s]]++;
    return codes;
}

constexpr int CodeLenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic block's header. The code lengths go in a flat 4-bit code for 0-15, unless
// `codeLenLengths` gives another (then `lengthSymbols` are written with it as they stand).
struct DynamicHeader {
    DynamicHeader(std::vector<int> litLengths, std::vector<int> distLengths, std::vector<int> codeLen = {},
                  std::vector<int> symbols = {})
        : lit(std::move(litLengths)), dist(std::move(distLengths)), codeLenLengths(std::move(codeLen)),
          lengthSymbols(std::move(symbols))
    {
    }
    std::vector<int> lit;
    std::vector<int> dist;
    std::vector<int> codeLenLengths;   // 19, in symbol order
    std::vector<int> lengthSymbols;    // symbol, extra bits value: pairs, for a hand-made sequence
    int litCount = -1, distCount = -1; // as written, where they differ from the vectors
};

void WriteDynamic(BitWriter& w, bool last, const DynamicHeader& h)
{
    w.Put(last, 1);
    w.Put(2, 2);
    const int litCount = h.litCount >= 0 ? h.litCount : int(h.lit.size());
    const int distCount = h.distCount >= 0 ? h.distCount : int(h.dist.size());
    w.Put(litCount - 257, 5);
    w.Put(distCount - 1, 5);
    w.Put(19 - 4, 4);
    std::vector<int> codeLen = h.codeLenLengths;
    if (codeLen.empty()) {
        codeLen.assign(19, 0);
        for (int s = 0; s < 16; ++s)
            codeLen[s] = 4;
    }
    for (int i = 0; i < 19; ++i)
        w.Put(codeLen[CodeLenOrder[i]], 3);
    const std::vector<std::uint32_t> codes = Codes(codeLen);
    if (!h.lengthSymbols.empty()) {
        for (std::size_t i = 0; i + 1 < h.lengthSymbols.size(); i += 2) {
            const int s = h.lengthSymbols[i];
            w.PutCode(codes[s], codeLen[s]);
            static const int extra[3] = {2, 3, 7};
            if (s >= 16)
                w.Put(h.lengthSymbols[i + 1], extra[s - 16]);
        }
        return;
    }
    for (int len : h.lit)
        w.PutCode(codes[len], codeLen[len]);
    for (int len : h.dist)
        w.PutCode(codes[len], codeLen[len]);
}

// A zlib stream around deflate data, with the right or a given Adler-32.
Bytes Zlib(const Bytes& deflate, const Bytes& inflated, std::uint8_t cmf = 0x78, bool badAdler = false)
{
    std::uint8_t flg = 0;
    while ((cmf * 256 + flg) % 31 != 0)
        ++flg;
    Bytes out(2 + deflate.size());
    out[0] = cmf;
    out[1] = flg;
    std::copy(deflate.begin(), deflate.end(), out.begin() + 2);
    std::uint32_t adler = ZlibAdler(1, inflated.data(), inflated.size()) ^ (badAdler ? 1u : 0u);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(adler >> shift));
    return out;
}

constexpr std::size_t OutputMax = std::size_t(1) << 20;

// zlib's verdict in one call, and the bytes.
int ZlibInflate(const Bytes& stream, Bytes& out, std::size_t room = OutputMax)
{
    out.assign(room, 0);
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return rc;
}

// Ours, fed `inPiece` bytes at a time into `outPiece`-byte windows; 0 means all at once.
Inflater::State TableInflate(const Bytes& stream, std::size_t inPiece, std::size_t outPiece, Bytes& out,
                             std::size_t room = OutputMax)
{
    const std::unique_ptr<Inflater> inflater = MakeTableInflater(ZlibAdler);
    out.clear();
    Bytes window(outPiece == 0 ? room : outPiece);
    Inflater::State state = Inflater::State::Going;
    for (std::size_t at = 0; at < stream.size() && state == Inflater::State::Going;) {
        const std::size_t piece = inPiece == 0 ? stream.size() - at : std::min(inPiece, stream.size() - at);
        const std::uint8_t* in = stream.data() + at;
        std::size_t left = piece;
        for (;;) {
            std::size_t produced = 0;
            state = inflater->Run(in, left, window.data(), window.size(), produced);
            out.insert(out.end(), window.begin(), window.begin() + std::ptrdiff_t(produced));
            if (state != Inflater::State::Going || (left == 0 && produced < window.size()))
                break;
            if (out.size() > room)
                return Inflater::State::Failed; // never ends: a fault of its own
        }
        at += piece;
    }
    return state;
}

struct Split {
    std::size_t in, out;
};
const Split Splits[] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}, {3, 7}, {8, 300}, {9, 266}, {8191, 65536}};

Bytes Literals(const char* text)
{
    return Bytes(text, text + std::strlen(text));
}

// A fixed block's literal or length code.
void FixedSymbol(BitWriter& w, int s)
{
    if (s < 144)
        w.PutCode(0x30 + s, 8);
    else if (s < 256)
        w.PutCode(0x190 + s - 144, 9);
    else if (s < 280)
        w.PutCode(s - 256, 7);
    else
        w.PutCode(0xC0 + s - 280, 8);
}

void FixedLiterals(BitWriter& w, const Bytes& bytes)
{
    for (std::uint8_t b : bytes)
        FixedSymbol(w, b);
}

void StoredBlock(BitWriter& w, bool last, const Bytes& bytes)
{
    w.Put(last, 1);
    w.Put(0, 2);
    w.Align();
    w.Put(std::uint32_t(bytes.size()), 16);
    w.Put(~std::uint32_t(bytes.size()) & 0xFFFF, 16);
    for (std::uint8_t b : bytes)
        w.Byte(b);
}

// A complete code for `count` literal and length symbols, of 8 and 9 bits: of 512 nine-bit
// slots, each 8-bit code takes two.
std::vector<int> FlatLitLengths(int count)
{
    std::vector<int> lengths(std::size_t(count), 9);
    for (int s = 0, shorter = 512 - count; s < shorter; ++s)
        lengths[std::size_t(s)] = 8;
    return lengths;
}

} // namespace

class TestTableInflater : public QObject {
    Q_OBJECT

private slots:
    void inflatesWhatZlibInflates_data();
    void inflatesWhatZlibInflates();
    void refusesWhatZlibRefuses_data();
    void refusesWhatZlibRefuses();
    void refusesAFarDistanceZlibMayTake();
    void agreesWithZlibOnRandomStreams();
};

void TestTableInflater::inflatesWhatZlibInflates_data()
{
    QTest::addColumn<Bytes>("stream");

    // Streams zlib writes, in each of its ways.
    std::mt19937 random(7);
    Bytes rows(300000), text, runs(100000, 0), skewed(200000);
    for (std::size_t i = 0; i < rows.size(); ++i) // picture rows: like the row above, with grain
        rows[i] = i < 1201 ? std::uint8_t(random()) : std::uint8_t(rows[i - 1201] + random() % 3);
    for (int i = 0; i < 5000; ++i)
        for (const char* word : {"the ", "quick ", "brown ", "fox "})
            if (random() % 3 != 0)
                text.insert(text.end(), word, word + std::strlen(word));
    for (std::size_t i = 0; i < runs.size(); i += 1 + random() % 300)
        runs[i] = std::uint8_t(random());
    for (auto& b : skewed) // a few common bytes and many rare ones: codes up to 15 bits
        b = std::uint8_t(std::min<unsigned>(255, unsigned(std::countr_zero(std::uint32_t(random() | 0x8000'0000u))) * 9 + random() % 9));
    const struct {
        const char* name;
        const Bytes& data;
    } inputs[] = {{"rows", rows}, {"text", text}, {"runs", runs}, {"skewed", skewed}};
    const struct {
        const char* name;
        int level, strategy, windowBits;
    } ways[] = {{"stored", 0, Z_DEFAULT_STRATEGY, 15},   {"fastest", 1, Z_DEFAULT_STRATEGY, 15},
                {"default", 6, Z_DEFAULT_STRATEGY, 15},  {"best", 9, Z_DEFAULT_STRATEGY, 15},
                {"filtered", 6, Z_FILTERED, 15},         {"huffman only", 6, Z_HUFFMAN_ONLY, 15},
                {"runs", 6, Z_RLE, 15},                  {"fixed codes", 6, Z_FIXED, 15},
                {"512-byte window", 6, Z_DEFAULT_STRATEGY, 9}};
    for (const auto& input : inputs)
        for (const auto& way : ways) {
            z_stream z{};
            deflateInit2(&z, way.level, Z_DEFLATED, way.windowBits, 8, way.strategy);
            Bytes stream(deflateBound(&z, uLong(input.data.size())));
            z.next_in = const_cast<Bytef*>(input.data.data());
            z.avail_in = uInt(input.data.size());
            z.next_out = stream.data();
            z.avail_out = uInt(stream.size());
            deflate(&z, Z_FINISH);
            stream.resize(stream.size() - z.avail_out);
            deflateEnd(&z);
            QTest::addRow("%s, %s", input.name, way.name) << stream;
        }

    // Edges zlib's encoder never writes but takes.
    {
        BitWriter w; // a single distance code: one bit, half of the code space unused
        DynamicHeader h{FlatLitLengths(258), {1}};
        WriteDynamic(w, true, h);
        const auto lit = Codes(h.lit);
        for (int s : {'a', 'b', 'c'})
            w.PutCode(lit[s], h.lit[s]);
        w.PutCode(lit[257], h.lit[257]); // length 3...
        w.PutCode(0, 1);                 // ...distance 1
        w.PutCode(lit[256], h.lit[256]);
        QTest::newRow("one distance code") << Zlib(w.Take(), Literals("abcccc"));
    }
    {
        BitWriter w; // no distance codes at all: a block of literals only
        DynamicHeader h{FlatLitLengths(257), {0}};
        WriteDynamic(w, true, h);
        const auto lit = Codes(h.lit);
        for (int s : {'x', 'y'})
            w.PutCode(lit[s], h.lit[s]);
        w.PutCode(lit[256], h.lit[256]);
        QTest::newRow("no distance codes") << Zlib(w.Take(), Literals("xy"));
    }
    {
        BitWriter w; // a block of one code, the end of block, of one bit
        std::vector<int> lit(257, 0);
        lit[256] = 1;
        WriteDynamic(w, false, DynamicHeader{lit, {0}});
        w.PutCode(0, 1);
        w.Put(1, 1);
        w.Put(1, 2);
        FixedLiterals(w, Literals("end"));
        FixedSymbol(w, 256);
        QTest::newRow("only an end of block") << Zlib(w.Take(), Literals("end"));
    }
    {
        BitWriter w; // length 258 as code 284 with all five extra bits set, which zlib takes
        w.Put(1, 1);
        w.Put(1, 2);
        FixedLiterals(w, Literals("z"));
        FixedSymbol(w, 284);
        w.Put(31, 5);
        w.PutCode(0, 5);
        FixedSymbol(w, 256);
        QTest::newRow("length 258 the long way") << Zlib(w.Take(), Bytes(259, 'z'));
    }
    {
        BitWriter w; // stored blocks, one of them empty, between fixed ones
        StoredBlock(w, false, {});
        StoredBlock(w, false, Literals("stored "));
        w.Put(0, 1);
        w.Put(1, 2);
        FixedLiterals(w, Literals("fixed"));
        FixedSymbol(w, 256);
        StoredBlock(w, true, Literals("!"));
        QTest::newRow("stored and fixed blocks") << Zlib(w.Take(), Literals("stored fixed!"));
    }
}

void TestTableInflater::inflatesWhatZlibInflates()
{
    QFETCH(Bytes, stream);
    Bytes expected;
    QCOMPARE(ZlibInflate(stream, expected), Z_STREAM_END);
    for (const Split& split : Splits) {
        if (expected.size() > 20000 && split.out != 0 && split.out < 266)
            continue; // a few bytes of room at a time: the small streams show it
        Bytes out;
        const Inflater::State state = TableInflate(stream, split.in, split.out, out);
        QVERIFY2(state == Inflater::State::Ended, qPrintable(QString("pieces %1 / %2").arg(split.in).arg(split.out)));
        QVERIFY2(out == expected, qPrintable(QString("pieces %1 / %2").arg(split.in).arg(split.out)));
    }
}

void TestTableInflater::refusesWhatZlibRefuses_data()
{
    QTest::addColumn<Bytes>("stream");
    const Bytes abc = Literals("abc");
    auto fixedAbc = [&] {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        FixedLiterals(w, abc);
        FixedSymbol(w, 256);
        return w.Take();
    };
    Bytes good = Zlib(fixedAbc(), abc);
    Bytes headerCheck = good;
    headerCheck[1] ^= 1;
    QTest::newRow("header check") << headerCheck;
    QTest::newRow("method 7") << Zlib(fixedAbc(), abc, 0x77);
    QTest::newRow("window of 64 KB") << Zlib(fixedAbc(), abc, 0x88);
    Bytes dictionary = good;
    dictionary[1] = 0x20;
    while ((dictionary[0] * 256 + dictionary[1]) % 31 != 0)
        ++dictionary[1];
    QTest::newRow("preset dictionary") << dictionary; // zlib asks for the dictionary
    QTest::newRow("checksum") << Zlib(fixedAbc(), abc, 0x78, true);
    {
        BitWriter w;
        w.Put(1, 1);
        w.Put(3, 2);
        QTest::newRow("block type 3") << Zlib(w.Take(), {});
    }
    {
        BitWriter w;
        w.Put(1, 1);
        w.Put(0, 2);
        w.Align();
        w.Put(3, 16);
        w.Put(0xFFFF, 16);
        QTest::newRow("stored lengths disagree") << Zlib(w.Take(), {});
    }
    auto dynamic = [](DynamicHeader h) {
        BitWriter w;
        WriteDynamic(w, true, h);
        return Zlib(w.Take(), {});
    };
    DynamicHeader tooMany{FlatLitLengths(286), {1, 1}};
    tooMany.litCount = 287;
    QTest::newRow("287 literal and length codes") << dynamic(tooMany);
    DynamicHeader tooManyDist{FlatLitLengths(257), {1, 1}};
    tooManyDist.distCount = 31;
    QTest::newRow("31 distance codes") << dynamic(tooManyDist);
    std::vector<int> overfull(19, 0), single(19, 0);
    overfull[0] = overfull[1] = overfull[2] = 1;
    single[0] = 1;
    QTest::newRow("code-length code overfull") << dynamic(DynamicHeader{FlatLitLengths(257), {1}, overfull, {0, 0}});
    QTest::newRow("code-length code of one code") << dynamic(DynamicHeader{FlatLitLengths(257), {1}, single, {0, 0}});
    std::vector<int> withRepeats(19, 0); // eight codes of 3 bits, the repeats among them
    for (int s : {0, 1, 2, 8, 9, 16, 17, 18})
        withRepeats[std::size_t(s)] = 3;
    QTest::newRow("repeat before any length") << dynamic(DynamicHeader{FlatLitLengths(257), {1}, withRepeats, {16, 0}});
    QTest::newRow("repeat past the last code") << dynamic(DynamicHeader{FlatLitLengths(257), {1}, withRepeats, {18, 127, 18, 127, 18, 127}});
    std::vector<int> noEnd = FlatLitLengths(257); // complete, without code 256
    noEnd[255] = 8;
    noEnd[256] = 0;
    QTest::newRow("no end-of-block code") << dynamic(DynamicHeader{noEnd, {1}});
    std::vector<int> litOverfull = FlatLitLengths(257);
    litOverfull[100] = 1;
    QTest::newRow("literal code overfull") << dynamic(DynamicHeader{litOverfull, {1}});
    std::vector<int> litIncomplete = FlatLitLengths(257);
    litIncomplete[0] = 10;
    QTest::newRow("literal code incomplete") << dynamic(DynamicHeader{litIncomplete, {1}});
    QTest::newRow("distance code incomplete") << dynamic(DynamicHeader{FlatLitLengths(257), {2, 2}});
    {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        FixedSymbol(w, 257);
        w.PutCode(0, 5);
        FixedSymbol(w, 256);
        QTest::newRow("distance before the start") << Zlib(w.Take(), Bytes(3, 0));
    }
    {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        FixedLiterals(w, abc);
        FixedSymbol(w, 286);
        QTest::newRow("fixed code 286") << Zlib(w.Take(), abc);
    }
    {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        FixedLiterals(w, abc);
        FixedSymbol(w, 257);
        w.PutCode(30, 5);
        QTest::newRow("fixed distance code 30") << Zlib(w.Take(), abc);
    }
}

void TestTableInflater::refusesWhatZlibRefuses()
{
    QFETCH(Bytes, stream);
    Bytes ignored;
    const int rc = ZlibInflate(stream, ignored);
    QVERIFY2(rc == Z_DATA_ERROR || rc == Z_NEED_DICT, qPrintable(QString::number(rc)));
    for (const Split& split : Splits) {
        Bytes out;
        QCOMPARE(int(TableInflate(stream, split.in, split.out, out)), int(Inflater::State::Failed));
    }
}

// A match further back than the stream's window: zlib takes it where the match stays within
// the output of one call, ours never does. The reader then asks zlib, which decides.
void TestTableInflater::refusesAFarDistanceZlibMayTake()
{
    Bytes inflated(600);
    for (std::size_t i = 0; i < inflated.size(); ++i)
        inflated[i] = std::uint8_t('a' + i % 23);
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    FixedLiterals(w, inflated);
    FixedSymbol(w, 265); // length 11 + 1 extra bit
    w.Put(0, 1);
    w.PutCode(18, 5); // distance 513 + 8 extra bits
    w.Put(87, 8);     // 600
    FixedSymbol(w, 256);
    const Bytes tail(inflated.begin(), inflated.begin() + 11);
    Bytes all = inflated;
    all.insert(all.end(), tail.begin(), tail.end());
    const Bytes stream = Zlib(w.Take(), all, 0x18); // a 512-byte window
    Bytes zlibOut;
    QCOMPARE(ZlibInflate(stream, zlibOut), Z_STREAM_END);
    QVERIFY(zlibOut == all);
    Bytes out;
    QCOMPARE(int(TableInflate(stream, 0, 0, out)), int(Inflater::State::Failed));
}

// zlib's streams with random data, settings and damage, fed in random pieces: where zlib ends
// well ours ends with the same bytes; where zlib refuses, ours refuses; where the stream is cut
// short both wait for more.
void TestTableInflater::agreesWithZlibOnRandomStreams()
{
    std::mt19937 random(2026);
    int agreed[3] = {};
    for (int round = 0; round < 1500; ++round) {
        const std::size_t size = random() % (round % 20 == 0 ? 200000 : 4000);
        Bytes data(size);
        const unsigned kind = random() % 4;
        for (std::size_t i = 0; i < size; ++i)
            data[i] = kind == 0   ? std::uint8_t(random())
                      : kind == 1 ? std::uint8_t(random() % 5)
                      : kind == 2 ? (i >= 12 ? std::uint8_t(data[i - 12] + (random() % 4 == 0)) : std::uint8_t(random()))
                                  : std::uint8_t("abcdefgh"[random() % 8]);
        z_stream z{};
        deflateInit2(&z, int(random() % 10), Z_DEFLATED, 9 + int(random() % 7), 1 + int(random() % 9), int(random() % 5));
        Bytes stream(deflateBound(&z, uLong(size)));
        z.next_in = data.data();
        z.avail_in = uInt(size);
        z.next_out = stream.data();
        z.avail_out = uInt(stream.size());
        deflate(&z, Z_FINISH);
        stream.resize(stream.size() - z.avail_out);
        deflateEnd(&z);
        const unsigned damage = random() % 3;
        if (damage == 1)
            for (unsigned flips = 1 + random() % 3; flips > 0; --flips)
                stream[random() % stream.size()] ^= std::uint8_t(1u << (random() % 8));
        if (damage == 2)
            stream.resize(random() % stream.size());

        Bytes expected;
        const std::size_t room = 2 * size + 4096;
        const int rc = ZlibInflate(stream, expected, room);
        if (expected.size() == room)
            continue; // damage that makes more than zlib was given room for

        Bytes out;
        const std::size_t inPiece = random() % 3 == 0 ? 0 : 1 + random() % 5000;
        const std::size_t outPiece = random() % 3 == 0 ? 0 : 1 + random() % 70000;
        const Inflater::State state = TableInflate(stream, inPiece, outPiece, out, room);
        const QString where = QString("round %1").arg(round);
        if (rc == Z_STREAM_END) {
            QVERIFY2(state == Inflater::State::Ended && out == expected, qPrintable(where));
            ++agreed[0];
        } else if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
            QVERIFY2(state == Inflater::State::Failed, qPrintable(where));
            ++agreed[1];
        } else {
            QVERIFY2(state == Inflater::State::Going, qPrintable(where));
            ++agreed[2];
        }
    }
    // Each verdict came up often enough to mean something.
    for (int count : agreed)
        QVERIFY(count > 200);
}

QTEST_APPLESS_MAIN(TestTableInflater)
#include "tst_tableinflater.moc"
