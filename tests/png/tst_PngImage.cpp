// The PNG reader against libpng on PngSuite, and against hand-made broken files.
#include "PngErrors.h"
#include "PngImage.h"
#include "PngFiles.h"
#include "LibpngReference.h"
#include "PngSizes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csetjmp>
#include <thread>
#include <vector>

namespace {

QString Message(PngError error)
{
    return QString::fromUtf8(PngErrorMessage(error));
}

// The rows are plain bytes, so the pixel is copied out with memcpy and not read through a cast
// pointer. The caller keeps x and y inside the picture; nothing is checked here.
std::uint32_t PixelAt(const TPngImage& image, std::uint32_t x, std::uint32_t y)
{
    std::uint32_t pixel;
    std::memcpy(&pixel, image.Pixels() + y * image.Stride() + x * 4, 4);
    return pixel;
}

// A picture of noise over a gradient, so that every predictor of every filter gets used.
bool WriteWithLibpng(const QString& path, int colorType, int depth, int filter, int interlace,
                     std::uint32_t Width = 37, std::uint32_t Height = 23)
{
    // Returns false when the file cannot be opened, libpng reports an error or closing fails, and
    // the tests stop on that. The sizes are small by default because many rows of test data go
    // through here.
    FILE* file = fopen(QFile::encodeName(path).constData(), "wb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error in any libpng call below comes back here, so the structures and the file are
    // released on that path too.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, Width, Height, depth, colorType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // One filter flag forces that filter on the rows; PNG_ALL_FILTERS lets libpng choose one for
    // each row.
    png_set_filter(png, 0, filter);
    png_write_info(png, info);
    // Counted by libpng from the format, so pictures with less than a byte a pixel get the right
    // row size: 37 pixels of 2 bits take 10 bytes.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<std::uint8_t> pixels(rowBytes * Height);
    // A fixed seed gives the same picture on every run, so a failure can be repeated.
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        // The place in the row plus noise from 0 to 63, cut to a byte: place 250 with noise 10
        // gives 260, stored as 4.
        pixels[i] = std::uint8_t(i % rowBytes + (noise >> 16) % 64);
    }
    std::vector<png_bytep> rows;
    for (std::uint32_t y = 0; y < Height; ++y)
        rows.push_back(pixels.data() + y * rowBytes);
    // Writes whole pictures, interlaced ones included, where libpng goes through the passes
    // itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may fail to reach the disk only at this point, so the result of closing
    // counts.
    return fclose(file) == 0;
}

// The file cut around its image data: what comes before the first IDAT chunk, the IDAT data
// joined, and what follows the last one.
struct ImageDataParts {
    // Signature and every chunk before the first IDAT, unchanged.
    QByteArray Head;
    // Only the data of the IDAT chunks, without lengths, types and checksums, so it can be cut
    // anew anywhere.
    QByteArray Stream;
    QByteArray Tail;
};

// Walks the chunks by their lengths, without checking a checksum. It is meant for whole files with
// at least one IDAT chunk and all IDAT chunks in a row; a chunk between two of them would get
// lost.
ImageDataParts SplitImageData(const QByteArray& file)
{
    ImageDataParts parts;
    // The first chunk starts after the 8-byte signature.
    int at = 8;
    int first = -1;
    int end = -1;
    // A chunk takes 12 bytes besides its data: four each for length, type and checksum. With fewer
    // left there is no further chunk.
    while (at + 12 <= file.size()) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(file.constData() + at);
        // The length is stored highest byte first. That byte is made unsigned before the shift, so
        // it cannot run into the sign bit.
        const int length = int((std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
        if (file.mid(at + 4, 4) == "IDAT") {
            if (first < 0)
                first = at;
            parts.Stream += file.mid(at + 8, length);
            // Moved on at each IDAT, so that in the end it lies just behind the checksum of the
            // last one.
            end = at + 12 + length;
        }
        at += 12 + length;
    }
    parts.Head = file.left(first);
    parts.Tail = file.mid(end);
    return parts;
}

// The stream in IDAT chunks of the given sizes, the last size repeated to the end.
QByteArray InChunks(const ImageDataParts& parts, const std::vector<int>& sizes)
{
    QByteArray out = parts.Head;
    int at = 0;
    for (std::size_t i = 0; at < parts.Stream.size(); ++i) {
        // For sizes 0, 0, 4093 the first two chunks are empty and all later ones hold 4093 bytes.
        // The last size must be above zero, or the loop would never reach the end of the stream.
        const int size = sizes[std::min(i, sizes.size() - 1)];
        // mid stops at the end of the stream, so the last chunk may be shorter. Chunk works out a
        // new checksum for each piece.
        out += Chunk("IDAT", parts.Stream.mid(at, size));
        at += size;
    }
    return out + parts.Tail;
}

// The highest resident size this process has had so far, in kilobytes on Linux. It never goes
// down, so only the difference between two calls says anything.
long PeakRssKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// The decoded picture is the one libpng gives, pixel for pixel, in the form the window shows.
void CompareWithLibpng(const TPngImage& image, const QString& path)
{
    // A failed check returns from this function only: the test is marked as failed, but the caller
    // goes on with its next line.
    Reference ref;
    QVERIFY(DecodeWithLibpng(path, ref));
    QCOMPARE(image.Width(), ref.Width);
    QCOMPARE(image.Height(), ref.Height);
    QVERIFY(image.HasPixels());
    // Four bytes a pixel and no padding, which PixelBytes and the fixed offsets in other tests
    // build on.
    QCOMPARE(image.Stride(), std::size_t(ref.Width) * 4);
    // The format is checked apart from the pixels, since an opaque picture has the same pixel
    // values in both formats.
    QCOMPARE(image.Format(), ref.Blend ? TPngImage::PixelFormat::Argb32Premultiplied : TPngImage::PixelFormat::Rgb32);
    for (std::uint32_t y = 0; y < ref.Height; ++y)
        for (std::uint32_t x = 0; x < ref.Width; ++x)
            if (PixelAt(image, x, y) != ref.Pixels[std::size_t(y) * ref.Width + x])
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3, libpng gives %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(PixelAt(image, x, y), 8, 16, QLatin1Char('0'))
                                     .arg(ref.Pixels[std::size_t(y) * ref.Width + x], 8, 16, QLatin1Char('0'))));
}

