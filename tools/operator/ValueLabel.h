#pragma once

// Labels whose text changes (a verdict, a count): the accessible name stays the label's object
// name, so that a screen reader or a test robot finds it by that name, and the value, the text, is
// also its accessible description, which is how they read it: Qt's labels offer no text
// interface on the accessibility bus.

#include <QLabel>

namespace zelk::operator_ {

// A label named `name`, for its object and accessible names.
QLabel* NewValueLabel(const char* name, QWidget* parent);
// Shows `text` as the label's value.
void ShowValue(QLabel* label, const QString& text);

}  // namespace zelk::operator_
