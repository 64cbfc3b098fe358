#include "app/Fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>

namespace zelk::app {

const std::vector<SubstituteFace>& LayoutSubstitutes() {
#ifdef _WIN32
    static const std::vector<SubstituteFace> faces = {
        {QStringLiteral("Arial"),
         QStringLiteral("Liberation Sans"),
         {QStringLiteral("LiberationSans-Regular.ttf"), QStringLiteral("LiberationSans-Bold.ttf")}},
        {QStringLiteral("Arial Narrow"),
         QStringLiteral("Liberation Sans Narrow"),
         {QStringLiteral("LiberationSansNarrow-Regular.ttf"),
          QStringLiteral("LiberationSansNarrow-Bold.ttf")}},
    };
#else
    static const std::vector<SubstituteFace> faces;
#endif
    return faces;
}

namespace {

// True when every file loaded and brought the substitute's family.
bool LoadFace(const QDir& folder, const SubstituteFace& face) {
    for (const QString& file : face.files) {
        const int id = QFontDatabase::addApplicationFont(folder.filePath(file));
        if (id < 0) return false;
        if (!QFontDatabase::applicationFontFamilies(id).contains(face.substitute,
                                                                 Qt::CaseInsensitive)) {
            QFontDatabase::removeApplicationFont(id);
            return false;
        }
    }
    return !face.files.isEmpty();
}

}  // namespace

QStringList LoadSubstituteFonts(const QString& folder, const std::vector<SubstituteFace>& faces) {
    const QStringList families = QFontDatabase::families();
    const QDir dir(folder);
    QStringList mapped;
    for (const SubstituteFace& face : faces) {
        if (families.contains(face.requested, Qt::CaseInsensitive)) continue;
        if (!LoadFace(dir, face)) continue;
        QFont::insertSubstitution(face.requested, face.substitute);
        mapped << face.requested;
    }
    return mapped;
}

void LoadLayoutFonts() {
    if (LayoutSubstitutes().empty()) return;
    LoadSubstituteFonts(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"),
                        LayoutSubstitutes());
}

}  // namespace zelk::app