// The valid pictures are compared with libpng's result, the broken ones with the exact message,
// the size left in the image and the absence of pixels. Other tests give the reader pipes, extreme
// sizes and image data cut in many ways. Each test has its own image and, where it writes files,
// its own temporary folder, so they do not depend on their order.
class TestPngImage : public QObject {
    Q_OBJECT

private slots:
    void pngSuite_data();
    void pngSuite();
    void filters_data();
    void filters();
    void crafted_data();
    void crafted();
    void keepsImageWhenOpenFails();
    void directoryCannotBeOpened();
    void paletteTransparency_data();
    void paletteTransparency();
    void indexBeyondPaletteIsBlack();
    void dataBeyondPictureAccepted();
    void damagedChecksumRefused();
    void longFileAfterEndChunk();
    void zlibDecidesWhatTheFastPathRefuses();
    void readsFromPipe();
    void readsFromPipeAsItFills();
    void fifoWithoutWriterEndsAtOnce();
    void hugeHeaderRefusedWithoutAllocating();
    void sizesThatWouldWrap_data();
    void sizesThatWouldWrap();
    void everySplitOfTheImageData_data();
    void everySplitOfTheImageData();
    void smallChunksOverManyWindows_data();
    void smallChunksOverManyWindows();
    void takenPixelsOutliveTheImage();
    void largePictureFailures_data();
    void largePictureFailures();
};

void TestPngImage::pngSuite_data()
{
    QTest::addColumn<QString>("path");
    const QDir dir(QStringLiteral(PNGSUITE_DIR));
    const QStringList names = dir.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    // Without this check a wrong or nearly empty folder would give few rows or none, and the test
    // would pass having read next to nothing.
    QVERIFY2(names.size() > 150, "PngSuite is missing");
    for (const QString& name : names)
        QTest::newRow(qPrintable(name)) << dir.filePath(name);
}

void TestPngImage::pngSuite()
{
    QFETCH(QString, path);
    const QString name = QFileInfo(path).fileName();
    TPngImage image;
    const QString failure = LoadFailure(image, path);

    // In PngSuite a name that starts with x marks a file that is broken on purpose.
    if (name.startsWith(QLatin1Char('x'))) {
        // What each broken file breaks, from the suite's README.
        static const QHash<QString, PngError> Broken = {
            {"xs1n0g01.png", PngError::InvalidSignature}, {"xs2n0g01.png", PngError::InvalidSignature},
            {"xs4n0g01.png", PngError::InvalidSignature}, {"xs7n0g01.png", PngError::InvalidSignature},
            {"xcrn0g04.png", PngError::InvalidSignature}, {"xlfn0g04.png", PngError::InvalidSignature},
            {"xhdn0g08.png", PngError::CrcError},         {"xc1n0g08.png", PngError::UnknownColorType},
            {"xc9n2c08.png", PngError::UnknownColorType}, {"xd0n2c08.png", PngError::InvalidBitDepth},
            {"xd3n2c08.png", PngError::InvalidBitDepth},  {"xd9n2c08.png", PngError::InvalidBitDepth},
            {"xdtn0g01.png", PngError::NoImageData},      {"xcsn0g01.png", PngError::CrcError},
        };
        // A broken file without an entry fails the test here; otherwise the table would hand back
        // a default value and the message would be compared with that.
        QVERIFY2(Broken.contains(name), "a broken file this test does not know");
        QCOMPARE(failure, Message(Broken.value(name)));
        QVERIFY(!image.HasPixels());
        return;
    }

    QCOMPARE(failure, QString());
    CompareWithLibpng(image, path);
}

