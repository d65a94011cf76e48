// The wrapper document: Base64 layout, template filling, line splitting, and the file writing
// that must never leave a half-written or lost document behind.
#include "Base64.h"
#include "FileInput.h"
#include "ReferenceDocument.h"
#include "SafeFile.h"
#include "Sanitizers.h"
#include "SvgDocument.h"
#include "TestFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Answers 1 x 1 whatever bytes it is given, so random data can stand for a picture. One digit per
// placeholder also keeps the length sums of the layout tests fixed.
const SizeFromHead OneByOne = [](const std::uint8_t*, std::size_t) { return ImageSize{1, 1}; };

// Turns the outcome of `work` into text that one QCOMPARE can check: what() of a std::exception,
// or the marker "no failure". An exception of another type passes through. The marker also serves
// as the expected value in data rows.
QString Message(const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    }
    return "no failure";
}

// The document written for an empty file with `text` as its template: the text's own lines.
QByteArray WrittenWithTemplate(const QByteArray& text, const QTemporaryDir& dir)
{
    // With an empty picture there are no payload characters, so the file shows nothing but how the
    // template text is split into lines.
    const QString png = dir.filePath("empty.png");
    WriteFile(png, QByteArray());
    // QByteArray::toStdString copies by length, so a NUL inside the text reaches WrapPngFile
    // instead of being cut off here. The lineSplitting rows with a NUL depend on that.
    WrapPngFile(text.toStdString(), Str(png), Str(png + "_.svg"), OneByOne);
    return ReadFile(png + "_.svg");
}

// Splits at LF and drops one CR from each line's end, so the lengths measured by the tests leave
// out the breaks: "a\r\nb\r\n" splits into "a\r", "b\r" and "", and comes back as "a" and "b".
QList<QByteArray> LinesOf(const QByteArray& file)
{
    QList<QByteArray> lines = file.split('\n');
    // A file that ends in a break leaves an empty piece after it, which is not a line. One piece
    // is removed and no more, so an empty line before it still counts.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

// Runs `work` in a child process under a resource limit; returns its failure message.
QString MessageInLimitedChild(int resource, rlim_t limit, const std::function<void()>& work)
{
    // The child sends its message through this pipe, because memory written after fork() is not
    // seen by the parent.
    int channel[2];
    if (pipe(channel) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // Soft and hard limit are both lowered, and this happens after the fork, so the test
        // process itself keeps its own limits for the tests that follow.
        const rlimit rl{limit, limit};
        setrlimit(resource, &rl);
        // `work` runs under the limit, and its exception is caught here in the child. An exception
        // that left this block would unwind into the child's copy of the test runner.
        const QByteArray message = Message(work).toUtf8();
        [[maybe_unused]] const ssize_t written = write(channel[1], message.data(), size_t(message.size()));
        // _exit ends the child on the spot: it does not go on with the remaining tests, run exit
        // handlers, or flush a second copy of output that the parent had buffered before the fork.
        _exit(0);
    }
    // The parent must give up its own write end before reading. While any write end is open,
    // read() waits for more instead of returning 0, and the loop below would not end.
    close(channel[1]);
    QByteArray message;
    char buffer[4096];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, got);
    close(channel[0]);
    int status = 0;
    // Reaps the child so that no zombie stays behind. A child killed before it wrote shows as an
    // empty message, which matches neither "no failure" nor an expected error text.
    waitpid(child, &status, 0);
    return QString::fromUtf8(message);
}

// Bytes that end where an unreadable page begins: a read past their end is a crash.
class BytesBeforeGuard {
public:
    // Maps whole pages for `size` bytes plus one more page, makes that last page unreadable, and
    // places the data so that its final byte touches the border. Bytes before the data stay
    // readable, so a read too far in front is not caught.
    explicit BytesBeforeGuard(std::size_t size)
    {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages and adds the guard. With 4096-byte pages, 100 bytes give 4096 +
        // 4096 = 8192. For 0 bytes just the guard page is left, so even a one-byte read is a
        // crash.
        mapped_ = (size + page - 1) / page * page + page;
        void* at = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        base_ = static_cast<std::uint8_t*>(at);
        if (mprotect(base_ + mapped_ - page, page, PROT_NONE) != 0)
            throw std::runtime_error("mprotect failed");
        // Counts back from the guard: in the 100-byte example the data start at offset 8192 - 4096
        // - 100 = 3996. The start therefore has no particular alignment, which the code under test
        // must cope with.
        data_ = base_ + mapped_ - page - size;
    }
    ~BytesBeforeGuard() { munmap(base_, mapped_); }
    // Not copyable, since two objects with the same base_ would both unmap it.
    BytesBeforeGuard(const BytesBeforeGuard&) = delete;
    BytesBeforeGuard& operator=(const BytesBeforeGuard&) = delete;

    std::uint8_t* Data() const { return data_; }

private:
    // Start of the mapping, kept apart from data_ because munmap needs the page-aligned address
    // and the full mapped_ length.
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t mapped_ = 0;
};

// Size of this process's address space in bytes: the first field of statm, which counts pages,
// times the page size. It returns 0 when the file cannot be opened, which the caller has to check.
rlim_t CurrentAddressSpace()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return rlim_t(statm.readAll().split(' ').value(0).toULongLong()) * rlim_t(sysconf(_SC_PAGESIZE));
}

} // namespace

// Qt Test calls each private slot as a test. A slot whose name ends in _data is not a test itself:
// it fills the table for the slot of the same name, which then runs once per row. Tests that write
// files do so in a QTemporaryDir of their own, so they share no files, but umask and current
// folder belong to the process and must be put back by the test that changes them.
class TestSvgDocument : public QObject {
    Q_OBJECT

private slots:
    void templateText();
    void encodeBase64_data();
    void encodeBase64();
    void vectorEncoderMatchesScalar_data();
    void vectorEncoderMatchesScalar();
    void documentLayout_data();
    void documentLayout();
    void workedExamples_data();
    void workedExamples();
    void widthAndHeightDigits_data();
    void widthAndHeightDigits();
    void templateWithLfBreaksGivesSameFile_data();
    void templateWithLfBreaksGivesSameFile();
    void templateFilling_data();
    void templateFilling();
    void lineSplitting_data();
    void lineSplitting();
    void longTextCrossesBuffer();
    void outputPath_data();
    void outputPath();
    void strictDecode_data();
    void strictDecode();
    void strictDecodeRoundTrip();
    void streamingDecode_data();
    void streamingDecode();
    void streamingDecodeRoundTrip();

    void missingInputFile();
    void pipeRefusedAsInput_data();
    void pipeRefusedAsInput();
    void relativePathCompletedInMessage();
    void outputCannotBeCreated_data();
    void outputCannotBeCreated();
    void readOnlyOutput_data();
    void readOnlyOutput();
    void refusedHeadWritesNothing_data();
    void refusedHeadWritesNothing();
    void inputShrinksWhileRead();
    void writeFallsShort_data();
    void writeFallsShort();
    void writerKeptAcrossDocuments();
    void wrapStreamsWhereWholeFileDoesNotFit();
    void permissionBitsKept();
    void newFileModeFollowsUmask_data();
    void newFileModeFollowsUmask();
    void longerFileReplacedWhole();
    void symbolicLinkKept();
    void linkBackToPictureRefused();
};

