#include "DocumentCheck.h"

#include <QIODevice>
#include <QXmlStreamReader>

QString DocumentProblem(QIODevice* document, qint64 size)
{
    QXmlStreamReader reader(document);
    // One entity may be larger than Qt's default allows (a style sheet kept in one); the sum of
    // all their uses is what is bounded below.
    reader.setEntityExpansionLimit(MaxEntityBytes);
    qint64 expanded = 0;
    bool rootSeen = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (!rootSeen && (reader.name() != u"svg" || reader.namespaceUri() != u"http://www.w3.org/2000/svg"))
                return QStringLiteral("Not an SVG document (its root element is not an svg element of the SVG namespace)");
            rootSeen = true;
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                expanded += attribute.value().size();
        } else if (reader.isCharacters()) {
            expanded += reader.text().size();
        }
        // Counted in characters against bytes: a document without entities never comes near.
        if (expanded > size + MaxEntityGrowth)
            return QStringLiteral("Refused: its entities expand to more than %1 MiB of text").arg(MaxEntityGrowth >> 20);
    }
    if (reader.hasError()) {
        QString reason = reader.errorString();
        while (reason.endsWith(u'.'))
            reason.chop(1);
        return QStringLiteral("%1: %2 (line %3, column %4)")
            .arg(rootSeen ? QStringLiteral("Not well-formed XML") : QStringLiteral("Not an SVG document"), reason)
            .arg(reader.lineNumber())
            .arg(reader.columnNumber());
    }
    return {};
}