// Eight formats, five filters and two interlace settings make 80 rows. Filters predict from the
// byte one pixel back, and that distance differs between the formats: 1 byte for grey 8, 6 for RGB
// 16, 8 for RGBA 16. With 2-bit grey it is one whole byte, although that holds four pixels.
void TestPngImage::filters_data()
{
    QTest::addColumn<int>("colorType");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("filter");
    QTest::addColumn<int>("interlace");
    const struct {
        const char* name;
        int colorType, depth;
    } formats[] = {{"grey 8", PNG_COLOR_TYPE_GRAY, 8},        {"grey+alpha 8", PNG_COLOR_TYPE_GA, 8},
                   {"RGB 8", PNG_COLOR_TYPE_RGB, 8},          {"RGBA 8", PNG_COLOR_TYPE_RGBA, 8},
                   {"grey+alpha 16", PNG_COLOR_TYPE_GA, 16},  {"RGB 16", PNG_COLOR_TYPE_RGB, 16},
                   {"RGBA 16", PNG_COLOR_TYPE_RGBA, 16},      {"grey 2", PNG_COLOR_TYPE_GRAY, 2}};
    const struct {
        const char* name;
        int flag;
    } filters[] = {{"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB}, {"up", PNG_FILTER_UP},
                   {"average", PNG_FILTER_AVG}, {"paeth", PNG_FILTER_PAETH}};
    for (const auto& format : formats)
        for (const auto& filter : filters)
            for (int interlace = 0; interlace < 2; ++interlace)
                QTest::addRow("%s %s%s", format.name, filter.name, interlace ? " interlaced" : "")
                    << format.colorType << format.depth << filter.flag << interlace;
}

void TestPngImage::filters()
{
    QFETCH(int, colorType);
    QFETCH(int, depth);
    QFETCH(int, filter);
    QFETCH(int, interlace);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("filtered.png");
    QVERIFY(WriteWithLibpng(path, colorType, depth, filter, interlace));
    TPngImage image;
    QCOMPARE(LoadFailure(image, path), QString());
    CompareWithLibpng(image, path);
}

// Each row is one broken file with the message it must give. Width and height are what the image
// reports afterwards: zeros where the failure comes before the header is taken over, and otherwise
// the header's own values, even those that are refused.
void TestPngImage::crafted_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::addColumn<uint>("width");
    QTest::addColumn<uint>("height");

    const QByteArray idat = Chunk("IDAT", Zlib(RawRgb2x2()));
    const QByteArray iend = Chunk("IEND", {});
    const QByteArray head = Signature + Ihdr(2, 2);
    // Width and height only, 8 bytes where an IHDR chunk has 13.
    QByteArray shortIhdr;
    PutU32(shortIhdr, 2);
    PutU32(shortIhdr, 2);
    QByteArray badStream = Zlib(RawRgb2x2());
    // Bytes 0 and 1 are the zlib header, so byte 2 starts the first deflate block. Its lowest bit
    // marks the last block and the next two give the type, which FF sets to 3.
    badStream[2] = char(0xFF); // block type 3 does not exist
    // The zlib header and four bytes of deflate data: nothing in it is wrong, it only stops too
    // early.
    const QByteArray truncatedStream = Zlib(RawRgb2x2()).left(6);
    // One entry more than the 256 that an 8-bit index can reach.
    const QByteArray bigPalette(257 * 3, '\x10');
    QByteArray unfilterable = RawRgb2x2();
    // The first byte of a row is its filter type, and the types end at 4.
    unfilterable[0] = 5;

    QTest::newRow("short signature") << QByteArray("\x89PN", 3) << Message(PngError::InvalidSignature) << 0u << 0u;
    QTest::newRow("wrong signature") << QByteArray(QByteArray("GIF89a\0\0", 8) + Ihdr(2, 2)) << Message(PngError::InvalidSignature) << 0u << 0u;
    QTest::newRow("end after signature") << Signature << Message(PngError::UnexpectedEnd) << 0u << 0u;
    QTest::newRow("end after header") << head << Message(PngError::UnexpectedEnd) << 2u << 2u;
    // Cuts off the four checksum bytes and the last two bytes of data, so the file ends inside the
    // chunk's data.
    QTest::newRow("end inside image data") << QByteArray(head + idat.left(idat.size() - 6)) << Message(PngError::UnexpectedEnd) << 2u << 2u;
    QTest::newRow("no end chunk") << QByteArray(head + idat) << Message(PngError::UnexpectedEnd) << 2u << 2u;
    QTest::newRow("IHDR not first") << QByteArray(Signature + Chunk("tEXt", "a\0b") + Ihdr(2, 2) + idat + iend)
                                    << Message(PngError::IhdrNotFirst) << 0u << 0u;
    // A damaged header checksum leaves 0x0: the sizes must not be taken over from a header that
    // failed its check.
    QTest::newRow("IHDR crc") << QByteArray(Signature + WithBadCrc(Ihdr(2, 2)) + idat + iend) << Message(PngError::CrcError) << 0u << 0u;
    QTest::newRow("IDAT crc") << QByteArray(head + WithBadCrc(idat) + iend) << Message(PngError::CrcError) << 2u << 2u;
    QTest::newRow("IEND crc") << QByteArray(head + idat + WithBadCrc(iend)) << Message(PngError::CrcError) << 2u << 2u;
    QTest::newRow("IHDR short") << QByteArray(Signature + Chunk("IHDR", shortIhdr) + idat + iend)
                                << Message(PngError::IhdrCorrupted) << 0u << 0u;
    QTest::newRow("width 70000") << QByteArray(Signature + Ihdr(70000, 3) + idat + iend) << Message(PngError::SizeExceeded) << 70000u << 3u;
    // One above the largest size allowed, in the height this time; the row before tests the width.
    QTest::newRow("height 65536") << QByteArray(Signature + Ihdr(1, 65536) + idat + iend) << Message(PngError::SizeExceeded) << 1u << 65536u;
    QTest::newRow("width 0") << QByteArray(Signature + Ihdr(0, 2) + idat + iend) << Message(PngError::IhdrCorrupted) << 0u << 2u;
    QTest::newRow("compression 1") << QByteArray(Signature + Ihdr(2, 2, 8, 2, 1) + idat + iend) << Message(PngError::UnknownCompression) << 2u << 2u;
    QTest::newRow("filter method 1") << QByteArray(Signature + Ihdr(2, 2, 8, 2, 0, 1) + idat + iend) << Message(PngError::UnknownCompression) << 2u << 2u;
    QTest::newRow("interlace 2") << QByteArray(Signature + Ihdr(2, 2, 8, 2, 0, 0, 2) + idat + iend) << Message(PngError::UnknownInterlace) << 2u << 2u;
    QTest::newRow("color type 5") << QByteArray(Signature + Ihdr(2, 2, 8, 5) + idat + iend) << Message(PngError::UnknownColorType) << 2u << 2u;
    QTest::newRow("bit depth 0") << QByteArray(Signature + Ihdr(2, 2, 0, 2) + idat + iend) << Message(PngError::InvalidBitDepth) << 2u << 2u;
    QTest::newRow("bit depth 3 grey") << QByteArray(Signature + Ihdr(2, 2, 3, 0) + idat + iend) << Message(PngError::InvalidBitDepth) << 2u << 2u;
    QTest::newRow("bit depth 4 RGB") << QByteArray(Signature + Ihdr(2, 2, 4, 2) + idat + iend) << Message(PngError::InvalidBitDepth) << 2u << 2u;
    QTest::newRow("bit depth 16 palette") << QByteArray(Signature + Ihdr(2, 2, 16, 3) + idat + iend) << Message(PngError::InvalidBitDepth) << 2u << 2u;
    QTest::newRow("palette of 10 bytes") << QByteArray(head + Chunk("PLTE", QByteArray(10, '\x20')) + idat + iend)
                                         << Message(PngError::InvalidPalette) << 2u << 2u;
    QTest::newRow("palette of 257 entries") << QByteArray(head + Chunk("PLTE", bigPalette) + idat + iend)
                                            << Message(PngError::InvalidPalette) << 2u << 2u;
    QTest::newRow("tRNS of 257 bytes") << QByteArray(head + Chunk("tRNS", QByteArray(257, '\x80')) + idat + iend)
                                       << Message(PngError::InvalidPalette) << 2u << 2u;
    QTest::newRow("palette picture without palette") << QByteArray(Signature + Ihdr(2, 2, 8, 3) + idat + iend)
                                                     << Message(PngError::InvalidPalette) << 2u << 2u;
    // A capital first letter makes a chunk critical, so a reader that does not know it must refuse
    // the file.
    QTest::newRow("unknown critical before data") << QByteArray(head + Chunk("ABCD", "x") + idat + iend)
                                                  << Message(PngError::UnknownCriticalChunk) << 2u << 2u;
    // Z is the last of the capitals, and the small letters after it must not matter.
    QTest::newRow("unknown critical, last capital") << QByteArray(head + Chunk("Zabc", "x") + idat + iend)
                                                    << Message(PngError::UnknownCriticalChunk) << 2u << 2u;
    // Here the picture is already complete, and the unknown critical chunk still makes the file
    // fail.
    QTest::newRow("unknown critical after data") << QByteArray(head + idat + Chunk("QUUX", {}) + iend)
                                                 << Message(PngError::UnknownCriticalChunk) << 2u << 2u;
    QTest::newRow("inflate data error") << QByteArray(head + Chunk("IDAT", badStream) + iend)
                                        << QString(Message(PngError::InflateFailed) + "data error (-3)") << 2u << 2u;
    // The stream inflates without error, but a row names filter type 5. The failure is reported in
    // the words of a zlib data error.
    QTest::newRow("unknown filter type") << QByteArray(head + Chunk("IDAT", Zlib(unfilterable)) + iend)
                                         << QString(Message(PngError::InflateFailed) + "data error (-3)") << 2u << 2u;
    QTest::newRow("stream cut before IEND") << QByteArray(head + Chunk("IDAT", truncatedStream) + iend)
                                            << Message(PngError::MissingImageParts) << 2u << 2u;
    // One row is 1 + 2 * 3 = 7 bytes, so the stream is sound and holds the first of two rows.
    QTest::newRow("too few rows") << QByteArray(head + Chunk("IDAT", Zlib(RawRgb2x2().left(7))) + iend)
                                  << Message(PngError::MissingImageParts) << 2u << 2u;
    // This row and the ones after it fix which of two faults is reported. Here the missing rows
    // must be reported, and not the bad checksum of the chunk behind the image data.
    QTest::newRow("missing parts before crc error") << QByteArray(head + Chunk("IDAT", truncatedStream) + WithBadCrc(Chunk("tEXt", "a\0b")) + iend)
                                                    << Message(PngError::MissingImageParts) << 2u << 2u;
    // The first four bytes already hold the bad block header, so the stream's fault comes first
    // and must win over the checksum of the second chunk.
    QTest::newRow("inflate error before a later crc error") << QByteArray(head + Chunk("IDAT", badStream.left(4)) + WithBadCrc(Chunk("IDAT", badStream.mid(4))) + iend)
                                                           << QString(Message(PngError::InflateFailed) + "data error (-3)") << 2u << 2u;
    // The same order of faults with over 70000 bytes in the second chunk, so that a chunk too
    // large for a small buffer gives the same answer.
    QTest::newRow("inflate error before a large chunk's crc error") << QByteArray(head + Chunk("IDAT", badStream.left(4)) + WithBadCrc(Chunk("IDAT", badStream.mid(4) + QByteArray(70000, '\0'))) + iend)
                                                                 << QString(Message(PngError::InflateFailed) + "data error (-3)") << 2u << 2u;
    QTest::newRow("inflate error before the end of the file") << QByteArray(head + Chunk("IDAT", badStream))
                                                              << QString(Message(PngError::InflateFailed) + "data error (-3)") << 2u << 2u;
    // The counterpart: the part before the bad checksum is sound, so now the checksum is what must
    // be reported.
    QTest::newRow("sound data before a crc error") << QByteArray(head + Chunk("IDAT", Zlib(RawRgb2x2()).left(4)) + WithBadCrc(Chunk("IDAT", Zlib(RawRgb2x2()).mid(4))) + iend)
                                                   << Message(PngError::CrcError) << 2u << 2u;
    QTest::newRow("IEND before IDAT") << QByteArray(head + iend + idat) << Message(PngError::NoImageData) << 2u << 2u;
}

