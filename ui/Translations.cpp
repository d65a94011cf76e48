/*
 * Puts Qt's own texts into the system's language and names that language for the engine. The
 * catalogues are installed first and a small Chinese table last, because Qt asks the newest
 * translator first. The translators are children of the application object, so it must exist
 * before they are loaded.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// Texts that Qt's Chinese catalogues lack: the file dialogs' type column showed "Folder".
class MissingQtTexts : public QTranslator {
public:
    explicit MissingQtTexts(bool traditional, QObject* parent)
        : QTranslator(parent), Traditional(traditional)
    {
    }

    // A QTranslator with no catalogue loaded counts as empty; this one answers from its table
    // instead.
    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        struct Text {
            const char* Context;
            const char* Source;
            const char* Simplified;
            const char* Traditional;
        };
        static const Text texts[] = {
            {"QAbstractFileIconProvider", "Folder", "文件夹", "資料夾"},
            {"QAbstractFileIconProvider", "File Folder", "文件夹", "資料夾"},
            {"QAbstractFileIconProvider", "Drive", "驱动器", "磁碟機"},
            {"QAbstractFileIconProvider", "File", "文件", "檔案"},
            {"QAbstractFileIconProvider", "%1 File", "%1 文件", "%1 檔案"},
        };
        for (const Text& text : texts) {
            if (qstrcmp(context, text.Context) == 0 && qstrcmp(sourceText, text.Source) == 0)
                return QString::fromUtf8(Traditional ? text.Traditional : text.Simplified);
        }
        // A null string, unlike an empty one, makes Qt go on to the next translator.
        return {};
    }

private:
    bool Traditional;
};

} // namespace

void LoadQtTranslations()
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* catalogue : {"qtbase", "qtwebengine"}) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        // The underscore joins catalogue and locale, as in qtbase_zh_CN, and shorter names are
        // tried after it.
        if (translator->load(QLocale::system(), QString::fromLatin1(catalogue), QStringLiteral("_"), folder))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
    // Asked before the catalogues, answering only for what they lack.
    const QLocale locale = QLocale::system();
    // The script decides, not the country: zh_TW gives the traditional column, zh_CN the
    // simplified one.
    if (locale.language() == QLocale::Chinese)
        QCoreApplication::installTranslator(
            new MissingQtTexts(locale.script() == QLocale::TraditionalChineseScript, QCoreApplication::instance()));
}

const char* EngineLocaleName()
{
    // The engine would take "zh" for Chinese as spoken in China, and finds no pages for it.
    static const QByteArray name = [] {
        const QLocale locale = QLocale::system();
        // The C locale's name is just "C", which is no language tag.
        if (locale.language() == QLocale::C)
            return QByteArray("en-US");
        return locale.name().replace(QLatin1Char('_'), QLatin1Char('-')).toLatin1();
    }();
    return name.constData();
}