// Pins the built-in template byte by byte where other tests depend on it. The constants 471, 267,
// 32 and the line lengths used further down all follow from the numbers checked here.
void TestSvgDocument::templateText()
{
    const QByteArray text(SvgTemplateText);
    QCOMPARE(text.size(), 502);
    QVERIFY(text.endsWith("\r\n"));
    // Without its final CR LF the text splits into exactly five pieces. The first four keep their
    // CR and the last has none, hence the i < 4 and i == 4 cases in the loop.
    const QList<QByteArray> lines = text.chopped(2).split('\n');
    QCOMPARE(lines.size(), 5);
    // Lengths without breaks: 54 + 98 + 291 + 43 + 6 = 492, and five breaks of two bytes make the
    // 502 checked above.
    const int lengths[] = {54, 98, 291, 43, 6};
    for (int i = 0; i < 5; ++i) {
        QVERIFY2(lines[i].endsWith('\r') || i == 4, qPrintable(QString::number(i)));
        QCOMPARE(lines[i].size() - (i < 4 ? 1 : 0), lengths[i]);
    }
    QVERIFY(lines[1].contains("\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">"));
    QVERIFY(lines[2].contains("xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""));
    QVERIFY(lines[2].contains("xml:space=\"preserve\">  <image id=\"image0\""));
    QVERIFY(lines[2].endsWith("x=\"0\" y=\"0\"\r"));
    QCOMPARE(lines[3], QByteArray("    href=\"data:image/png;base64,{pdata}\" />\r"));
    QCOMPARE(lines[4], QByteArray("</svg>"));
    // The placeholders take 4 * 3 + 4 * 3 + 7 = 31 characters, so 502 - 31 = 471 bytes of the
    // template reach a document unchanged.
    QCOMPARE(text.count("{w}"), 4);
    QCOMPARE(text.count("{h}"), 4);
    QCOMPARE(text.count("{pdata}"), 1);
}

void TestSvgDocument::encodeBase64_data()
{
    QTest::addColumn<int>("size");
    // The last two make documents that are written on a thread of their own while encoded.
    for (int size : {0, 1, 2, 3, 56, 57, 58, 113, 114, 115, 171, 3000, 3021, 57 * 36800, (3 << 20) + 1})
        QTest::addRow("%d bytes", size) << size;
}

void TestSvgDocument::encodeBase64()
{
    QFETCH(int, size);
    const QByteArray data = RandomBytes(size);
    const std::string text = EncodeBase64(data.data(), std::size_t(data.size()));
    QCOMPARE(QByteArray::fromStdString(text), ReferencePayload(data));
    // Four characters for each started group of three bytes, and a CR LF after each full line. For
    // 58 bytes that is 4 * 20 + 2 * 1 = 82.
    QCOMPARE(text.size(), std::size_t(4 * ((size + 2) / 3) + 2 * (size / 57)));
    // A break follows every full line, the last one included, and a partial line has none. So the
    // text ends in CR LF exactly when the size is a nonzero multiple of 57.
    QCOMPARE(size > 0 && size % 57 == 0, QByteArray::fromStdString(text).endsWith("\r\n"));
}

// Each vector code the processor runs, forced, against Qt's encoder laid out in lines, for every
// length up to several lines and around the reads' block: whole lines from the vector code, the
// last partial line from the byte-wise one, as EncodeBase64 puts them together. The input ends
// at an unreadable page and the output is followed by marks, so a vector load or store that
// reaches past its line shows.
void TestSvgDocument::vectorEncoderMatchesScalar_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QList<int>>("sizes");
    // Both lists must stay in ascending order: the test makes random bytes for sizes.last() and
    // takes every shorter input from the front of them.
    QList<int> shortSizes;
    for (int size = 0; size <= 700; ++size)
        shortSizes << size;
    QList<int> blockSizes;
    // Goes 40 bytes to either side of the edge. For 4600 lines that is 262160 to 262240 bytes, so
    // both 4599 whole lines with a tail of 17 to 56 bytes and 4600 lines with a tail of 0 to 40
    // occur.
    for (int lines : {4600, 9200})
        for (int delta = -40; delta <= 40; ++delta)
            blockSizes << 57 * lines + delta;
    const std::pair<Base64Code, const char*> codes[] = {{Base64Code::Scalar, "scalar"},
                                                        {Base64Code::Ssse3, "SSSE3"},
                                                        {Base64Code::Avx2, "AVX2"},
                                                        {Base64Code::Avx512Vbmi, "AVX-512 VBMI"}};
    for (const auto& [code, name] : codes) {
        QTest::addRow("%s, 0-700 bytes", name) << int(code) << shortSizes;
        QTest::addRow("%s, around blocks of 4600 lines", name) << int(code) << blockSizes;
    }
}

void TestSvgDocument::vectorEncoderMatchesScalar()
{
    QFETCH(int, code);
    QFETCH(QList<int>, sizes);
    // Relies on the order of the Base64Code values: a processor that reports one code is taken to
    // run those with lower values too. If it reports Avx2, the scalar, SSSE3 and AVX2 rows run and
    // the AVX-512 VBMI rows are skipped.
    if (code > int(Base64CodeOf()))
        QSKIP("this processor does not run that code");
    const QByteArray random = RandomBytes(sizes.last());
    for (int size : sizes) {
        // A new mapping for each size, since the data must end exactly at the unreadable page. One
        // buffer shared by all sizes would leave readable bytes after the shorter inputs.
        const BytesBeforeGuard input{std::size_t(size)};
        std::memcpy(input.Data(), random.data(), std::size_t(size));
        const std::size_t lines = std::size_t(size) / Base64LineBytes;
        const std::size_t length = Base64EncodedSize(std::size_t(size));
        // "#" is not in the Base64 alphabet, so an encoded character stored past the end cannot
        // pass for one of the 64 marks.
        QByteArray out(qsizetype(length) + 64, '#');
        // Encodes the whole lines and returns where it stopped, which is where the tail has to
        // begin. With lines of 57 bytes, an input of 100 is one whole line for this call and 43
        // bytes for EncodeBase64Tail.
        char* end = EncodeBase64LinesWith(Base64Code(code), input.Data(), lines, out.data());
        QCOMPARE(end, out.data() + lines * Base64LineChars);
        end = EncodeBase64Tail(input.Data() + lines * Base64LineBytes, std::size_t(size) % Base64LineBytes, end);
        QCOMPARE(end, out.data() + length);
        // Checked before truncate() cuts the marks away.
        QCOMPARE(out.mid(qsizetype(length)), QByteArray(64, '#'));
        out.truncate(qsizetype(length));
        // Reports the size instead of comparing with QCOMPARE, because one row runs through many
        // sizes and the row's name does not tell which one differed.
        if (out != ReferencePayload(random.left(size)))
            QFAIL(qPrintable(QString("%1 bytes encode differently").arg(size)));
    }
}

// Shares the encoder's table, so the sizes around full lines are also checked inside a finished
// document.
void TestSvgDocument::documentLayout_data()
{
    encodeBase64_data();
}

void TestSvgDocument::documentLayout()
{
    QFETCH(int, size);
    QTemporaryDir dir;
    const QString png = dir.filePath("in.png");
    const QByteArray data = RandomBytes(size);
    WriteFile(png, data);
    WrapPngFile(SvgTemplateText, Str(png), Str(png + "_.svg"), OneByOne);
    const QByteArray file = ReadFile(png + "_.svg");

    // 471 fixed template bytes, 8 digits for the four widths and four heights of 1, then the
    // payload with its breaks. For 58 bytes: 471 + 8 + 80 + 2 = 561.
    QCOMPARE(file.size(), 471 + 8 + 4 * ((size + 2) / 3) + 2 * (size / 57));
    QCOMPARE(file.count("\r\n"), 5 + size / 57);
    // As many LFs as CR LF pairs means that no lone LF got into the file.
    QCOMPARE(file.count('\n'), file.count("\r\n"));
    QVERIFY(file.startsWith("<?xml version=\"1.0\""));
    QVERIFY(file.endsWith("</svg>\r\n"));

    const QList<QByteArray> lines = LinesOf(file);
    // The line before "</svg>" holds whatever follows the payload's last break. A payload made of
    // full lines ends in a break of its own, which pushes the closing characters onto a separate
    // line. Otherwise they follow the last partial line, or the prefix when there is no payload.
    const QByteArray closing = lines[lines.size() - 2];
    if (size == 0)
        QCOMPARE(closing, QByteArray("    href=\"data:image/png;base64,\" />"));
    else if (size % 57 == 0)
        QCOMPARE(closing, QByteArray("\" />"));
    else
        QVERIFY(closing.endsWith("\" />") && closing.size() > 4);
    // Lines from index 3 up to the closing one are full payload lines. The first of them also
    // carries the 32 characters of the href prefix. For 114 bytes these are indexes 3 and 4, with
    // 108 and 76 characters, and for 56 bytes the loop does not run.
    for (int i = 3; i < lines.size() - 2; ++i)
        QCOMPARE(lines[i].size(), i == 3 ? 32 + 76 : 76);

    // The same bytes as the document built whole in memory.
    QCOMPARE(file, ReferenceDocument(SvgTemplateText, 1, 1, data));

    // And the payload decodes back to the file.
    const QByteArray flat = QByteArray(file).replace("\r\n", "");
    // Skips the 7 characters of "base64,". The search for the closing quote starts from there, and
    // a quote cannot occur within Base64, so the slice is exactly the payload.
    const qsizetype start = flat.indexOf("base64,") + 7;
    QCOMPARE(QByteArray::fromBase64(flat.mid(start, flat.indexOf("\" />", start) - start)), data);
}

void TestSvgDocument::workedExamples_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("lineLengths");
    QTest::addColumn<int>("fileSize");
    // 67 bytes are one full line and 10 more. The first line has 32 + 76 = 108 characters, the
    // second 16 + 4 = 20, and the file has 479 + 92 + 2 = 573 bytes.
    QTest::newRow("67 bytes") << 67 << QList<int>{54, 98, 275, 108, 20, 6} << 573;
    // Two full lines, so the closing 4 characters stand alone: 479 + 152 + 4 = 635 bytes.
    QTest::newRow("114 bytes") << 114 << QList<int>{54, 98, 275, 108, 76, 4, 6} << 635;
    // One byte short of a full line: still 76 characters, because of the padding, but no break
    // after them. The prefix, payload and closing characters share one line, and the file has 479
    // + 76 = 555 bytes.
    QTest::newRow("56 bytes") << 56 << QList<int>{54, 98, 275, 32 + 76 + 4, 6} << 555;
}

void TestSvgDocument::workedExamples()
{
    QFETCH(int, size);
    QFETCH(QList<int>, lineLengths);
    QFETCH(int, fileSize);
    QTemporaryDir dir;
    const QString png = dir.filePath("a.png");
    WriteFile(png, RandomBytes(size));
    WrapPngFile(SvgTemplateText, Str(png), Str(png + "_.svg"), OneByOne);
    const QByteArray file = ReadFile(png + "_.svg");
    QCOMPARE(file.size(), fileSize);
    QList<int> lengths;
    for (const QByteArray& line : LinesOf(file))
        lengths << int(line.size());
    QCOMPARE(lengths, lineLengths);
}

void TestSvgDocument::widthAndHeightDigits_data()
{
    QTest::addColumn<quint64>("width");
    QTest::addColumn<quint64>("height");
    QTest::newRow("1234 x 56") << quint64(1234) << quint64(56);
    QTest::newRow("0 x 0") << quint64(0) << quint64(0);
    // The largest unsigned 32-bit value, which a signed 32-bit conversion on the way would print
    // as a negative number.
    QTest::newRow("large") << quint64(4294967295u) << quint64(10);
}

void TestSvgDocument::widthAndHeightDigits()
{
    QFETCH(quint64, width);
    QFETCH(quint64, height);
    const QByteArray w = QByteArray::number(width);
    const QByteArray h = QByteArray::number(height);
    QTemporaryDir dir;
    const QString png = dir.filePath("abc.png");
    WriteFile(png, "ABC");
    WrapPngFile(SvgTemplateText, Str(png), Str(png + "_.svg"),
                [&](const std::uint8_t*, std::size_t) { return ImageSize{width, height}; });
    const QByteArray text = ReadFile(png + "_.svg");
    // The three bytes "ABC" encode to "QUJD" without padding, so the payload can be written out
    // here.
    QVERIFY(text.contains("base64,QUJD\" />"));
    QVERIFY(text.contains("width=\"" + w + "px\" height=\"" + h + "px\""));
    QVERIFY(text.contains("viewBox=\"0 0 " + w + " " + h + "\""));
    QVERIFY(text.contains("enable-background=\"new 0 0 " + w + " " + h + "\""));
    QVERIFY(text.contains("<image id=\"image0\" width=\"" + w + "\" height=\"" + h + "\" x=\"0\" y=\"0\""));
    // The built-in template has no brace outside its placeholders, so one left in the file would
    // be a placeholder that was not filled.
    QVERIFY(!text.contains('{'));
    // The template's third line has 291 characters, 24 of them placeholders, which leaves 267.
    // With 1234 x 56 it becomes 267 + 16 + 8 = 291 again, and with 0 x 0 it is 275.
    QCOMPARE(LinesOf(text)[2].size(), 267 + 4 * w.size() + 4 * h.size());
}

// The kind of break in the template must not show in the document. LF, CR and CR LF each come out
// as CR LF, and a missing last break is added.
void TestSvgDocument::templateWithLfBreaksGivesSameFile_data()
{
    QTest::addColumn<QByteArray>("templ");
    const QByteArray crlf(SvgTemplateText);
    QTest::newRow("LF breaks") << QByteArray(crlf).replace("\r\n", "\n");
    // After the replacement the final break is a single byte, hence chopped(1) here and chopped(2)
    // for the CR LF row.
    QTest::newRow("LF breaks, none at the end") << QByteArray(crlf).replace("\r\n", "\n").chopped(1);
    QTest::newRow("CR breaks") << QByteArray(crlf).replace("\r\n", "\r");
    QTest::newRow("CR LF, none at the end") << crlf.chopped(2);
}

void TestSvgDocument::templateWithLfBreaksGivesSameFile()
{
    QFETCH(QByteArray, templ);
    QTemporaryDir dir;
    const QString png = dir.filePath("p.png");
    // 2285 bytes give 40 full payload lines and a partial one, so the payload's own breaks are
    // compared along with those of the template.
    WriteFile(png, RandomBytes(57 * 40 + 5));
    WrapPngFile(SvgTemplateText, Str(png), Str(dir.filePath("reference.svg")), OneByOne);
    WrapPngFile(templ.toStdString(), Str(png), Str(dir.filePath("other.svg")), OneByOne);
    QCOMPARE(ReadFile(dir.filePath("other.svg")), ReadFile(dir.filePath("reference.svg")));
}

void TestSvgDocument::templateFilling_data()
{
    // Filled for a file holding "ABC", whose payload is "QUJD".
    QTest::addColumn<QByteArray>("templ");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("all three") << QByteArray("{w}x{h}:{pdata}") << QByteArray("12x5:QUJD\r\n");
    // An empty template gives an empty file: the final CR LF is added to an unfinished line, not
    // to an empty text.
    QTest::newRow("empty template") << QByteArray() << QByteArray();
    QTest::newRow("no placeholder") << QByteArray("plain\r\n") << QByteArray("plain\r\n");
    QTest::newRow("case matters") << QByteArray("{W}{H}{PDATA}") << QByteArray("{W}{H}{PDATA}\r\n");
    // A brace that does not begin a placeholder is copied, and the search goes on with the next
    // character. "{{w}}" becomes "{", "12", "}", and "{{h}" becomes "{", "5".
    QTest::newRow("nested braces") << QByteArray("{{w}}{{h}") << QByteArray("{12}{5\r\n");
    QTest::newRow("payload twice") << QByteArray("{pdata}-{pdata}") << QByteArray("QUJD-QUJD\r\n");
    // "{pdat" looks like the start of {pdata} until the second brace. The characters already
    // matched must be written out, and that brace must still be able to begin {w}.
    QTest::newRow("unfinished placeholder") << QByteArray("{pdat{w}") << QByteArray("{pdat12\r\n");
}

void TestSvgDocument::templateFilling()
{
    QFETCH(QByteArray, templ);
    QFETCH(QByteArray, expected);
    const std::string templText = templ.toStdString();
    const SizeFromHead twelveByFive = [](const std::uint8_t*, std::size_t) { return ImageSize{12, 5}; };
    QTemporaryDir dir;
    const QString abc = dir.filePath("abc.png");
    WriteFile(abc, "ABC");
    WrapPngFile(templText, Str(abc), Str(abc + "_.svg"), twelveByFive);
    // The small literal results come first, so that the expected bytes do not depend on
    // ReferenceDocument, which the larger inputs below are compared with.
    QCOMPARE(ReadFile(abc + "_.svg"), expected);

    // Any template is filled the same way, several payloads included, for a file read in one
    // block and for one read in several (each payload reads it from the start).
    for (const int size : {200, 600001}) {
        const QString png = dir.filePath("p.png");
        const QByteArray bytes = RandomBytes(size);
        WriteFile(png, bytes);
        WrapPngFile(templText, Str(png), Str(dir.filePath("wrapped.svg")), twelveByFive);
        QCOMPARE(ReadFile(dir.filePath("wrapped.svg")), ReferenceDocument(templ, 12, 5, bytes));
    }
}

void TestSvgDocument::lineSplitting_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("one line, no break") << QByteArray("a") << QByteArray("a\r\n");
    QTest::newRow("CR LF at end") << QByteArray("a\r\n") << QByteArray("a\r\n");
    QTest::newRow("lone LF at end") << QByteArray("a\n") << QByteArray("a\r\n");
    QTest::newRow("lone CR at end") << QByteArray("a\r") << QByteArray("a\r\n");
    // CR LF counts as one break in this order only. LF followed by CR makes two, with an empty
    // line between them.
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QByteArray("a\r\n\r\nb\r\n");
    // The first CR is a break by itself and the second joins the LF, so the result has one empty
    // line and not two.
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QByteArray("a\r\n\r\nb\r\n");
    QTest::newRow("break only") << QByteArray("\n") << QByteArray("\r\n");
    QTest::newRow("two empty lines") << QByteArray("\r\n\r\n") << QByteArray("\r\n\r\n");
    QTest::newRow("mixed") << QByteArray("x\ny\rz\r\nw") << QByteArray("x\r\ny\r\nz\r\nw\r\n");
    // The length is passed because a QByteArray made from the literal alone would stop at the NUL.
    // The text after the NUL is dropped, and the unfinished "ab" still gets its break.
    QTest::newRow("NUL ends the text") << QByteArray("ab\0cd\n", 6) << QByteArray("ab\r\n");
    QTest::newRow("NUL first") << QByteArray("\0ab", 3) << QByteArray();
}

void TestSvgDocument::lineSplitting()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    QCOMPARE(WrittenWithTemplate(text, dir), file);
}