void TestPngImage::crafted()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QFETCH(uint, width);
    QFETCH(uint, height);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TPngImage image;
    // A previous picture of another size, so that what is left behind comes from the new file.
    QCOMPARE(LoadFailure(image, WriteFile(dir, "previous.png", Signature + Ihdr(1, 1, 8, 0) + Chunk("IDAT", Zlib(QByteArray(2, '\0'))) + Chunk("IEND", {}))), QString());
    QVERIFY(image.HasPixels());

    // The same image object is loaded again, so the checks below also show that nothing of the 1x1
    // picture is left.
    QCOMPARE(LoadFailure(image, WriteFile(dir, "broken.png", bytes)), message);
    QCOMPARE(image.Width(), width);
    QCOMPARE(image.Height(), height);
    QVERIFY(!image.HasPixels());
    QCOMPARE(image.Format(), TPngImage::PixelFormat::None);
    // A pipe cannot be read again: the same failure, found in one reading.
    QCOMPARE(LoadFromPipe(image, bytes), message);
    QCOMPARE(image.Width(), width);
    QCOMPARE(image.Height(), height);
}

// A file that cannot be opened leaves the image as it was, with size and pixels. That differs from
// a file that opens and then turns out broken, which clears the pixels, as crafted checks.
void TestPngImage::keepsImageWhenOpenFails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TPngImage image;
    // Called without LoadFailure: this file is valid, and an exception here would end the test as
    // a failure.
    image.LoadFromFile(WriteFile(dir, "a.png", ValidRgb2x2()).toStdString());
    const QString missing = dir.filePath("missing.png");
    // The message has no full stop at its end; the one seen in the output of --info is added
    // there.
    QCOMPARE(LoadFailure(image, missing), QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(missing));
    QCOMPARE(image.Width(), 2u);
    QCOMPARE(image.Height(), 2u);
    QVERIFY(image.HasPixels());
    QCOMPARE(PixelAt(image, 0, 0), 0xFFFF0000u);
    QCOMPARE(PixelAt(image, 1, 1), 0xFFFFFFFFu);
}

void TestPngImage::directoryCannotBeOpened()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TPngImage image;
    QCOMPARE(LoadFailure(image, dir.path()), QStringLiteral("Cannot open file \"%1\". Is a directory").arg(dir.path()));
}

void TestPngImage::paletteTransparency_data()
{
    // Two entries; the picture shows entry 0 then entry 1.
    QTest::addColumn<QByteArray>("alphas"); // "none": no tRNS chunk
    // Blending follows from the number of entries with an alpha below 255: exactly one means the
    // picture is drawn opaque, and no such entry or two of them mean that it blends, provided
    // there is a tRNS chunk.
    QTest::addColumn<bool>("blend");
    QTest::addColumn<uint>("first");
    QTest::addColumn<uint>("second");
    QTest::newRow("no tRNS") << QByteArray("none") << false << 0xFF102030u << 0xFF405060u;
    // Fully transparent, yet drawn in its own colour 102030, because it is the only see-through
    // entry.
    QTest::newRow("one transparent entry, drawn as its colour") << QByteArray("\x00", 1) << false << 0xFF102030u << 0xFF405060u;
    QTest::newRow("one half transparent entry") << QByteArray("\xff\x80", 2) << false << 0xFF102030u << 0xFF405060u;
    // A chunk of length zero is still a tRNS chunk, so the picture blends, with every entry
    // opaque.
    QTest::newRow("empty tRNS") << QByteArray("") << true << 0xFF102030u << 0xFF405060u;
    QTest::newRow("tRNS all opaque") << QByteArray("\xff\xff", 2) << true << 0xFF102030u << 0xFF405060u;
    // The first entry has alpha 0 and becomes 0 in all four bytes. The second works out as
    // 0x80202830: red, for example, is (64 * 128 + 127) / 255 = 32.
    QTest::newRow("two see-through entries") << QByteArray("\x00\x80", 2) << true << 0u << Expected(0x40, 0x50, 0x60, 0x80, true);
}

