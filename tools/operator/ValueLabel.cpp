/*
 * Builds mouse-selectable labels and keeps the text and the accessible description of each in
 * step: ShowValue writes both, or neither when the text is unchanged.
 */
#include "ValueLabel.h"

namespace zelk::operator_ {

QLabel* NewValueLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAccessibleName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

void ShowValue(QLabel* label, const QString& text) {
    if (label->text() == text) return;
    label->setText(text);
    label->setAccessibleDescription(text);
}

}  // namespace zelk::operator_
