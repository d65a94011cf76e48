#pragma once
// What the web view tests share: documents on disk and over HTTP, and reading the view's colours.
#include "TestFiles.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWidget>

#include <memory>

inline constexpr int LoadTimeoutMs = 20000;

// Left half red, right half blue.
inline const char* const TwoColourSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='300'>"
    "<rect x='0' y='0' width='200' height='300' fill='#ff0000'/>"
    "<rect x='200' y='0' width='200' height='300' fill='#0000ff'/></svg>";

// A fixture picture in a file format.
inline QByteArray Encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, 95))
        qFatal("cannot encode the fixture as %s", format);
    return bytes;
}

// The colour of the view's picture at `pos`.
inline QColor ViewColourAt(QWidget* view, QPoint pos)
{
    return view->grab().toImage().pixelColor(pos);
}

// Within what smoothing at edges and colour handling change.
inline bool IsNear(const QColor& actual, const QColor& expected)
{
    return qAbs(actual.red() - expected.red()) < 8 && qAbs(actual.green() - expected.green()) < 8
        && qAbs(actual.blue() - expected.blue()) < 8;
}

// Serves one document over HTTP on 127.0.0.1 to every request, for as long as it lives.
class TDocumentServer : public QTcpServer {
public:
    explicit TDocumentServer(const QByteArray& body, const QByteArray& type)
    {
        connect(this, &QTcpServer::newConnection, this, [this, body, type] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [socket, body, type] {
                    Requests += socket->readAll();
                    if (!Requests.contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }
    QString Address(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(serverPort()).arg(path);
    }
    static inline QByteArray Requests;
};

// Serves a few documents over HTTP on 127.0.0.1, each at its own path, for as long as it lives;
// any other path gets 404. A document with a Sent count comes in part: that many bytes of it,
// and then nothing more while the server lives, as from a slow or stalled host.
class TSiteServer : public QTcpServer {
public:
    struct Document {
        QByteArray Type;
        QByteArray Body;
        qsizetype Sent = -1;
    };
    explicit TSiteServer(const QHash<QByteArray, Document>& documents)
    {
        connect(this, &QTcpServer::newConnection, this, [this, documents] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                auto request = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [socket, documents, request] {
                    *request += socket->readAll();
                    if (!request->contains("\r\n\r\n"))
                        return;
                    const QByteArray path = request->split(' ').value(1);
                    const auto found = documents.find(path);
                    if (found == documents.end())
                        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    else
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + found->Type + "\r\nContent-Length: "
                                      + QByteArray::number(found->Body.size()) + "\r\nConnection: close\r\n\r\n"
                                      + found->Body.first(found->Sent < 0 ? found->Body.size() : found->Sent));
                    if (found == documents.end() || found->Sent < 0)
                        socket->disconnectFromHost();
                });
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }
    QString Address(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(serverPort()).arg(path);
    }
};