void TestPngImage::paletteTransparency()
{
    QFETCH(QByteArray, alphas);
    QFETCH(bool, blend);
    QFETCH(uint, first);
    QFETCH(uint, second);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The word "none" leaves the chunk out, while an empty value writes one without data; the two
    // must give different formats.
    const QByteArray trns = alphas == "none" ? QByteArray() : Chunk("tRNS", alphas);
    // The image data is one row: filter byte 0, then index 0 and index 1.
    const QByteArray bytes = Signature + Ihdr(2, 1, 8, 3) + Chunk("PLTE", QByteArray("\x10\x20\x30\x40\x50\x60", 6)) + trns
                           + Chunk("IDAT", Zlib(QByteArray("\x00\x00\x01", 3))) + Chunk("IEND", {});
    TPngImage image;
    QCOMPARE(LoadFailure(image, WriteFile(dir, "p.png", bytes)), QString());
    QCOMPARE(image.Format(), blend ? TPngImage::PixelFormat::Argb32Premultiplied : TPngImage::PixelFormat::Rgb32);
    QCOMPARE(PixelAt(image, 0, 0), first);
    QCOMPARE(PixelAt(image, 1, 0), second);
}

void TestPngImage::indexBeyondPaletteIsBlack()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Two entries, the second half transparent, and a third that the tRNS chunk names too:
    // the picture blends, and index 7 lies beyond the palette.
    const QByteArray palette("\x10\x20\x30\x40\x50\x60", 6);
    // A filter byte and the indices 0, 1 and 7, of which the palette has only the first two.
    const QByteArray raw("\0\x00\x01\x07", 4);
    const QByteArray bytes = Signature + Ihdr(3, 1, 8, 3) + Chunk("PLTE", palette) + Chunk("tRNS", QByteArray("\x80\x00\x00", 3))
                           + Chunk("IDAT", Zlib(raw)) + Chunk("IEND", {});
    TPngImage image;
    QCOMPARE(LoadFailure(image, WriteFile(dir, "p.png", bytes)), QString());
    QCOMPARE(image.Format(), TPngImage::PixelFormat::Argb32Premultiplied);
    // Comes to 0x80081018: 0x10 at alpha 0x80 is (16 * 128 + 127) / 255 = 8, and the other two
    // follow in the same way.
    QCOMPARE(PixelAt(image, 0, 0), Expected(0x10, 0x20, 0x30, 0x80, true));
    QCOMPARE(PixelAt(image, 1, 0), 0u);
    // Black and opaque: neither a neighbouring entry's colour nor a transparent pixel, although
    // the picture blends.
    QCOMPARE(PixelAt(image, 2, 0), 0xFF000000u);
}

void TestPngImage::dataBeyondPictureAccepted()
{
    // A stream that holds a third row: the picture is complete, the rest is ignored.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The third row is seven bytes as well, filter type 1 and six samples, so it would be a proper
    // row if the header had asked for it.
    const QByteArray raw = RawRgb2x2() + QByteArray(7, '\x01');
    // Cut after five bytes, so the surplus is met while reading a second IDAT chunk.
    const QByteArray bytes = Signature + Ihdr(2, 2) + Chunk("IDAT", Zlib(raw).left(5)) + Chunk("IDAT", Zlib(raw).mid(5)) + Chunk("IEND", {});
    TPngImage image;
    QCOMPARE(LoadFailure(image, WriteFile(dir, "extra.png", bytes)), QString());
    QCOMPARE(PixelAt(image, 1, 0), 0xFF00FF00u);
    QCOMPARE(PixelAt(image, 0, 1), 0xFF0000FFu);
}

void TestPngImage::damagedChecksumRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray stream = Zlib(RawRgb2x2());
    // A zlib stream ends in a checksum of the inflated bytes, and one bit of it is changed. Chunk
    // then works out its own checksum over the changed data, so only the zlib one is wrong and the
    // rows themselves are sound.
    stream[stream.size() - 1] = char(stream[stream.size() - 1] ^ 1);
    TPngImage image;
    QCOMPARE(LoadFailure(image, WriteFile(dir, "adler.png", Signature + Ihdr(2, 2) + Chunk("IDAT", stream) + Chunk("IEND", {}))),
             QString(Message(PngError::InflateFailed) + "data error (-3)"));
}

void TestPngImage::longFileAfterEndChunk()
{
    // 64 GB of hole after IEND: the reader stops at IEND and sizes nothing by the file's length.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = WriteFile(dir, "long.png", ValidRgb2x2());
    QFile file(path);
    // resize adds a hole that takes up no disk space where the file system has sparse files; where
    // it refuses such a length the test is skipped.
    if (!file.resize(qint64(64) << 30))
        QSKIP("the file system cannot hold a sparse file this long");
    TPngImage image;
    QCOMPARE(LoadFailure(image, path), QString());
    QCOMPARE(PixelAt(image, 1, 1), 0xFFFFFFFFu);
}

// A stream that declares a 512-byte window and then matches 600 bytes back: zlib takes it
// where the match stays within the output of one call, the fast inflaters need not. Whatever
// the fast path refuses, zlib reads again from the file and decides: the picture decodes.
void TestPngImage::zlibDecidesWhatTheFastPathRefuses()
{
    // 801 bytes in all: the filter byte and 400 samples of two bytes.
    QByteArray raw(1 + 400 * 2, '\0'); // one row of 16-bit grey, no filter
    std::uint32_t noise = 99;
    for (int i = 1; i < 600; ++i) {
        noise = noise * 1103515245u + 12345u;
        raw[i] = char(noise >> 16);
    }
    // From byte 600 on the row repeats itself 600 bytes back, farther than the 512 bytes the
    // header is about to declare.
    for (int i = 600; i < raw.size(); ++i)
        raw[i] = raw[i - 600];
    QByteArray stream = Zlib(raw);
    // The low four bits, 8, stand for deflate, and the high four give the window as 2 to the power
    // of 1 + 8.
    stream[0] = char(0x18); // a 512-byte window
    stream[1] = 0;
    // The two header bytes, read as one number, must be a multiple of 31. 0x1800 is 6144 and
    // leaves 6, so the loop counts up to 25 and the second byte becomes 0x19.
    while ((0x18 * 256 + std::uint8_t(stream[1])) % 31 != 0)
        ++stream[1];
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TPngImage image;
    const QString path = WriteFile(dir, "far.png", Signature + Ihdr(400, 1, 16, 0) + Chunk("IDAT", stream) + Chunk("IEND", {}));
    QCOMPARE(LoadFailure(image, path), QString());
    // The first and last pixel, and the two at the seam: pixel 299 starts at byte 599, still
    // noise, and pixel 300 at byte 601, inside the repeated part.
    for (std::uint32_t x : {0u, 299u, 300u, 399u}) {
        // Of a 16-bit sample the window shows the high byte, which is stored first, at 1 + 2 * x.
        const std::uint32_t grey = std::uint8_t(raw[int(1 + 2 * x)]);
        QCOMPARE(PixelAt(image, x, 0), 0xFF000000u | grey << 16 | grey << 8 | grey);
    }
}

