// A translation a line makes from the template, dropped into the translations folder without a
// code change: the set-up view's button and a tile's verdict come out in its language. The
// texts are found by the contexts lupdate writes into the template, so this also holds the
// template's extraction and the code's lookups to one another.

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QPushButton>

#include "OperatorTestSupport.h"
#include "SetupView.h"
#include "TileState.h"
#include "Translations.h"

namespace zelk::operator_ {
namespace {

TEST(Translations, ALanguageFileInTheFolderTranslatesTheWindowWithoutACodeChange) {
    // The template a translator starts from holds the texts translated here, in their contexts
    // (as lupdate finds them in the code).
    QFile templateFile(QStringLiteral(ZELK_OPERATOR_TEMPLATE));
    ASSERT_TRUE(templateFile.open(QIODevice::ReadOnly));
    const QString templateText = QString::fromUtf8(templateFile.readAll());
    for (const char* text : {"<name>FixtureTile</name>", "<source>waiting</source>",
                             "<name>zelk::operator_::SetupView</name>", "<source>Start</source>"})
        EXPECT_TRUE(templateText.contains(QLatin1String(text))) << text;

    QApplication& application = test::TestApplication();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    qputenv("ZELK_QRT_TRANSLATIONS", ZELK_TEST_TRANSLATIONS);
    InstallTranslations(application);

    SetupView view([] { return std::vector<SystemPort>{}; });
    const auto* start = view.findChild<QPushButton*>(QStringLiteral("start"));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), QStringLiteral("Starten"));
    EXPECT_EQ(TileState(7).Verdict(), QStringLiteral("wartet"));
    // A text the translation leaves out stays as written.
    EXPECT_EQ(
        TileState::VerdictOf(test::EndedUnit(records::Verdict::Pass, "00:1A:2B:3C:4D:01", {})),
        QStringLiteral("PASS"));
}

}  // namespace
}  // namespace zelk::operator_