// A pair cut by the edge of a buffer must still count as one break. That needs the splitter to
// remember a CR from one piece of text to the next.
void TestSvgDocument::longTextCrossesBuffer()
{
    // Several times the write buffer, with a CR LF pair split across its edges somewhere.
    QByteArray text;
    // The three kinds of line repeat every 5 + 3 + 3 = 11 bytes, about 1.1 million in total. As 11
    // is odd, buffer edges at multiples of a power of two fall on each position of the pattern in
    // turn, including between a CR and its LF.
    for (int i = 0; i < 300000; ++i)
        text += (i % 3 == 0) ? "line\n" : (i % 3 == 1 ? "ab\r" : "c\r\n");
    QTemporaryDir dir;
    const QByteArray written = WrittenWithTemplate(text, dir);
    QByteArray expected = text;
    // The order matters: pairs are first reduced to LF, then lone CRs are turned into LF, and only
    // then does each LF grow to CR LF. Replacing the CRs first would count each pair twice.
    expected.replace("\r\n", "\n").replace('\r', '\n').replace("\n", "\r\n");
    QCOMPARE(written, expected);
}

// The suffix goes after the complete name, and nothing is trimmed or replaced. This keeps "name"
// and "name.png" from sharing one document, as they would if the extension were swapped.
void TestSvgDocument::outputPath_data()
{
    QTest::addColumn<QString>("png");
    QTest::addColumn<QString>("svg");
    QTest::newRow("full path") << "/pics/a.png" << "/pics/a.png_.svg";
    QTest::newRow("relative") << "a.png" << "a.png_.svg";
    QTest::newRow("upper case extension kept") << "x.PNG" << "x.PNG_.svg";
    QTest::newRow("no extension") << "name" << "name_.svg";
    QTest::newRow("spaces kept") << " b .png " << " b .png _.svg";
}