void TestPngImage::readsFromPipe()
{
    // A pipe has no size to plan by: the image data buffer starts empty and grows, here over
    // an empty IDAT and then one chunk per byte.
    const QByteArray stream = Zlib(RawRgb2x2());
    QByteArray bytes = Signature + Ihdr(2, 2) + Chunk("IDAT", {});
    for (char c : stream)
        bytes += Chunk("IDAT", QByteArray(1, c));
    bytes += Chunk("IEND", {});
    int ends[2];
    QCOMPARE(pipe(ends), 0);
    // Written in one go before anything reads, which works because these few hundred bytes fit
    // into the pipe's own buffer.
    QCOMPARE(write(ends[1], bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    // The reader gets the end of the file only when no writing end is open, so this must come
    // before the load.
    close(ends[1]);
    TPngImage image;
    // The path opens the reading end of the pipe, which lets a reader that takes only file names
    // read from it.
    const QString failure = LoadFailure(image, QStringLiteral("/proc/self/fd/%1").arg(ends[0]));
    close(ends[0]);
    QCOMPARE(failure, QString());
    QCOMPARE(PixelAt(image, 0, 0), 0xFFFF0000u);
    QCOMPARE(PixelAt(image, 1, 1), 0xFFFFFFFFu);
}

// A writer that pauses, as a program piping a file does: the reader waits for the rest
// instead of taking the empty pipe for the end of the file.
void TestPngImage::readsFromPipeAsItFills()
{
    const QByteArray bytes = Signature + Ihdr(2, 2) + Chunk("IDAT", Zlib(RawRgb2x2())) + Chunk("IEND", {});
    int ends[2];
    QCOMPARE(pipe(ends), 0);
    // Seven bytes every 20 ms: the signature, the chunk headers and the data all arrive in parts,
    // and the pipe is empty between them.
    std::thread writer([&] {
        for (qsizetype at = 0; at < bytes.size(); at += 7) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const qsizetype n = std::min<qsizetype>(7, bytes.size() - at);
            if (write(ends[1], bytes.constData() + at, size_t(n)) != ssize_t(n))
                break;
        }
        // Closed in the writer's thread once all is written, since that is what tells the reader
        // that no more will come.
        close(ends[1]);
    });
    TPngImage image;
    const QString failure = LoadFailure(image, QStringLiteral("/proc/self/fd/%1").arg(ends[0]));
    // The thread uses bytes and ends by reference, so it has to finish before they go, and before
    // the reading end is closed under it.
    writer.join();
    close(ends[0]);
    QCOMPARE(failure, QString());
    QCOMPARE(PixelAt(image, 1, 1), 0xFFFFFFFFu);
}

// A named pipe that no program writes to ends at once, as an empty file: nothing waits for a
// writer.
void TestPngImage::fifoWithoutWriterEndsAtOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("fifo");
    QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QElapsedTimer timer;
    timer.start();
    TPngImage image, empty;
    // The expected message is taken from an empty file, so the test asks for the same behaviour
    // and does not fix the wording.
    QCOMPARE(LoadFailure(image, path), LoadFailure(empty, WriteFile(dir, "empty.png", {})));
    // The limit is wide, to allow for a slow machine; it tells an immediate answer from a wait.
    QVERIFY(timer.elapsed() < 5000);
}

void TestPngImage::hugeHeaderRefusedWithoutAllocating()
{
    // 16-bit RGBA, interlaced, at the largest size: about 51 GB of buffers. The file ends after
    // its header, so only a refusal made from the header alone gives "Out of memory".
    const double physical = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE));
    // Twelve bytes a pixel: eight for a 16-bit RGBA sample set and four for the shown pixel. If
    // half of the physical memory could hold that, a refusal is not certain and the test says
    // nothing.
    if (physical / 2 >= 65535.0 * 65535.0 * 12)
        QSKIP("this machine could hold the largest picture");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const long before = PeakRssKilobytes();
    TPngImage image;
    QCOMPARE(LoadFailure(image, WriteFile(dir, "huge.png", Signature + Ihdr(65535, 65535, 16, 6, 0, 0, 1))),
             Message(PngError::OutOfMemory));
    // The header was taken over before the refusal, so the size can still be shown.
    QCOMPARE(image.Width(), 65535u);
    QCOMPARE(image.Height(), 65535u);
    // Less than 16 MiB more at the peak, so the large buffers were never filled, not even for a
    // moment.
    QVERIFY(PeakRssKilobytes() - before < 16 * 1024);
}

void TestPngImage::sizesThatWouldWrap_data()
{
    QTest::addColumn<uint>("width");
    QTest::addColumn<uint>("height");
    QTest::addColumn<bool>("fitsIn32Bits");
    // 32768 * 32769 * 4 is 4 GiB and 131072 bytes. In 32 bits only the 131072 would remain, a
    // small buffer for a huge picture.
    QTest::newRow("32768x32769 wraps to 131072 bytes") << 32768u << 32769u << false;
    QTest::newRow("65535x65535") << 65535u << 65535u << false;
    QTest::newRow("32768x32767 is 4 GiB less 128 KiB") << 32768u << 32767u << true;
    // Comes to 65535 * 65536 bytes, which is 65536 short of 4 GiB and so still fits.
    QTest::newRow("65535x16384") << 65535u << 16384u << true;
    QTest::newRow("1x1") << 1u << 1u << true;
}

void TestPngImage::sizesThatWouldWrap()
{
    // The reader's own size function, at the width of a 32-bit size_t and of a 64-bit one.
    QFETCH(uint, width);
    QFETCH(uint, height);
    QFETCH(bool, fitsIn32Bits);
    // Worked out in 64 bits, where the largest of these sizes does not overflow, so it serves as
    // the true value for both widths.
    const std::uint64_t bytes = std::uint64_t(width) * height * 4;
    QCOMPARE(PictureBytes<std::uint64_t>(width, height), bytes);
    try {
        // For a size that does not fit, the call throws before anything is compared, and the test
        // goes on in the handler. The line below is reached only when nothing was thrown.
        QCOMPARE(std::uint64_t(PictureBytes<std::uint32_t>(width, height)), bytes);
        QVERIFY(fitsIn32Bits);
    } catch (const PngFailure& failure) {
        QVERIFY(!fitsIn32Bits);
        QCOMPARE(failure.Code(), PngError::OutOfMemory);
        QCOMPARE(QString::fromUtf8(failure.what()), Message(PngError::OutOfMemory));
    }
    // The sum is exactly 2 to the power of 32, the first value that would wrap to 0. One less, in
    // the next line, is the largest that must still pass.
    QVERIFY_THROWS_EXCEPTION(PngFailure, CheckedSum<std::uint32_t>(0xFFFFFFF0u, 0x10u));
    QCOMPARE(CheckedSum<std::uint32_t>(0xFFFFFFF0u, 0xFu), 0xFFFFFFFFu);
}

