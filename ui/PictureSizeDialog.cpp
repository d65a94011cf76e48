/*
 * Lets the user choose a picture's output size and background while keeping its proportions. A
 * change in either size box recomputes the other from the natural size, with the other's signals
 * blocked so that the update does not come back. The scale buttons set just the width and rely on
 * that link for the height. Request reads the choices out of the widgets.
 */
#include "PictureSizeDialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace {

// The engine draws no side longer than this.
constexpr int MaxSide = 32767;

QSpinBox* SideBox(int value, int largest, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    // The range has to come before the value: a new spin box allows 0 to 99 and would cut a larger
    // value to 99.
    box->setRange(1, largest);
    box->setValue(value);
    box->setSuffix(QStringLiteral(" 像素"));
    return box;
}

// The box it goes into keeps it within the largest size.
int Scaled(int length, double factor)
{
    // Clamping happens before the conversion to int, so a huge product cannot overflow it, and a
    // thin picture's side never rounds down to 0.
    return int(std::clamp(std::round(length * factor), 1.0, double(MaxSide)));
}

// The largest size of the picture's shape the engine draws: beyond it, one side alone would
// stop at the limit and the picture would come out squashed.
QSize LargestSize(const QSize& natural)
{
    // The longer side lands on the limit: 400 by 100 gives a factor of 81.9175 and so 32767 by
    // 8192. A picture already beyond the limit gets a factor below 1.
    const double factor = double(MaxSide) / qMax(natural.width(), natural.height());
    return QSize(Scaled(natural.width(), factor), Scaled(natural.height(), factor));
}

} // namespace

// An empty size is replaced by 300 by 150, which keeps the later divisions by the natural sides
// from meeting a zero.
PictureSizeDialog::PictureSizeDialog(const QSize& natural, QWidget* parent)
    : QDialog(parent)
    , Natural(natural.isEmpty() ? QSize(300, 150) : natural)
{
    setWindowTitle(QStringLiteral("按尺寸保存"));
    // A dialog's title bar: a caption and a close button, nothing to minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    const QSize largest = LargestSize(Natural);
    WidthBox = SideBox(Natural.width(), largest.width(), this);
    HeightBox = SideBox(Natural.height(), largest.height(), this);
    // Connected once both boxes exist and hold their first values, since each handler writes to
    // the other box.
    connect(WidthBox, &QSpinBox::valueChanged, this, &PictureSizeDialog::WidthChanged);
    connect(HeightBox, &QSpinBox::valueChanged, this, &PictureSizeDialog::HeightChanged);

    auto* scales = new QHBoxLayout;
    for (int scale = 1; scale <= 4; ++scale) {
        auto* button = new QPushButton(QStringLiteral("%1×").arg(scale), this);
        // Push buttons in a dialog are auto-default, so Enter on a focused scale button would
        // press it instead of OK.
        button->setAutoDefault(false);
        button->setFixedWidth(40);
        connect(button, &QPushButton::clicked, this, [this, scale] { WidthBox->setValue(Scaled(Natural.width(), scale)); });
        scales->addWidget(button);
    }
    scales->addStretch();

    auto* transparent = new QRadioButton(QStringLiteral("透明"), this);
    WhiteBackground = new QRadioButton(QStringLiteral("白色"), this);
    transparent->setChecked(true);
    auto* backgrounds = new QHBoxLayout;
    backgrounds->addWidget(transparent);
    backgrounds->addWidget(WhiteBackground);
    backgrounds->addStretch();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("宽度:"), this), 0, 0);
    grid->addWidget(WidthBox, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("高度:"), this), 1, 0);
    grid->addWidget(HeightBox, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("倍数:"), this), 2, 0);
    grid->addLayout(scales, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("背景:"), this), 3, 0);
    grid->addLayout(backgrounds, 3, 1);
    grid->addWidget(buttons, 4, 0, 1, 2);
    setFixedSize(sizeHint());
}

void PictureSizeDialog::WidthChanged(int width)
{
    // Without the blocker, rounding could change the width just entered: for 300 by 100, a width
    // of 302 gives a height of 101, which would push the width on to 303.
    const QSignalBlocker blocker(HeightBox);
    HeightBox->setValue(Scaled(Natural.height(), double(width) / Natural.width()));
}

void PictureSizeDialog::HeightChanged(int height)
{
    const QSignalBlocker blocker(WidthBox);
    WidthBox->setValue(Scaled(Natural.width(), double(height) / Natural.height()));
}

PictureRequest PictureSizeDialog::Request() const
{
    PictureRequest request;
    request.Size = QSize(WidthBox->value(), HeightBox->value());
    request.Background = WhiteBackground->isChecked() ? QColor(Qt::white) : QColor(Qt::transparent);
    return request;
}

int PictureSizeDialog::WholeScale(const QSize& natural, const QSize& size)
{
    // The empty test comes first because the remainder needs a width other than zero.
    if (natural.isEmpty() || size.width() % natural.width() != 0)
        return 0;
    const int scale = size.width() / natural.width();
    // The width proposes the scale and the height must confirm it: for 300 by 150, a size of 600
    // by 300 gives 2, but 600 by 301 gives 0.
    return size == natural * scale ? scale : 0;
}
