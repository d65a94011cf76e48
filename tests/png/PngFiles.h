#pragma once
// Small PNG files made byte by byte, for the reader's and the command-line tool's tests.
#include "PngImage.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <thread>
#include <unistd.h>

inline void PutU32(QByteArray& out, std::uint32_t v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

inline QByteArray Chunk(const char* type, const QByteArray& data)
{
    QByteArray out;
    PutU32(out, std::uint32_t(data.size()));
    QByteArray body = QByteArray(type, 4) + data;
    out += body;
    PutU32(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
    return out;
}

inline QByteArray WithBadCrc(QByteArray chunk)
{
    chunk[chunk.size() - 1] = char(chunk[chunk.size() - 1] ^ 0x55);
    return chunk;
}

inline QByteArray Ihdr(std::uint32_t width, std::uint32_t height, int depth = 8, int colorType = 2, int compression = 0,
                int filter = 0, int interlace = 0)
{
    QByteArray data;
    PutU32(data, width);
    PutU32(data, height);
    data.append(char(depth)).append(char(colorType)).append(char(compression)).append(char(filter)).append(char(interlace));
    return Chunk("IHDR", data);
}

inline QByteArray Zlib(const QByteArray& raw)
{
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray out(int(size), '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()), uLong(raw.size()));
    out.resize(int(size));
    return out;
}

inline const QByteArray Signature("\x89PNG\r\n\x1a\n", 8);

// 2x2 RGB 8-bit, filter type 0, red green / blue white.
inline QByteArray RawRgb2x2()
{
    return QByteArray("\0\xff\0\0\0\xff\0" "\0\0\0\xff\xff\xff\xff", 14);
}

inline QByteArray ValidRgb2x2()
{
    return Signature + Ihdr(2, 2) + Chunk("IDAT", Zlib(RawRgb2x2())) + Chunk("IEND", {});
}

inline QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}


// The reader's message, empty when the file loaded.
inline QString LoadFailure(TPngImage& image, const QString& path)
{
    try {
        image.LoadFromFile(path.toStdString());
    } catch (const std::runtime_error& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// The decoded pixels, as the image holds them.
inline QByteArray PixelBytes(const TPngImage& image)
{
    if (!image.HasPixels())
        return {};
    return QByteArray(reinterpret_cast<const char*>(image.Pixels()), qsizetype(image.Stride() * image.Height()));
}

// The file through a real pipe, written in pieces of many sizes, so that the reader meets
// short reads at every kind of place.
inline QString LoadFromPipe(TPngImage& image, const QByteArray& bytes)
{
    int ends[2];
    if (pipe(ends) != 0)
        return QStringLiteral("no pipe");
    std::thread writer([&bytes, in = ends[1]] {
        std::uint32_t noise = 3;
        for (qsizetype at = 0; at < bytes.size();) {
            noise = noise * 1103515245u + 12345u;
            const qsizetype n = std::min<qsizetype>(1 + (noise >> 8) % 70000, bytes.size() - at);
            const ssize_t written = write(in, bytes.constData() + at, size_t(n));
            if (written <= 0)
                break;
            at += written;
        }
        close(in);
    });
    const QString failure = LoadFailure(image, QStringLiteral("/proc/self/fd/%1").arg(ends[0]));
    close(ends[0]); // a reader that stopped early ends the writer's wait
    writer.join();
    return failure;
}
