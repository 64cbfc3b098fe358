/*
 * Loads Qt's own translations and then the program's for the default locale, and installs those it
 * finds.
 */
#include "Translations.h"

#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace zelk::operator_ {

namespace {

// Folders in order of preference, the one from the environment first. The application object must
// exist already, as applicationDirPath depends on it.
QStringList TranslationFolders() {
    QStringList folders;
    const QString chosen = qEnvironmentVariable("ZELK_QRT_TRANSLATIONS");
    if (!chosen.isEmpty()) folders << chosen;
    const QDir programs(QCoreApplication::applicationDirPath());
    folders << programs.filePath(QStringLiteral("../share/zelk-qrt-master/translations"))
            << programs.filePath(QStringLiteral("translations"));
    return folders;
}

}  // namespace

void InstallTranslations(QCoreApplication& application) {
    const QLocale locale;
    auto* qt = new QTranslator(&application);
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    // The first folder with a fitting file wins. Qt searches the translator installed last first,
    // so the program's texts take precedence over Qt's.
    for (const QString& folder : TranslationFolders()) {
        auto* own = new QTranslator(&application);
        if (own->load(locale, QStringLiteral("zelk-qrt-operator"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(own);
            return;
        }
        delete own;
    }
}

}  // namespace zelk::operator_
