#pragma once

// The two kinds of control the window needs that Qt has no ready match for: a panel with the
// classic raised and lowered bevels and an optional centred caption, and the logo.

#include <QString>
#include <QWidget>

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

}  // namespace zelk::app