void TestSvgDocument::outputPath()
{
    QFETCH(QString, png);
    QFETCH(QString, svg);
    QCOMPARE(QString::fromStdString(SvgOutputPath(png.toStdString())), svg);
}

void TestSvgDocument::strictDecode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("failure");
    QTest::newRow("empty") << QByteArray() << QByteArray() << "no failure";
    QTest::newRow("no padding") << QByteArray("QUJD") << QByteArray("ABC") << "no failure";
    QTest::newRow("one pad") << QByteArray("QUI=") << QByteArray("AB") << "no failure";
    QTest::newRow("two pads") << QByteArray("QQ==") << QByteArray("A") << "no failure";
    // "+" is 62 and "/" is 63, the two highest values. 111110 111111 111110 111111 regroups to the
    // bytes fb ff bf.
    QTest::newRow("all values") << QByteArray("+/+/") << QByteArray("\xfb\xff\xbf") << "no failure";
    QTest::newRow("incomplete group") << QByteArray("QUJDQQ") << QByteArray()
                                      << "The embedded PNG data are 6 characters long, not a whole number of Base64 "
                                         "groups of 4 (the last group begins at offset 4)";
    // The break makes the text 8 characters long, a whole number of groups, so it is the character
    // that gets refused here and not the length.
    QTest::newRow("line break inside") << QByteArray("QU\nJDQUJ")
                                       << QByteArray() << "The embedded PNG data hold a character outside the "
                                                          "Base64 alphabet (code 10 at offset 2)";
    QTest::newRow("foreign letter") << QByteArray("QU*D") << QByteArray()
                                    << "The embedded PNG data hold a character outside the Base64 alphabet (\"*\" at "
                                       "offset 2)";
    QTest::newRow("pad in the middle") << QByteArray("QQ==QUJD") << QByteArray()
                                       << "The embedded PNG data hold a misplaced \"=\" at offset 2";
    QTest::newRow("three pads") << QByteArray("Q===") << QByteArray()
                                << "The embedded PNG data hold a misplaced \"=\" at offset 1";
    // No encoder writes these: "A" is "QQ==" and "AB" is "QUI=".
    QTest::newRow("set bits before ==") << QByteArray("QR==") << QByteArray()
                                        << "The embedded PNG data end in a character with bits that belong to no "
                                           "byte (\"R\" at offset 1)";
    QTest::newRow("set bits before =") << QByteArray("QUJ=") << QByteArray()
                                       << "The embedded PNG data end in a character with bits that belong to no "
                                          "byte (\"J\" at offset 2)";
}

