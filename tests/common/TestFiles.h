/*
 * Makes, writes, reads back and lists a test's files; a failed write is recorded as a test
 * failure, a failed open for reading shows in the returned bytes.
 */
#pragma once
// Small file helpers shared by the tests.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QtTest>

#include <string>

inline QByteArray RandomBytes(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (auto& byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Must return void: a failed check does a bare return, which leaves only this helper while the
// calling test runs on.
inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // The marker keeps a file that can't be opened distinct from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline std::string Str(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Every name in the folder, hidden ones (a leftover temporary file) included.
inline QStringList Entries(const QString& folder)
{
    // Sorted by name, so the result can be compared with a fixed list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