void TestPngImage::everySplitOfTheImageData_data()
{
    QTest::addColumn<int>("colorType");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("interlace");
    QTest::newRow("RGB 8 Paeth") << int(PNG_COLOR_TYPE_RGB) << 8 << 0;
    QTest::newRow("RGBA 16 interlaced") << int(PNG_COLOR_TYPE_RGBA) << 16 << 1;
    QTest::newRow("grey 2 interlaced") << int(PNG_COLOR_TYPE_GRAY) << 2 << 1;
}

void TestPngImage::everySplitOfTheImageData()
{
    // The stream in two IDAT chunks, cut at every byte position, inflates and decodes to the
    // same pixels as in one chunk: a row, a deflate code or the zlib header across two chunks.
    QFETCH(int, colorType);
    QFETCH(int, depth);
    QFETCH(int, interlace);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("whole.png");
    // The 37x23 picture keeps the stream short, which matters because the whole file is written
    // and read once for each byte of it.
    QVERIFY(WriteWithLibpng(path, colorType, depth, PNG_ALL_FILTERS, interlace));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const ImageDataParts parts = SplitImageData(file.readAll());
    TPngImage image;
    QCOMPARE(LoadFailure(image, WriteFile(dir, "one.png", InChunks(parts, {int(parts.Stream.size())}))), QString());
    // The picture in one chunk is checked against libpng once; after that it is enough to compare
    // bytes with it, which is much quicker.
    CompareWithLibpng(image, path);
    const QByteArray expected = PixelBytes(image);
    // Both ends are included, so an empty IDAT chunk is also tried in front of the data and behind
    // it.
    for (int cut = 0; cut <= parts.Stream.size(); ++cut) {
        const QByteArray bytes = parts.Head + Chunk("IDAT", parts.Stream.left(cut)) + Chunk("IDAT", parts.Stream.mid(cut)) + parts.Tail;
        const QString failure = LoadFailure(image, WriteFile(dir, "split.png", bytes));
        // Compared by hand, so that the message can name the place of the cut.
        if (!failure.isEmpty() || PixelBytes(image) != expected)
            QFAIL(qPrintable(QStringLiteral("cut at %1 of %2: %3").arg(cut).arg(parts.Stream.size()).arg(failure)));
    }
}

void TestPngImage::smallChunksOverManyWindows_data()
{
    QTest::addColumn<int>("colorType");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("interlace");
    QTest::addColumn<std::vector<int>>("sizes");
    QTest::addColumn<uint>("width");
    QTest::addColumn<uint>("height");
    // 700x500 noise: over a megabyte of rows, several times the reader's window of rows.
    QTest::newRow("RGBA 8, 1-byte chunks") << int(PNG_COLOR_TYPE_RGBA) << 8 << 0 << std::vector<int>{1} << 700u << 500u;
    QTest::newRow("RGB 8, 7-byte chunks") << int(PNG_COLOR_TYPE_RGB) << 8 << 0 << std::vector<int>{7} << 700u << 500u;
    // Two empty chunks come first, so the reader must go on looking for the zlib header beyond
    // them.
    QTest::newRow("RGB 16 interlaced, empty then 4093") << int(PNG_COLOR_TYPE_RGB) << 16 << 1 << std::vector<int>{0, 0, 4093} << 700u << 500u;
    QTest::newRow("grey+alpha 8 interlaced, 65521") << int(PNG_COLOR_TYPE_GRAY_ALPHA) << 8 << 1 << std::vector<int>{65521} << 700u << 500u;
    // The first chunk holds just the two bytes of the zlib header, and the deflate data starts in
    // the next.
    QTest::newRow("RGBA 16, 2 then 300000") << int(PNG_COLOR_TYPE_RGBA) << 16 << 0 << std::vector<int>{2, 300000} << 700u << 500u;
    QTest::newRow("RGB 8, 8192-byte chunks") << int(PNG_COLOR_TYPE_RGB) << 8 << 0 << std::vector<int>{8192} << 700u << 500u;
    QTest::newRow("RGBA 8, 8192-byte chunks then 70000") << int(PNG_COLOR_TYPE_RGBA) << 8 << 0 << std::vector<int>{8192, 8192, 8192, 70000} << 700u << 500u;
    // Several megabytes of rows, unfiltered on a second thread while the stream is inflated.
    QTest::newRow("large RGB 8, 8192") << int(PNG_COLOR_TYPE_RGB) << 8 << 0 << std::vector<int>{8192} << 1501u << 1000u;
    QTest::newRow("large RGBA 8, 999") << int(PNG_COLOR_TYPE_RGBA) << 8 << 0 << std::vector<int>{999} << 1100u << 1001u;
    QTest::newRow("large RGB 16, 300000") << int(PNG_COLOR_TYPE_RGB) << 16 << 0 << std::vector<int>{300000} << 900u << 777u;
    QTest::newRow("large RGBA 16 interlaced, 65536") << int(PNG_COLOR_TYPE_RGBA) << 16 << 1 << std::vector<int>{65536} << 701u << 733u;
    QTest::newRow("large grey 8 interlaced, 8192") << int(PNG_COLOR_TYPE_GRAY) << 8 << 1 << std::vector<int>{8192} << 2400u << 1803u;
    // One row is 65535 * 4 bytes and its filter byte, over 262000 bytes, at the largest width
    // allowed; 17 such rows make about 4.5 MB.
    QTest::newRow("large, rows wider than the window") << int(PNG_COLOR_TYPE_RGBA) << 8 << 0 << std::vector<int>{65536} << 65535u << 17u;
}

