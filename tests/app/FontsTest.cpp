// The layout's fonts loaded from the program's fonts folder when the system lacks them.

#include "app/Fonts.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QTemporaryDir>

#include "app/TestSupport.h"

namespace zelk::app {
namespace {

// Debian's fonts-liberation, which the Windows build ships.
const QString kLiberation = QStringLiteral("/usr/share/fonts/truetype/liberation/");

// SetUp copies `files` into a temporary folder, and the test then hands the same list to
// LoadSubstituteFonts with `requested` and `substitute`. `mapped` is the one expected answer for
// both the returned list and Qt's substitution table.
struct FontCase {
    const char* name;
    const char* requested;   // never a family of this system, unless `present`
    const char* substitute;  // the family the files must bring
    QStringList files;       // in the fonts folder; "Broken.ttf" is not a font
    bool mapped;
};

void PrintTo(const FontCase& c, std::ostream* out) {
    *out << c.name;
}

class SubstituteFonts : public ::testing::TestWithParam<FontCase> {
  protected:
    void SetUp() override {
        // Comes first because Qt's font classes need an application object.
        test::TestApplication();
        ASSERT_TRUE(folder.isValid());
        for (const QString& file : GetParam().files) {
            const QString target = folder.filePath(file);
            if (file == QStringLiteral("Broken.ttf")) {
                // The destructor flushes and closes the file at the end of this branch, so the
                // bytes are on disk before the folder is read.
                QFile broken(target);
                ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
                broken.write("not a font");
            } else {
                // QFile::copy returns false when the source is absent, and a failed assertion in
                // SetUp keeps the test body from running on a half-filled folder.
                ASSERT_TRUE(QFile::copy(kLiberation + file, target)) << file.toStdString();
            }
        }
    }
    QTemporaryDir folder;
};

TEST_P(SubstituteFonts, MapsARequestedFamilyOnlyToAFaceLoadedFromTheFolder) {
    const FontCase& c = GetParam();
    const QString requested = QString::fromLatin1(c.requested);
    const QStringList mapped = LoadSubstituteFonts(
        folder.path(), {{requested, QString::fromLatin1(c.substitute), c.files}});

    EXPECT_EQ(mapped.contains(requested), c.mapped);
    // Qt keeps substitutions for the whole process, so a `requested` name must not be reused by
    // another case. Case is ignored so that the spelling Qt stores does not matter.
    EXPECT_EQ(QFont::substitutes(requested).contains(QString::fromLatin1(c.substitute),
                                                     Qt::CaseInsensitive),
              c.mapped);
    if (c.mapped) {
        // Both weights the layout uses come from the substitute.
        for (const bool bold : {false, true}) {
            // The font asks for the lacking family; QFontInfo reports the face Qt really matched,
            // which shows that the substitution takes effect.
            QFont font(requested);
            font.setPixelSize(11);
            font.setBold(bold);
            const QFontInfo shown(font);
            EXPECT_EQ(shown.family(), QString::fromLatin1(c.substitute)) << "bold " << bold;
            EXPECT_EQ(shown.bold(), bold);
        }
    }
}

// The unmapped cases fail for different reasons. FileNotAFont includes one good Narrow face, so a
// single unreadable file is enough to refuse the mapping, while FileOfAnotherFamily loads a real
// font that does not bring the substitute family.
INSTANTIATE_TEST_SUITE_P(
    Faces, SubstituteFonts,
    ::testing::Values(
        FontCase{"LackedFamilyMapped",
                 "Zelk Lacked Narrow",
                 "Liberation Sans Narrow",
                 {"LiberationSansNarrow-Regular.ttf", "LiberationSansNarrow-Bold.ttf"},
                 true},
        FontCase{"FamilyOfTheSystemLeftAlone",
                 "Liberation Sans",
                 "Liberation Sans Narrow",
                 {"LiberationSansNarrow-Regular.ttf", "LiberationSansNarrow-Bold.ttf"},
                 false},
        FontCase{"FilesMissing", "Zelk Lacked Missing", "Liberation Sans Narrow", {}, false},
        FontCase{"FileNotAFont",
                 "Zelk Lacked Broken",
                 "Liberation Sans Narrow",
                 {"LiberationSansNarrow-Regular.ttf", "Broken.ttf"},
                 false},
        FontCase{"FileOfAnotherFamily",
                 "Zelk Lacked Other",
                 "Liberation Sans Narrow",
                 {"LiberationSans-Regular.ttf"},
                 false}),
    [](const ::testing::TestParamInfo<FontCase>& face) { return std::string(face.param.name); });

}  // namespace
}  // namespace zelk::app