void TestSvgDocument::strictDecode()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, failure);
    // Stays empty when the decoder throws, because the assignment is not reached. That is why the
    // failure rows expect no bytes.
    std::vector<std::uint8_t> decoded;
    QCOMPARE(Message([&] { decoded = DecodeBase64Strict(text.toStdString()); }), failure);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(decoded.data()), qsizetype(decoded.size())), bytes);
}

void TestSvgDocument::strictDecodeRoundTrip()
{
    for (int size : {1, 2, 3, 56, 57, 58, 1000, 4097}) {
        const QByteArray data = RandomBytes(size);
        std::string text = EncodeBase64(data.data(), std::size_t(size));
        // The strict decoder refuses line breaks as foreign characters, so the ones the encoder
        // puts after full lines have to be removed first.
        std::erase(text, '\r');
        std::erase(text, '\n');
        const std::vector<std::uint8_t> decoded = DecodeBase64Strict(text);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(decoded.data()), qsizetype(decoded.size())), data);
    }
}

void TestSvgDocument::streamingDecode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("failure");
    QTest::newRow("line breaks of every kind") << QByteArray("QU\r\nJD\nQU\rI=") << QByteArray("ABCAB") << "no failure";
    QTest::newRow("spaces and tabs around") << QByteArray(" \tQUJD\t ") << QByteArray("ABC") << "no failure";
    // Skipping spaces must not reset the state between two pads: "QQ= =" is the same group as
    // "QQ==".
    QTest::newRow("space between the pads") << QByteArray("QQ= =") << QByteArray("A") << "no failure";
    QTest::newRow("only spaces") << QByteArray(" \r\n") << QByteArray() << "no failure";
    QTest::newRow("data after the pads") << QByteArray("QQ==\r\nQUJD") << QByteArray()
                                         << "The embedded PNG data hold a misplaced \"=\" at offset 2";
    // The length in the message leaves out skipped characters, while the offset counts them. "QUJD
    // Q" has 5 Base64 characters, and its last group begins at offset 5, after the space.
    QTest::newRow("incomplete, spaces not counted")
        << QByteArray("QUJD Q") << QByteArray()
        << "The embedded PNG data are 5 characters long, not a whole number of Base64 groups of 4 (the last group "
           "begins at offset 5)";
    QTest::newRow("set bits before ==") << QByteArray("Q R==") << QByteArray()
                                        << "The embedded PNG data end in a character with bits that belong to no "
                                           "byte (\"R\" at offset 2)";
    QTest::newRow("form feed") << QByteArray("QU\fJD") << QByteArray()
                               << "The embedded PNG data hold a character outside the Base64 alphabet (code 12 at "
                                  "offset 2)";
}

// Every way of cutting the text into two pieces, and one character at a time, gives the same outcome.
void TestSvgDocument::streamingDecode()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, failure);
    // Values 0 to text.size() cut the text into two pieces, either of which may be empty. The
    // extra value text.size() + 1 stands for feeding single characters. Groups, pads and offsets
    // must therefore carry over from one Put to the next.
    for (qsizetype piece = 0; piece <= text.size() + 1; ++piece) {
        // The additional byte keeps the vector from being empty, so data() is a usable address
        // even if no room is asked for.
        std::vector<std::uint8_t> out(Base64Decoder::DecodedRoom(std::size_t(text.size())) + 1);
        std::uint8_t* end = out.data();
        const QString message = Message([&] {
            Base64Decoder decoder(Base64Decoder::Spaces::Skipped, 0);
            if (piece == text.size() + 1) {
                for (char c : text)
                    end = decoder.Put(&c, 1, end);
            } else {
                end = decoder.Put(text.data(), std::size_t(piece), end);
                end = decoder.Put(text.data() + piece, std::size_t(text.size() - piece), end);
            }
            // An incomplete last group can be recognised only when no more text will come, so that
            // check needs Finish() after the last Put.
            decoder.Finish();
        });
        QCOMPARE(message, failure);
        // Nothing is said about the output after a failure, since groups before the bad character
        // may have been decoded already.
        if (failure == "no failure")
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(end - out.data())), bytes);
    }
}

