#pragma once

// The kinds of control the window needs that Qt has no ready match for: a panel with the
// classic raised and lowered bevels and an optional centred caption, the logo, and a port box
// that says when it drops down its list.

#include <QComboBox>
#include <QString>
#include <QWidget>
#include <functional>

namespace zelk::app {

enum class Bevel { None, Raised, Lowered };

class BevelPanel final : public QWidget {
  public:
    BevelPanel(QWidget* parent, Bevel outer, Bevel inner);

    // The centred caption; also the panel's accessible name, so a screen reader reads what it
    // shows.
    void SetCaption(const QString& caption);
    const QString& Caption() const { return caption_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Bevel outer_;
    Bevel inner_;
    QString caption_;
};

// The 52 x 20 logo at the left of the top bar.
class LogoImage final : public QWidget {
  public:
    explicit LogoImage(QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A combo box that runs `beforeDropDown` each time it is about to show its list, so that the
// list can be read afresh just before the operator looks at it.
class PortBox final : public QComboBox {
  public:
    using QComboBox::QComboBox;

    void showPopup() override;

    std::function<void()> beforeDropDown;
};

}  // namespace zelk::app
