// The row filters' vector paths against the byte-wise ones, which x86 never runs otherwise.
#include "PngRows.h"

#include <QtTest>

#include <cstdint>
#include <vector>

class TestPngRows : public QObject {
    Q_OBJECT

private slots:
    void vectorMatchesScalar_data();
    void vectorMatchesScalar();
    void unknownFilterRefused();
    void paethWorkedByHand();
};

void TestPngRows::vectorMatchesScalar_data()
{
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
    std::uint32_t noise = 0x9E3779B9u * std::uint32_t(pixelBytes * 31 + filter * 7 + pixels);
    for (std::size_t i = 0; i < rowBytes; ++i) {
        noise = noise * 1103515245u + 12345u;
        const std::uint8_t r = std::uint8_t(noise >> 16);
        row[i] = (noise >> 28) == 0 ? 0xFF : r;
        prev[i] = (noise >> 28) == 1 ? 0x00 : std::uint8_t(noise >> 8);
    }
    // One byte of slack on each side catches a vector store past the row.
    std::vector<std::uint8_t> vector(rowBytes + 2, 0xA5), scalar(rowBytes + 2, 0xA5);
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
    for (unsigned pixelBytes : {1u, 3u, 6u})
        QVERIFY(!UnfilterRow(5, row, prev, out, 6, pixelBytes));
}

void TestPngRows::paethWorkedByHand()
{
    // Second byte: left 16, up 20, up-left 15; the estimate 21 is nearest to up.
    const std::uint8_t row[2] = {1, 2}, prev[2] = {15, 20};
    std::uint8_t out[2];
    QVERIFY(UnfilterRowScalar(4, row, prev, out, 2, 1));
    QCOMPARE(int(out[0]), 1 + 15);
    QCOMPARE(int(out[1]), 2 + 20);
}

QTEST_APPLESS_MAIN(TestPngRows)
#include "tst_pngrows.moc"