// The window's own layout, cut at random places, decodes to the bytes that Qt's decoder gives.
void TestSvgDocument::streamingDecodeRoundTrip()
{
    for (int size : {1, 2, 3, 56, 57, 58, 114, 1000, 65537}) {
        const QByteArray data = RandomBytes(size);
        const std::string text = EncodeBase64(data.data(), std::size_t(size));
        std::vector<std::uint8_t> out(Base64Decoder::DecodedRoom(text.size()));
        std::uint8_t* end = out.data();
        Base64Decoder decoder(Base64Decoder::Spaces::Skipped, 0);
        for (std::size_t at = 0; at < text.size();) {
            // The upper bound of bounded() is excluded, so pieces have 1 to 199 characters. The
            // minimum keeps the last one inside the text.
            const std::size_t piece = std::min(text.size() - at, std::size_t(QRandomGenerator::global()->bounded(1, 200)));
            end = decoder.Put(text.data() + at, piece, end);
            at += piece;
        }
        decoder.Finish();
        // With its default options QByteArray::fromBase64 skips characters outside the alphabet,
        // so it can take the text with its line breaks.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(end - out.data())),
                 QByteArray::fromBase64(QByteArray::fromStdString(text)));
        QCOMPARE(qsizetype(end - out.data()), data.size());
    }
}

void TestSvgDocument::missingInputFile()
{
    QTemporaryDir dir;
    const QString png = dir.filePath("missing.png");
    const QString expected = "Cannot open file \"" + png + "\". No such file or directory";
    QCOMPARE(Message([&] { WrapPngFile(SvgTemplateText, Str(png), Str(png + "_.svg"), OneByOne); }), expected);
    // A folder can be opened for reading on Linux, so this case has to be recognised separately to
    // give the same kind of message as a file that cannot be opened.
    QCOMPARE(Message([&] { WrapPngFile(SvgTemplateText, Str(dir.path()), Str(png + "_.svg"), OneByOne); }),
             "Cannot open file \"" + dir.path() + "\". Is a directory");
    // A failed input must not leave a document or a temporary file behind.
    QCOMPARE(Entries(dir.path()), QStringList());
}

void TestSvgDocument::pipeRefusedAsInput_data()
{
    QTest::addColumn<bool>("writer");
    QTest::newRow("named pipe with a writer") << true;
    // Without a writer, a plain blocking open for reading would wait until one appears. This row
    // would then hang instead of failing.
    QTest::newRow("named pipe without a writer") << false;
}

