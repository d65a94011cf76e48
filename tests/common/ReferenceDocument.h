#pragma once
// The wrapper document built whole in memory with Qt, apart from the program's streaming writer:
// what the tests compare written documents with.
#include <QByteArray>

// Base64 by Qt's own encoder, 76 characters a line, CR LF after each full line of 57 bytes.
inline QByteArray ReferencePayload(const QByteArray& data)
{
    QByteArray text;
    for (qsizetype at = 0; at < data.size(); at += 57) {
        const QByteArray line = data.mid(at, 57);
        text += line.toBase64();
        if (line.size() == 57)
            text += "\r\n";
    }
    return text;
}

// The template with every "{w}", then every "{h}", then every "{pdata}" replaced.
inline QByteArray ReferenceText(QByteArray templ, quint64 width, quint64 height, const QByteArray& payload)
{
    return templ.replace("{w}", QByteArray::number(width))
        .replace("{h}", QByteArray::number(height))
        .replace("{pdata}", payload);
}

// The bytes written for `text`: its lines, each ended by CR LF, a lone CR or a lone LF (a NUL
// ends the text), and written each followed by CR LF.
inline QByteArray ReferenceLines(const QByteArray& text)
{
    const qsizetype nul = text.indexOf('\0');
    const QByteArray kept = nul < 0 ? text : text.left(nul);
    QByteArray file;
    for (qsizetype at = 0; at < kept.size();) {
        qsizetype end = at;
        while (end < kept.size() && kept[end] != '\r' && kept[end] != '\n')
            ++end;
        file += kept.mid(at, end - at) + "\r\n";
        const bool crLf = end + 1 < kept.size() && kept[end] == '\r' && kept[end + 1] == '\n';
        at = end + (crLf ? 2 : 1);
    }
    return file;
}

// The document for a file holding `bytes`, at the given size.
inline QByteArray ReferenceDocument(const QByteArray& templ, quint64 width, quint64 height, const QByteArray& bytes)
{
    return ReferenceLines(ReferenceText(templ, width, height, ReferencePayload(bytes)));
}
