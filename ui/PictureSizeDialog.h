#pragma once
// The small dialog of "按尺寸另存为PNG格式...": the picture's width and height in pixels,
// linked by its aspect ratio, quick choices 1x to 4x, and a transparent or white background.
#include "webview/WebViewPlugin.h"

#include <QDialog>

class QRadioButton;
class QSpinBox;

class PictureSizeDialog : public QDialog {
    Q_OBJECT
public:
    // `natural`: the picture's own size, which the dialog starts with.
    PictureSizeDialog(const QSize& natural, QWidget* parent);

    PictureRequest Request() const;
    // The whole-number scale the chosen size is of the natural size, 0 for none.
    static int WholeScale(const QSize& natural, const QSize& size);

    QSpinBox* WidthBox;
    QSpinBox* HeightBox;
    QRadioButton* WhiteBackground;

private:
    void WidthChanged(int width);
    void HeightChanged(int height);

    QSize Natural;
};
