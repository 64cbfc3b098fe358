#pragma once

// Finding the window's controls by their object names, as the tests and accessibility tools do.

#include <gtest/gtest.h>

#include <QString>
#include <QWidget>

namespace zelk::app::test {

// The control of `form` named `name`; a failed expectation (and null) when there is none.
template <typename Widget = QWidget>
Widget* FindControl(const QWidget& form, const QString& name) {
    auto* widget = form.findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
}

// What the message bar shows, as it tells screen readers.
inline QString MessageBarText(const QWidget& form) {
    return FindControl(form, QStringLiteral("pMsgBar"))->accessibleName();
}

}  // namespace zelk::app::test
