#include "Style.h"

#include "MessageBoxes.h"
#include "WindowIconPictures.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QMetaEnum>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace {

QString ReadResource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Lines of "Role #rrggbb" over the base style's own palette; "#" starts a comment line.
QPalette ReadPalette(const QString& text, QPalette palette)
{
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() < 2 || fields[0].startsWith(QLatin1Char('#')))
            continue;
        bool known = false;
        const int role = roles.keyToValue(fields[0].toLatin1().constData(), &known);
        if (!known)
            continue;
        palette.setColor(QPalette::All, QPalette::ColorRole(role), QColor(fields[1]));
        if (fields.size() >= 3)
            palette.setColor(QPalette::Disabled, QPalette::ColorRole(role), QColor(fields[2]));
    }
    return palette;
}

} // namespace

// Outside any namespace, as the resource initialiser requires.
static void RegisterResources()
{
    Q_INIT_RESOURCE(quorvia);
}

void LoadProgramResources()
{
    RegisterResources();
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (std::size_t i = 0; i < WindowIconPictureCount; ++i) {
        const IconPicture& picture = WindowIconPictures[i];
        const QImage image(reinterpret_cast<const uchar*>(picture.Pixels), picture.Width, picture.Height,
                           picture.Premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

bool ApplyStyle(const QString& name)
{
    LoadProgramResources();
    const QString folder = QStringLiteral(":/styles/") + name + QLatin1Char('/');
    const QString sheet = ReadResource(folder + QStringLiteral("style.qss"));
    const QString colours = ReadResource(folder + QStringLiteral("palette.txt"));
    if (sheet.isEmpty() || colours.isEmpty()) {
        MessageBoxes::ShowStyleNotFound(name);
        return false;
    }
    // Without this, controls inside styled containers fall back to the application font
    // instead of inheriting the window's.
    QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles);
    QStyle* base = QStyleFactory::create(QStringLiteral("Fusion"));
    QApplication::setStyle(base);
    QApplication::setPalette(ReadPalette(colours, base->standardPalette()));
    qApp->setStyleSheet(sheet);
    return true;
}

// "宋体" where it exists, else a Song/Ming face, else whatever CJK face fontconfig offers. Where
// "宋体" is missing, a serif face with room below the baseline comes first and draws the Latin
// letters: the Ming faces at 12 pixels put "_" below their line's box, where a selection's
// highlight, a list's row or a field's edge cuts it off ("a_.png" read "a .png"). The Chinese
// characters come from the Ming face all the same. Only installed faces are named, found once in
// the font list Qt has already read: a name Qt does not find first in a list costs it a search
// through every installed font, at every size. With none of them installed, "宋体" alone leaves
// the choice to fontconfig.
QFont SongFont(int pixelSize)
{
    static const QStringList families = [] {
        // Qt names a face made by several foundries "Family [Foundry]".
        QSet<QString> installed;
        for (const QString& family : QFontDatabase::families())
            installed.insert(family.section(QStringLiteral(" ["), 0, 0).toCaseFolded());
        QStringList chosen;
        for (const QString& family : {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("DejaVu Serif"),
                                      QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL SungtiL GB"),
                                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
                                      QStringLiteral("WenQuanYi Zen Hei")}) {
            if (installed.contains(family.toCaseFolded()))
                chosen << family;
        }
        return chosen.isEmpty() ? QStringList{QStringLiteral("宋体")} : chosen;
    }();
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    return font;
}
