#pragma once
// A picture control: paints its picture at one picture pixel per screen pixel and takes
// the picture's size; empty (0 x 0) until a picture is set.
#include <QImage>
#include <QWidget>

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
