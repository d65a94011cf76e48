#pragma once
// A picture control: paints its picture at one picture pixel per screen pixel and takes
// the picture's size; empty (0 x 0) until a picture is set.
#include <QColor>
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <memory>

// A picture over `pixels` (rows of 0xAARRGGBB, kept alive as long as the image or a copy of
// it lives), without copying them: opaque pixels as they are, premultiplied ones blended over
// `background` in place first.
QImage PictureOfPixels(std::shared_ptr<std::uint8_t[]> pixels, int width, int height, qsizetype stride,
                       bool premultiplied, const QColor& background);

class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);

    const QImage& Picture() const;
    void SetPicture(const QImage& picture);   // resizes to the picture; the position stays

signals:
    // Positions in the control's own pixels.
    void MouseDown(int x, int y);
    void MouseMove(int x, int y);
    void MouseUp(int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage ShownPicture;
};