// Read at offsets and by its size, a pipe would be an empty file: a document with no picture,
// or a picture taken for a damaged one. It is refused by name instead, and nothing is written.
void TestSvgDocument::pipeRefusedAsInput()
{
    QFETCH(bool, writer);
    QTemporaryDir dir;
    const QString png = dir.filePath("piped.png");
    QCOMPARE(mkfifo(QFile::encodeName(png).constData(), 0600), 0);
    // Opening a pipe for writing alone fails with O_NONBLOCK while nobody reads it. On Linux
    // O_RDWR succeeds at once and also counts as a writer. The 3000 bytes fit in the pipe, so the
    // write does not wait for a reader either.
    const int writeEnd = writer ? open(QFile::encodeName(png).constData(), O_RDWR | O_NONBLOCK) : -1;
    if (writer) {
        QVERIFY(writeEnd >= 0);
        const QByteArray bytes = RandomBytes(3000);
        QCOMPARE(write(writeEnd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    }
    const QString expected = "Cannot open file \"" + png + "\". Not a regular file";
    QCOMPARE(Message([&] { WrapPngFile(SvgTemplateText, Str(png), Str(png + "_.svg"), OneByOne); }), expected);
    if (writeEnd >= 0)
        close(writeEnd);
    QCOMPARE(Entries(dir.path()), QStringList{"piped.png"});
}

void TestSvgDocument::relativePathCompletedInMessage()
{
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    // The current folder belongs to the whole process. It is set back before the first comparison,
    // because a failing QCOMPARE returns from the function at once and later tests would run in a
    // deleted folder.
    QVERIFY(QDir::setCurrent(dir.path()));
    // The second call needs a readable input, or it would fail there and not reach the creation of
    // the output.
    WriteFile(dir.filePath("in.png"), "x");
    const QString message = Message([] { WrapPngFile(SvgTemplateText, "sub/../nothing.png", "x.svg", OneByOne); });
    const QString created = Message([] { WrapPngFile(SvgTemplateText, "in.png", "no-folder/x.svg", OneByOne); });
    QVERIFY(QDir::setCurrent(before));
    // Completed against the current folder, not otherwise normalised.
    const QString folder = QDir(dir.path()).canonicalPath();
    // canonicalPath() is used because the system reports the current folder with symbolic links
    // resolved, while the path of the temporary folder may contain one.
    QCOMPARE(message, "Cannot open file \"" + folder + "/sub/../nothing.png\". No such file or directory");
    QCOMPARE(created, "Cannot create file \"" + folder + "/no-folder/x.svg\". No such file or directory");
}

void TestSvgDocument::outputCannotBeCreated_data()
{
    QTest::addColumn<QString>("output");  // relative to the test folder
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder") << "nowhere/in.png_.svg" << "No such file or directory";
    QTest::newRow("folder at the path") << "in.png_.svg" << "Is a directory";
    QTest::newRow("file as folder") << "in.png/x.svg" << "Not a directory";
}

void TestSvgDocument::outputCannotBeCreated()
{
    QFETCH(QString, output);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString png = dir.filePath("in.png");
    WriteFile(png, RandomBytes(100));
    // Makes the second row's output path a folder. The other two rows have it as well, and there
    // it must simply stay untouched.
    QVERIFY(QDir(dir.path()).mkdir("in.png_.svg"));
    const QStringList before = Entries(dir.path());
    const QString path = dir.filePath(output);
    const QString expected = "Cannot create file \"" + path + "\". " + reason;
    QCOMPARE(Message([&] { WrapPngFile(SvgTemplateText, Str(png), Str(path), OneByOne); }), expected);
    // SaveBytesFile has to report the same text as WrapPngFile for the same path.
    QCOMPARE(Message([&] { SaveBytesFile("b", 1, Str(path)); }), expected);
    QCOMPARE(Entries(dir.path()), before);
    // Checks inside the folder too, where a temporary file or document could have landed when the
    // output path is taken for a folder to write into.
    QCOMPARE(Entries(dir.filePath("in.png_.svg")), QStringList());
}

void TestSvgDocument::readOnlyOutput_data()
{
    QTest::addColumn<bool>("folderReadOnly");
    // Replacing a file by rename asks for write permission on the folder alone. This row requires
    // that the read-only bits of the file itself are respected as well.
    QTest::newRow("read-only file") << false;
    QTest::newRow("read-only folder") << true;
}

void TestSvgDocument::readOnlyOutput()
{
    QFETCH(bool, folderReadOnly);
    if (geteuid() == 0)
        QSKIP("root writes to read-only files and folders; the folder-at-the-path case covers root");
    QTemporaryDir dir;
    const QString folder = dir.filePath("out");
    QVERIFY(QDir(dir.path()).mkdir("out"));
    const QString png = dir.filePath("in.png");
    const QString svg = folder + "/in.png_.svg";
    WriteFile(png, RandomBytes(100));
    WriteFile(svg, "earlier document");
    QVERIFY(chmod(qPrintable(folderReadOnly ? folder : svg), folderReadOnly ? 0555 : 0444) == 0);
    const QString message = Message([&] { WrapPngFile(SvgTemplateText, Str(png), Str(svg), OneByOne); });
    // Write permission comes back before the comparisons: a failed one returns at once, and the
    // temporary folder could not be emptied while "out" is read-only.
    chmod(qPrintable(folder), 0755);
    QCOMPARE(message, "Cannot create file \"" + svg + "\". Permission denied");
    QCOMPARE(ReadFile(svg), QByteArray("earlier document"));
    QCOMPARE(Entries(folder), QStringList{"in.png_.svg"});
}

void TestSvgDocument::refusedHeadWritesNothing_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("smallestHead");
    QTest::newRow("small file: all of it") << 100 << 100;
    QTest::newRow("64 KiB: all of it") << 65536 << 65536;
    // For a larger file the callback gets just the beginning. The test leaves the exact amount
    // open between 64 KiB and 1 MiB.
    QTest::newRow("3 MiB: at least 64 KiB") << (3 << 20) << 65536;
}

void TestSvgDocument::refusedHeadWritesNothing()
{
    QFETCH(int, size);
    QFETCH(int, smallestHead);
    QTemporaryDir dir;
    const QString png = dir.filePath("in.png");
    const QByteArray data = RandomBytes(size);
    WriteFile(png, data);
    WriteFile(png + "_.svg", "earlier");
    QByteArray head;
    const QString message = Message([&] {
        WrapPngFile(SvgTemplateText, Str(png), Str(png + "_.svg"), [&](const std::uint8_t* data, std::size_t size) {
            head = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
            throw std::runtime_error("not a PNG");
            // Not reached, but needed: without a return statement the lambda's return type would
            // be void, which does not fit a callback that gives an ImageSize.
            return ImageSize{};
        });
    });
    QCOMPARE(message, QString("not a PNG"));
    // For the 100-byte and 64 KiB files both bounds meet, so the head must be the complete file.
    // For 3 MiB it may have 65536 to 1048576 bytes.
    QVERIFY(head.size() >= smallestHead && head.size() <= std::min(size, 1 << 20));
    QCOMPARE(head, data.left(head.size()));
    QCOMPARE(ReadFile(png + "_.svg"), QByteArray("earlier"));
    QCOMPARE(Entries(dir.path()), (QStringList{"in.png", "in.png_.svg"}));
}

void TestSvgDocument::inputShrinksWhileRead()
{
    QTemporaryDir dir;
    const QString png = dir.filePath("in.png");
    WriteFile(png, RandomBytes(5 << 20));
    WriteFile(png + "_.svg", "earlier");
    // The head has been read when the size is asked for; the file then loses its tail.
    int truncated = -1;
    const QString message = Message([&] {
        WrapPngFile(SvgTemplateText, Str(png), Str(png + "_.svg"), [&](const std::uint8_t*, std::size_t) {
            // The result is stored and checked afterwards, because QCOMPARE contains a plain
            // return and cannot stand in a lambda that returns a value. The file goes from 5 MiB
            // to 2 MiB, so reading goes well for a while before it meets the early end.
            truncated = truncate(qPrintable(png), 2 << 20);
            return ImageSize{1, 1};
        });
    });
    QCOMPARE(truncated, 0);
    QCOMPARE(message, QString("Stream read error"));
    // By the time the read fails, part of the new document may have been produced. None of it may
    // show at the output path.
    QCOMPARE(ReadFile(png + "_.svg"), QByteArray("earlier"));
    QCOMPARE(Entries(dir.path()), (QStringList{"in.png", "in.png_.svg"}));
}

void TestSvgDocument::writeFallsShort_data()
{
    QTest::addColumn<int>("writer");
    QTest::newRow("WrapPngFile") << 0;
    QTest::newRow("SaveBytesFile") << 2;
}

void TestSvgDocument::writeFallsShort()
{
    QFETCH(int, writer);
    QTemporaryDir dir;
    const QString png = dir.filePath("in.png");
    const QString svg = png + "_.svg";
    const QByteArray data = RandomBytes(3 << 20);
    WriteFile(png, data);
    WriteFile(svg, "earlier document");
    const std::string pngPath = Str(png);
    const std::string svgPath = Str(svg);
    // The limit of 1 MiB is reached partway through the 3 MiB of data. Exceeding it raises
    // SIGXFSZ, whose default action kills the process. The child must survive that and see a
    // failed write, or the message arrives empty.
    const QString message = MessageInLimitedChild(RLIMIT_FSIZE, 1 << 20, [&] {
        if (writer == 0)
            WrapPngFile(SvgTemplateText, pngPath, svgPath, OneByOne);
        else
            SaveBytesFile(data.data(), std::size_t(data.size()), svgPath);
    });
    QCOMPARE(message, QString("Stream write error"));
    QCOMPARE(ReadFile(svg), QByteArray("earlier document"));
    QCOMPARE(Entries(dir.path()), (QStringList{"in.png", "in.png_.svg"}));
}

// Large documents written one after another with the same buffers and writing thread, one of
// them failing halfway (past the file size limit): those before and after it are whole.
void TestSvgDocument::writerKeptAcrossDocuments()
{
    QTemporaryDir dir;
    const QStringList names = {"a.png", "too-large.png", "c.png"};
    // With a limit of 5 MiB, 3 MiB of input become about 4.3 million bytes and fit, while 6 MiB
    // need more than 8.3 million and fail. The third size differs from the first by one byte, so
    // its last payload characters differ too.
    const QList<int> sizes = {3 << 20, 6 << 20, (3 << 20) + 1};
    for (int i = 0; i < names.size(); ++i) {
        WriteFile(dir.filePath(names[i]), RandomBytes(sizes[i]));
        WriteFile(dir.filePath(names[i]) + "_.svg", "earlier document");
        // The documents to compare with are written by the parent, without a limit and with a
        // separate call for each.
        WrapPngFile(SvgTemplateText, Str(dir.filePath(names[i])), Str(dir.filePath(names[i]) + ".expected"), OneByOne);
    }
    const QString message = MessageInLimitedChild(RLIMIT_FSIZE, 5 << 20, [&] {
        // Made inside the child, since fork() copies just the calling thread: a writing thread
        // started in the parent would not exist here. All three documents use this one object.
        WrapBuffers buffers;
        QString failures;
        for (const QString& name : names) {
            const std::string png = Str(dir.filePath(name));
            // Commit() is called inside Message, so a failure is caught whether it comes while
            // writing or while putting the file in place, and the loop goes on to the next name.
            failures += name + ": " + Message([&] { WritePngWrapper(SvgTemplateText, png, png + "_.svg", OneByOne, buffers)->Commit(); }) + "; ";
        }
        // MessageInLimitedChild hands back nothing but a failure's text, so the collected results
        // travel as the message of an exception, even when they are the expected ones.
        throw std::runtime_error(failures.toStdString());
    });
    QCOMPARE(message, QString("a.png: no failure; too-large.png: Stream write error; c.png: no failure; "));
    QCOMPARE(ReadFile(dir.filePath("a.png_.svg")), ReadFile(dir.filePath("a.png.expected")));
    QCOMPARE(ReadFile(dir.filePath("too-large.png_.svg")), QByteArray("earlier document"));
    QCOMPARE(ReadFile(dir.filePath("c.png_.svg")), ReadFile(dir.filePath("c.png.expected")));
}

void TestSvgDocument::wrapStreamsWhereWholeFileDoesNotFit()
{
    // AddressSanitizer reserves a huge range of addresses for itself, so a limit just above the
    // current use says nothing there.
    SKIP_ADDRESS_SPACE_LIMIT_UNDER_ASAN();
    QTemporaryDir dir;
    const QString png = dir.filePath("big.png");
    // 64 MB without using the disk: a sparse file.
    {
        QFile file(png);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(64 << 20));
    }
    const std::string pngPath = Str(png);
    const std::string svgPath = Str(png + "_.svg");
    // Leaves 32 MiB on top of what the process uses already, half of what the 64 MiB picture would
    // need in one piece.
    const rlim_t limit = CurrentAddressSpace() + (32 << 20);
    // Fails if CurrentAddressSpace() returned 0, since the sum is then exactly 32 MiB.
    QVERIFY(limit > (32 << 20));
    // Shows that the limit really is too small for the whole file. Without this the next
    // comparison could pass under a limit that restricts nothing.
    QCOMPARE(MessageInLimitedChild(RLIMIT_AS, limit, [&] { ReadWholeFile(pngPath); }), QString("Out of memory"));
    QCOMPARE(MessageInLimitedChild(RLIMIT_AS, limit, [&] { WrapPngFile(SvgTemplateText, pngPath, svgPath, OneByOne); }),
             QString("no failure"));
    QCOMPARE(QFileInfo(png + "_.svg").size(), 479 + 4 * ((qint64(64 << 20) + 2) / 3) + 2 * ((64 << 20) / 57));
}

