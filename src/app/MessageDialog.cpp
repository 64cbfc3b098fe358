/*
 * Turns a dialog kind into a title, an icon and button captions, and shows them in a modal
 * QMessageBox. Show takes its captions from DialogButtons, so the number of strings returned there
 * decides whether a "No" button exists.
 */
#include "app/MessageDialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace zelk::app {

QString DialogTitle(DialogKind kind) {
    switch (kind) {
        case DialogKind::Error:
            return QStringLiteral("Error");
        case DialogKind::Information:
            return QStringLiteral("Information");
        case DialogKind::Confirmation:
            return QStringLiteral("Confirm");
    }
    // Reached only by a value outside the enumeration, which gets an empty title.
    return {};
}

QStringList DialogButtons(DialogKind kind) {
    if (kind == DialogKind::Confirmation) return {QStringLiteral("&Yes"), QStringLiteral("&No")};
    return {QStringLiteral("&Yes")};
}

namespace {

QMessageBox::Icon DialogIcon(DialogKind kind) {
    switch (kind) {
        case DialogKind::Error:
            return QMessageBox::Critical;
        case DialogKind::Information:
            return QMessageBox::Information;
        case DialogKind::Confirmation:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

int QtMessageDialog::Show(DialogKind kind, const QString& text, const QString& details) {
    QMessageBox box(DialogIcon(kind), DialogTitle(kind), text, QMessageBox::NoButton, parent_);
    if (!details.isEmpty()) box.setDetailedText(details);
    const QStringList captions = DialogButtons(kind);
    QPushButton* yes = box.addButton(QMessageBox::Yes);
    // Replaces Qt's own caption, which may be translated, with the fixed one.
    yes->setText(captions.at(0));
    box.setDefaultButton(yes);
    if (captions.size() > 1) {
        QPushButton* no = box.addButton(QMessageBox::No);
        no->setText(captions.at(1));
        // Makes Escape and the close box count as "No".
        box.setEscapeButton(no);
    }
    // With one button, QMessageBox lets Escape and the close box press it: the callers of the
    // one-button dialogs ignore the answer anyway.
    box.exec();
    // Everything but a click on "Yes" is reported as kDialogNo.
    return box.clickedButton() == yes ? kDialogYes : kDialogNo;
}

}  // namespace zelk::app
