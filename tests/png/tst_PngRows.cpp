// The row filters' and conversions' vector paths against the byte-wise ones, which x86 never
// runs otherwise.
#include "PngRows.h"

#include <QtTest>

#include <cstdint>
#include <vector>

// Runs the row routines on made-up noise and requires every vector result to equal the scalar one,
// byte for byte or pixel for pixel. The data methods span pixel sizes, filters, colour types and
// widths; the test methods build one row per case from a seed computed from that case, so a
// failure repeats exactly. Since agreement alone would miss a mistake common to both paths, a
// Paeth result worked out by hand and an alpha check pin the scalar side.
class TestPngRows : public QObject {
    Q_OBJECT

private slots:
    void vectorMatchesScalar_data();
    void vectorMatchesScalar();
    void unknownFilterRefused();
    void paethWorkedByHand();
    void conversionsMatchScalar_data();
    void conversionsMatchScalar();
};

void TestPngRows::vectorMatchesScalar_data()
{
    // The pixel sizes are those that one to four channels of 8 or 16 bits can give, such as 6 for
    // 16-bit RGB.
    QTest::addColumn<int>("pixelBytes");
    QTest::addColumn<int>("filter");
    QTest::addColumn<int>("pixels");
    const char* const names[] = {"none", "Sub", "Up", "Average", "Paeth"};
    for (int pixelBytes : {1, 2, 3, 4, 6, 8})
        for (int filter = 0; filter <= 4; ++filter)
            for (int pixels : {1, 2, 3, 5, 16, 17, 1001})
                QTest::addRow("%d-byte pixels, %s, %d wide", pixelBytes, names[filter], pixels)
                    << pixelBytes << filter << pixels;
}

void TestPngRows::vectorMatchesScalar()
{
    QFETCH(int, pixelBytes);
    QFETCH(int, filter);
    QFETCH(int, pixels);
    const std::size_t rowBytes = std::size_t(pixels) * pixelBytes;
    // Noise with runs of extremes, so that every Paeth predictor wins somewhere and sums wrap.
    std::vector<std::uint8_t> row(rowBytes), prev(rowBytes);
    // The seed mixes in all three parameters, so cases get different noise; unsigned arithmetic
    // wraps without harm.
    std::uint32_t noise = 0x9E3779B9u * std::uint32_t(pixelBytes * 31 + filter * 7 + pixels);
    for (std::size_t i = 0; i < rowBytes; ++i) {
        noise = noise * 1103515245u + 12345u;
        const std::uint8_t r = std::uint8_t(noise >> 16);
        // The top four bits choose the extremes: about one byte in sixteen of the row becomes
        // 0xFF, and a different sixteenth of the previous row becomes 0.
        row[i] = (noise >> 28) == 0 ? 0xFF : r;
        prev[i] = (noise >> 28) == 1 ? 0x00 : std::uint8_t(noise >> 8);
    }
    // One byte of slack on each side catches a vector store past the row.
    std::vector<std::uint8_t> vector(rowBytes + 2, 0xA5), scalar(rowBytes + 2, 0xA5);
    // Output starts one byte in, leaving the 0xA5 at both ends untouched. The loop below compares
    // those too, so a reported byte -1 or rowBytes means a write outside the row.
    QVERIFY(UnfilterRow(std::uint8_t(filter), row.data(), prev.data(), vector.data() + 1, rowBytes, unsigned(pixelBytes)));
    QVERIFY(UnfilterRowScalar(std::uint8_t(filter), row.data(), prev.data(), scalar.data() + 1, rowBytes, unsigned(pixelBytes)));
    for (std::size_t i = 0; i < vector.size(); ++i)
        if (vector[i] != scalar[i])
            QFAIL(qPrintable(QStringLiteral("byte %1: vector %2, scalar %3").arg(int(i) - 1).arg(vector[i]).arg(scalar[i])));
}

void TestPngRows::unknownFilterRefused()
{
    const std::uint8_t row[6] = {}, prev[6] = {};
    std::uint8_t out[6];
    // Filter types end at 4. Several pixel sizes are tried because the refusal must hold for each,
    // and only the return value counts.
    for (unsigned pixelBytes : {1u, 3u, 6u})
        QVERIFY(!UnfilterRow(5, row, prev, out, 6, pixelBytes));
}

void TestPngRows::paethWorkedByHand()
{
    // Second byte: left 16, up 20, up-left 15; the estimate 21 is nearest to up.
    const std::uint8_t row[2] = {1, 2}, prev[2] = {15, 20};
    std::uint8_t out[2];
    QVERIFY(UnfilterRowScalar(4, row, prev, out, 2, 1));
    // The first byte has no left neighbour, so left and up-left count as 0: the estimate is 0 + 15
    // - 0 = 15, which is up itself.
    QCOMPARE(int(out[0]), 1 + 15);
    // Distances from 21 are 5 to left, 1 to up and 6 to up-left, so up is added: 2 + 20 = 22.
    QCOMPARE(int(out[1]), 2 + 20);
}

