#pragma once

// The program's modal message dialog, behind one seam so that a test can answer it.

#include <QString>
#include <QStringList>

class QWidget;

namespace zelk::app {

enum class DialogKind { Error, Information, Confirmation };

// The button that closed a dialog.
inline constexpr int kDialogYes = 6;
inline constexpr int kDialogNo = 7;

class MessageDialog {
  public:
    virtual ~MessageDialog() = default;
    // Shows `text` modally: Error and Information with "&Yes" only, Confirmation with "&Yes" and
    // "&No"; `details`, when given, behind the dialog's own button for them (the reason behind a
    // fixed text, for a technician without a terminal). Returns kDialogYes or kDialogNo.
    virtual int Show(DialogKind kind, const QString& text, const QString& details = QString()) = 0;
};

// The dialog on screen: a QMessageBox with the kind's title and icon; "Yes" is the default
// button, Escape and the close box answer "No".
class QtMessageDialog final : public MessageDialog {
  public:
    explicit QtMessageDialog(QWidget* parent = nullptr) : parent_(parent) {}
    int Show(DialogKind kind, const QString& text, const QString& details = QString()) override;

  private:
    QWidget* parent_;
};

// The title a dialog of `kind` carries: "Error", "Information" or "Confirm".
QString DialogTitle(DialogKind kind);

// The buttons a dialog of `kind` offers, left to right: "&Yes", and "&No" for a confirmation.
QStringList DialogButtons(DialogKind kind);

}  // namespace zelk::app
