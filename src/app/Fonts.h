#pragma once

// The layout's fonts on a PC that lacks them. The window asks for Arial and Arial Narrow on
// Windows; Arial Narrow comes with Office, not with Windows, and Wine has neither, so labels
// would fall back to a wider face and be cut. The Windows build ships the metric-compatible
// Liberation faces in a fonts folder beside the program, and these stand in where needed.

#include <QString>
#include <QStringList>
#include <vector>

namespace zelk::app {

// A family the layout asks for, and the shipped face that stands in for it.
struct SubstituteFace {
    QString requested;   // e.g. "Arial Narrow"
    QString substitute;  // e.g. "Liberation Sans Narrow"
    QStringList files;   // the substitute's files in the fonts folder
};

// The layout's families that a system may lack, with the faces shipped for them: on Windows,
// Arial and Arial Narrow; elsewhere none, as the layout asks for the Liberation faces directly.
const std::vector<SubstituteFace>& LayoutSubstitutes();

// For each face whose requested family the system lacks, loads its files from `folder` and maps
// the family to it. A face whose files are missing or unreadable is left unmapped. Needs the
// application object. Returns the requested families now mapped.
QStringList LoadSubstituteFonts(const QString& folder, const std::vector<SubstituteFace>& faces);

// LoadSubstituteFonts for the layout, from the fonts folder beside the program.
void LoadLayoutFonts();

// Before the application object exists: where the system lacks a face of the layout, asks Qt
// for its FreeType font engine, which draws the shipped faces itself. The system's own engine
// draws fonts a program loads through the system's rasterizer, and Wine's leaves out glyphs of
// them at the layout's sizes (a capital I: "Daisy-chain n", "P Address"). A PC with the faces
// keeps the system's engine; so does a platform chosen with QT_QPA_PLATFORM.
void ChooseFontEngine();

}  // namespace zelk::app
