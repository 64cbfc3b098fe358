/*
 * Puts shipped faces in place of font families the system lacks, in two steps around the creation
 * of the application object. ChooseFontEngine comes first and reaches Qt only through an
 * environment variable, which has to be set before Qt picks its platform. LoadLayoutFonts comes
 * after, once Qt's font database can be asked and extended. Both work from the table of
 * LayoutSubstitutes, so where that is empty neither changes anything.
 */
#include "app/Fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>

#ifdef _WIN32
#include <windows.h>
#endif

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
        // A file can load and still carry another family name; the substitution would then point
        // at a family that file did not bring.
        if (!QFontDatabase::applicationFontFamilies(id).contains(face.substitute,
                                                                 Qt::CaseInsensitive)) {
            QFontDatabase::removeApplicationFont(id);
            return false;
        }
    }
    // With no files the loop proves nothing, so an empty list counts as a failure.
    return !face.files.isEmpty();
}

#ifdef _WIN32
int CALLBACK NoteFamilyFound(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;  // one is enough
}

// Whether the system's font list has `family`, asked of the system itself, as Qt does not run
// yet. When it cannot be asked, the family counts as there, which keeps the system's engine.
bool SystemHasFamily(const QString& family) {
    const HDC screen = ::GetDC(nullptr);
    if (screen == nullptr) return true;
    LOGFONTA wanted{};
    // The zeroed structure would mean ANSI_CHARSET and limit the search to that character set.
    wanted.lfCharSet = DEFAULT_CHARSET;
    const QByteArray name = family.toLatin1();
    ::lstrcpynA(wanted.lfFaceName, name.constData(), LF_FACESIZE);
    bool found = false;
    ::EnumFontFamiliesExA(screen, &wanted, NoteFamilyFound, reinterpret_cast<LPARAM>(&found), 0);
    ::ReleaseDC(nullptr, screen);
    return found;
}
#endif

}  // namespace

QStringList LoadSubstituteFonts(const QString& folder, const std::vector<SubstituteFace>& faces) {
    const QStringList families = QFontDatabase::families();
    const QDir dir(folder);
    QStringList mapped;
    for (const SubstituteFace& face : faces) {
        // Whole names are compared, ignoring case: "Arial Narrow" in the list does not make
        // "Arial" count as present.
        if (families.contains(face.requested, Qt::CaseInsensitive)) continue;
        if (!LoadFace(dir, face)) continue;
        QFont::insertSubstitution(face.requested, face.substitute);
        mapped << face.requested;
    }
    return mapped;
}

void ChooseFontEngine() {
#ifdef _WIN32
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
    for (const SubstituteFace& face : LayoutSubstitutes()) {
        // The engine serves the whole process, so one missing family decides: with Arial present
        // and Arial Narrow absent, both are drawn by FreeType.
        if (!SystemHasFamily(face.requested)) {
            qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
            return;
        }
    }
#endif
}

void LoadLayoutFonts() {
    if (LayoutSubstitutes().empty()) return;
    LoadSubstituteFonts(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"),
                        LayoutSubstitutes());
}

}  // namespace zelk::app