void TestPngImage::smallChunksOverManyWindows()
{
    QFETCH(int, colorType);
    QFETCH(int, depth);
    QFETCH(int, interlace);
    QFETCH(std::vector<int>, sizes);
    QFETCH(uint, width);
    QFETCH(uint, height);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("whole.png");
    QVERIFY(WriteWithLibpng(path, colorType, depth, PNG_ALL_FILTERS, interlace, width, height));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    TPngImage image;
    // The pixels stay the same when the stream is cut anew, so the uncut file can serve as the
    // reference below.
    QCOMPARE(LoadFailure(image, WriteFile(dir, "chunks.png", InChunks(SplitImageData(file.readAll()), sizes))), QString());
    CompareWithLibpng(image, path);
}

void TestPngImage::takenPixelsOutliveTheImage()
{
    // The window keeps showing a picture after a later file failed to load: its buffer must
    // stay valid after the image has been cleared.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TPngImage image;
    QCOMPARE(LoadFailure(image, WriteFile(dir, "a.png", ValidRgb2x2())), QString());
    const std::uint8_t* pixels = image.Pixels();
    // The buffer is handed over, not copied: the pointer is the one the image had, and the image
    // itself keeps only its size.
    const std::shared_ptr<const std::uint8_t[]> shown = image.TakePixels();
    QCOMPARE(shown.get(), pixels);
    QVERIFY(!image.HasPixels());
    QCOMPARE(image.Width(), 2u);
    // A load that fails clears the image, which is the moment when a shared buffer could be lost
    // or overwritten.
    QCOMPARE(LoadFailure(image, WriteFile(dir, "b.png", Signature + Ihdr(2, 2))), Message(PngError::UnexpectedEnd));
    QVERIFY(!image.HasPixels());
    std::uint32_t pixel;
    // Row 1 starts at byte 8, two pixels of four bytes, and pixel 1 is four bytes further.
    std::memcpy(&pixel, shown.get() + 12, 4); // (1, 1)
    QCOMPARE(pixel, 0xFFFFFFFFu);
}


// Pictures of several megabytes have their rows unfiltered on a second thread while the rest of
// the stream is inflated; their failures are those of small pictures.
void TestPngImage::largePictureFailures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    // 1500x1000 RGB rows of every filter type: 4.5 MB inflated.
    constexpr int Width = 1500, Height = 1000, Row = 1 + 3 * Width;
    QByteArray raw(Row * Height, '\0');
    std::uint32_t noise = 1;
    for (int i = 0; i < raw.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        // The first byte of each row is its filter type and runs through 0 to 4 again and again;
        // the rest is noise, which hardly compresses and so keeps the stream large.
        raw[i] = i % Row == 0 ? char(i / Row % 5) : char(noise >> 24);
    }
    const QByteArray head = Signature + Ihdr(Width, Height);
    const QByteArray iend = Chunk("IEND", {});
    // Cuts a stream into chunks of one size and can spoil the checksum of one of them, counted
    // from 0. The default -1 matches no chunk.
    const auto inChunks = [&](const QByteArray& stream, int size, int badCrcAt = -1) {
        QByteArray out = head;
        for (int at = 0, i = 0; at < stream.size(); at += size, ++i)
            out += i == badCrcAt ? WithBadCrc(Chunk("IDAT", stream.mid(at, size))) : Chunk("IDAT", stream.mid(at, size));
        return out + iend;
    };
    const QByteArray stream = Zlib(raw);
    // Rounded up, so that a last chunk that is not full is counted as well.
    const int chunks = int((stream.size() + 65535) / 65536);
    const QString dataError = Message(PngError::InflateFailed) + "data error (-3)";

    QByteArray lastRowUnfilterable = raw;
    // The fault lies in the very last row, so it is found when all the other rows are done,
    // perhaps after the stream has ended.
    lastRowUnfilterable[Row * (Height - 1)] = 5;
    QByteArray firstRowUnfilterable = raw;
    // Now the fault is in the first row, while nearly the whole stream is still to be inflated.
    firstRowUnfilterable[0] = 7;
    QByteArray badChecksum = stream;
    badChecksum[badChecksum.size() - 1] = char(badChecksum[badChecksum.size() - 1] ^ 1);
    // A block of the type that does not exist, two thirds into the stream.
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    QByteArray badBlock(int(deflateBound(&z, uLong(raw.size())) + 64), '\0');
    z.next_in = reinterpret_cast<Bytef*>(raw.data());
    // Only two thirds of the rows go in, 3000666 of 4501000 bytes, so the fault comes after
    // megabytes of sound data.
    z.avail_in = uInt(raw.size() / 3 * 2);
    z.next_out = reinterpret_cast<Bytef*>(badBlock.data());
    z.avail_out = uInt(badBlock.size());
    deflate(&z, Z_FULL_FLUSH); // byte-aligned: the next byte starts a block
    badBlock.resize(int(z.total_out));
    deflateEnd(&z);
    badBlock += QByteArray(16, '\x06'); // not the last block, type 3

    QTest::newRow("sound") << inChunks(stream, 65536) << QString();
    QTest::newRow("unfilterable last row") << inChunks(Zlib(lastRowUnfilterable), 65536) << dataError;
    QTest::newRow("unfilterable first row") << inChunks(Zlib(firstRowUnfilterable), 65536) << dataError;
    QTest::newRow("damaged checksum") << inChunks(badChecksum, 8192) << dataError;
    QTest::newRow("damaged block") << inChunks(badBlock, 65536) << dataError;
    // The chunks and the end of the file are in order and only the stream stops half way, so the
    // message is about missing parts and not about an unexpected end.
    QTest::newRow("stream cut short") << inChunks(stream.left(stream.size() / 2), 65536) << Message(PngError::MissingImageParts);
    QTest::newRow("too few rows") << inChunks(Zlib(raw.left(raw.size() - Row)), 65536) << Message(PngError::MissingImageParts);
    // The last chunk but one: nearly all rows have been inflated by then, and the failure must
    // still discard them.
    QTest::newRow("late crc error") << inChunks(stream, 65536, chunks - 2) << Message(PngError::CrcError);
    // This time the file itself is cut, inside the image data, which must give the other message.
    QTest::newRow("file cut short") << inChunks(stream, 65536).left(stream.size() / 3 * 2) << Message(PngError::UnexpectedEnd);
}

void TestPngImage::largePictureFailures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TPngImage image;
    QCOMPARE(LoadFailure(image, WriteFile(dir, "large.png", bytes)), message);
    // Pixels are there exactly when no failure is expected, so a picture finished only in part is
    // never left behind.
    QCOMPARE(image.HasPixels(), message.isEmpty());
    // The header is sound in all rows, so the size stays after a failure too.
    QCOMPARE(image.Width(), 1500u);
    QCOMPARE(image.Height(), 1000u);
}

QTEST_APPLESS_MAIN(TestPngImage)
#include "tst_PngImage.moc"
