#include "Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void LoadQtTranslations()
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* catalogue : {"qtbase", "qtwebengine"}) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QLocale::system(), QString::fromLatin1(catalogue), QStringLiteral("_"), folder))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

const char* EngineLocaleName()
{
    // The engine would take "zh" for Chinese as spoken in China, and finds no pages for it.
    static const QByteArray name = [] {
        const QLocale locale = QLocale::system();
        if (locale.language() == QLocale::C)
            return QByteArray("en-US");
        return locale.name().replace(QLatin1Char('_'), QLatin1Char('-')).toLatin1();
    }();
    return name.constData();
}