void TestSvgDocument::permissionBitsKept()
{
    QTemporaryDir dir;
    const QString png = dir.filePath("in.png");
    WriteFile(png, RandomBytes(500));
    // None of these modes is 0644, which a new file gets under the common umask of 022, so a
    // document created with default bits would be noticed. The owner can read and write in each of
    // them, which WriteFile needs in the next round.
    for (mode_t mode : {0600, 0640, 0755, 0604}) {
        const QString svg = png + "_.svg";
        WriteFile(svg, "earlier");
        QVERIFY(chmod(qPrintable(svg), mode) == 0);
        WrapPngFile(SvgTemplateText, Str(png), Str(svg), OneByOne);
        struct stat st;
        QVERIFY(stat(qPrintable(svg), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode);
        QVERIFY(ReadFile(svg).startsWith("<?xml"));
    }
}

void TestSvgDocument::newFileModeFollowsUmask_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("022") << 022;
    QTest::newRow("077") << 077;
    QTest::newRow("002") << 002;
}

void TestSvgDocument::newFileModeFollowsUmask()
{
    QFETCH(int, mask);
    QTemporaryDir dir;
    const QString png = dir.filePath("in.png");
    WriteFile(png, RandomBytes(10));
    // The umask applies to the whole process, so it is restored before the checks, which may
    // return early. The expected modes are 0644, 0600 and 0664 for the three rows.
    const mode_t before = umask(mode_t(mask));
    WrapPngFile(SvgTemplateText, Str(png), Str(png + "_.svg"), OneByOne);
    SaveBytesFile("x", 1, Str(dir.filePath("bytes.png")));
    umask(before);
    for (const QString& name : {QString("in.png_.svg"), QString("bytes.png")}) {
        struct stat st;
        QVERIFY(stat(qPrintable(dir.filePath(name)), &st) == 0);
        QCOMPARE(int(st.st_mode & 07777), 0666 & ~mask);
    }
}

void TestSvgDocument::longerFileReplacedWhole()
{
    QTemporaryDir dir;
    const QString png = dir.filePath("in.png");
    WriteFile(png, RandomBytes(10));
    // The earlier file is far longer than the new one. Writing over it in place without cutting it
    // would leave a tail of "z" after the closing tag.
    WriteFile(png + "_.svg", QByteArray(100000, 'z'));
    WrapPngFile(SvgTemplateText, Str(png), Str(png + "_.svg"), OneByOne);
    const QByteArray file = ReadFile(png + "_.svg");
    // 479 bytes of filled template and 16 characters for 10 bytes: four groups, the last one
    // padded, and no break.
    QCOMPARE(file.size(), 479 + 16);
    QVERIFY(file.endsWith("</svg>\r\n"));
    QCOMPARE(Entries(dir.path()), (QStringList{"in.png", "in.png_.svg"}));
}

void TestSvgDocument::symbolicLinkKept()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("docs"));
    const QString png = dir.filePath("in.png");
    const QString target = dir.filePath("docs/real.svg");
    WriteFile(png, RandomBytes(10));
    WriteFile(target, "earlier");
    // The document's name is a link into another folder. A plain rename onto that name would
    // replace the link and leave real.svg with its old content.
    QVERIFY(QFile::link(target, png + "_.svg"));
    WrapPngFile(SvgTemplateText, Str(png), Str(png + "_.svg"), OneByOne);
    QVERIFY(QFileInfo(png + "_.svg").isSymLink());
    QVERIFY(ReadFile(target).startsWith("<?xml"));
    // The target's folder must hold no temporary file afterwards.
    QCOMPARE(Entries(dir.filePath("docs")), QStringList{"real.svg"});
}

// The window's convert: a document name that leads to the picture itself would replace the
// picture by its own wrapper. Refused, nothing written, the picture whole.
void TestSvgDocument::linkBackToPictureRefused()
{
    QTemporaryDir dir;
    const QString png = dir.filePath("in.png");
    const QByteArray bytes = RandomBytes(3000);
    WriteFile(png, bytes);
    // The target is a relative name, which is resolved from the folder that holds the link.
    // Comparing the two path strings would therefore not show that they lead to the same file.
    QVERIFY(QFile::link("in.png", png + "_.svg"));
    QCOMPARE(Message([&] { WrapPngFile(SvgTemplateText, Str(png), Str(png + "_.svg"), OneByOne); }),
             "Cannot create file \"" + png + "_.svg\". It is the input file itself");
    QCOMPARE(ReadFile(png), bytes);
    QCOMPARE(Entries(dir.path()), (QStringList{"in.png", "in.png_.svg"}));
}

// Starts the tests with a QCoreApplication, so they run without a display.
QTEST_GUILESS_MAIN(TestSvgDocument)
#include "tst_SvgDocument.moc"