void TestPngRows::conversionsMatchScalar_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("colorType");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("width");
    // Indexed by the value of RowCode, so the names must stay in the enum's order.
    const char* const codes[] = {"scalar", "SSE2", "SSSE3", "AVX2"};
    // Scalar is the yardstick and gets no rows; codes above the one RowCodeOf() returns are left
    // out.
    for (int code = int(RowCode::Sse2); code <= int(RowCodeOf()); ++code)
        for (int colorType : {0, 2, 3, 4, 6})
            for (int depth : {8, 16}) {
                // PNG allows palette indices of at most 8 bits.
                if (colorType == 3 && depth == 16)
                    continue;
                // Widths just below, at and above 4, 16 and 256 exercise both full vector blocks
                // and the leftover pixels.
                for (int width : {1, 3, 4, 5, 6, 7, 16, 17, 255, 256, 257, 1001})
                    QTest::addRow("%s, colour type %d, %d bits, %d wide", codes[code], colorType, depth, width)
                        << code << colorType << depth << width;
            }
}

void TestPngRows::conversionsMatchScalar()
{
    QFETCH(int, code);
    QFETCH(int, colorType);
    QFETCH(int, depth);
    QFETCH(int, width);
    // Indexed by PNG colour type; 1 and 5 do not exist and hold 0.
    static const unsigned Channels[7] = {1, 0, 3, 1, 2, 0, 4};
    PixelLayout layout;
    layout.ColorType = std::uint8_t(colorType);
    layout.BitDepth = std::uint8_t(depth);
    layout.Blend = colorType == 4 || colorType == 6;
    std::uint32_t noise = 0x2545F491u * std::uint32_t(colorType * 64 + depth + width);
    // Drops the low eight bits, which repeat with a short period in this kind of generator.
    const auto next = [&noise] {
        noise = noise * 1103515245u + 12345u;
        return noise >> 8;
    };
    // Table colours are made opaque, as the last check expects alpha 0xFF wherever Blend is off.
    for (std::uint32_t& entry : layout.Table)
        entry = next() | 0xFF000000u;
    // Samples of noise; alpha opaque in runs (whole vector blocks and blocks mixed with
    // see-through pixels), else anything from 0 to 255.
    const unsigned channels = Channels[colorType];
    const unsigned sampleBytes = depth / 8;
    std::vector<std::uint8_t> row(std::size_t(width) * channels * sampleBytes);
    for (int x = 0; x < width; ++x) {
        // Pixels 0 to 4 get noisy alpha, 5 to 14 are opaque, 15 to 19 noisy again, and so on.
        const bool opaque = (x / 5) % 3 != 0;
        for (unsigned c = 0; c < channels; ++c)
            for (unsigned b = 0; b < sampleBytes; ++b) {
                const bool alpha = layout.Blend && c == channels - 1;
                row[(std::size_t(x) * channels + c) * sampleBytes + b] = alpha && opaque ? 0xFF : std::uint8_t(next());
            }
    }
    // One pixel of slack on each side catches a vector store past the row.
    std::vector<std::uint32_t> vector(std::size_t(width) + 2, 0xA5A5A5A5u), scalar(std::size_t(width) + 2, 0xA5A5A5A5u);
    ConvertRowWith(RowCode(code), layout, row.data(), vector.data() + 1, std::uint32_t(width));
    ConvertRowWith(RowCode::Scalar, layout, row.data(), scalar.data() + 1, std::uint32_t(width));
    for (std::size_t i = 0; i < vector.size(); ++i)
        if (vector[i] != scalar[i])
            QFAIL(qPrintable(QStringLiteral("pixel %1: vector %2, scalar %3").arg(int(i) - 1).arg(vector[i], 8, 16, QLatin1Char('0')).arg(scalar[i], 8, 16, QLatin1Char('0'))));
    // Index 1 is the first pixel, after the slack. With 16-bit samples the alpha's first byte is
    // its high one, so for RGBA this reads row[6]; pixel 0 lies in a noisy run, so the value is
    // rarely 0xFF.
    QCOMPARE(scalar[1] >> 24, layout.Blend ? std::uint32_t(row[(channels - 1) * sampleBytes]) : 0xFFu);
}

QTEST_APPLESS_MAIN(TestPngRows)
#include "tst_PngRows.moc"
