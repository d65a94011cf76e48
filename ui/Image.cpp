/*
 * Wraps a shared pixel buffer as a QImage, and shows an image in a widget that takes its size.
 * Because widget and picture share origin and scale, painting and the mouse signals use the same
 * coordinates for both.
 */
#include "Image.h"

#include <QMouseEvent>
#include <QPainter>

#include <new>

QImage PictureOfPixels(std::shared_ptr<std::uint8_t[]> pixels, int width, int height, qsizetype stride,
                       bool premultiplied, const QColor& background)
{
    using Holder = std::shared_ptr<std::uint8_t[]>;
    // A heap copy of the shared pointer goes along as the image's cleanup argument, so the buffer
    // is released only with the last image sharing it.
    auto* holder = new Holder(std::move(pixels));
    uchar* bits = holder->get();
    if (premultiplied) {
        // This image only borrows the buffer. It and its painter end with the block, so painting
        // is finished before the bytes are wrapped again as RGB32, which ignores alpha.
        QImage over(bits, width, height, stride, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&over);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOver); // behind the pixels, into their buffer
        painter.fillRect(over.rect(), background);
    }
    QImage picture(bits, width, height, stride, QImage::Format_RGB32,
                   [](void* info) { delete static_cast<Holder*>(info); }, holder);
    // A null image has not taken over the holder, so it is deleted here.
    if (picture.isNull()) {
        delete holder;
        throw std::bad_alloc();
    }
    return picture;
}

TImage::TImage(QWidget* parent)
    : QWidget(parent)
{
    // The picture covers the whole control, so nothing behind it needs painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves are reported with or without a pressed button; the handlers decide.
    setMouseTracking(true);
    resize(0, 0);
}

const QImage& TImage::Picture() const
{
    return ShownPicture;
}

void TImage::SetPicture(const QImage& picture)
{
    ShownPicture = picture;
    resize(picture.size());
    // A picture of the same size causes no resize, so the repaint is asked for explicitly.
    update();
}

void TImage::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    painter.drawImage(area.topLeft(), ShownPicture, area);
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    emit MouseDown(at.x(), at.y());
}

void TImage::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    emit MouseMove(at.x(), at.y());
}

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    emit MouseUp(at.x(), at.y());
}
