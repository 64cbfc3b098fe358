#pragma once

// The window's texts in the user's language, where a translation file for it is installed.

#include <QCoreApplication>

namespace zelk::operator_ {

// Loads zelk-qrt-operator_<language>.qm for the user's locale, with Qt's own texts in that
// language, from ZELK_QRT_TRANSLATIONS, else from the translations folder beside the program
// (share/zelk-qrt-master/translations, or translations/ next to the program on Windows).
// A language without a file leaves the texts as written.
void InstallTranslations(QCoreApplication& application);

}  // namespace zelk::operator_
