/*
 * Paints the panels and the logo with QPainter and adds a hook to the port list. A panel's bevels
 * are drawn from the edge inwards, each step handing on the rectangle it left, and the caption
 * goes into what remains. Painting reads stored state, so a caption change only stores the text
 * and asks Qt for a repaint.
 */
#include "app/Widgets.h"

#include <QPainter>
#include <QPainterPath>

namespace zelk::app {

namespace {

// Draws a one-pixel bevel on the edge of `rect` and returns the rectangle inside it.
QRect DrawBevel(QPainter& painter, const QRect& rect, Bevel bevel, const QPalette& palette) {
    // With no bevel the rectangle comes back unshrunk, so an inner bevel then lands on the panel's
    // own edge.
    if (bevel == Bevel::None) return rect;
    const QColor light = palette.color(QPalette::Light);
    const QColor dark = palette.color(QPalette::Dark);
    const QColor topLeft = bevel == Bevel::Raised ? light : dark;
    const QColor bottomRight = bevel == Bevel::Raised ? dark : light;
    painter.setPen(topLeft);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    // Drawn second, so the corners shared with the first two lines, top right and bottom left,
    // take this colour.
    painter.setPen(bottomRight);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
    return rect.adjusted(1, 1, -1, -1);
}

}  // namespace

BevelPanel::BevelPanel(QWidget* parent, Bevel outer, Bevel inner)
    : QWidget(parent), outer_(outer), inner_(inner) {
    setAutoFillBackground(true);
}

void BevelPanel::SetCaption(const QString& caption) {
    caption_ = caption;
    setAccessibleName(caption);
    update();
}

void BevelPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect inside = DrawBevel(painter, rect(), outer_, palette());
    inside = DrawBevel(painter, inside, inner_, palette());
    if (caption_.isEmpty()) return;
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(inside, Qt::AlignCenter | Qt::TextSingleLine, caption_);
}

LogoImage::LogoImage(QWidget* parent) : QWidget(parent) {}

void LogoImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath badge;
    badge.addRoundedRect(frame, 4, 4);
    painter.fillPath(badge, QColor(0, 0, 128));
    // A red signal wave across the lower edge: a line that carries frames.
    QPainterPath wave;
    wave.moveTo(3, 16);
    // x runs 3, 9, … 45, giving eight pulses six pixels apart; the last one ends at 49.5, inside
    // the 52-pixel width.
    for (int x = 3; x <= 49; x += 6) {
        wave.lineTo(x + 1.5, 16);
        wave.lineTo(x + 1.5, 13);
        wave.lineTo(x + 4.5, 13);
        wave.lineTo(x + 4.5, 16);
    }
    painter.setPen(QPen(QColor(255, 64, 64), 1.2));
    painter.drawPath(wave);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(10);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 1, width(), 12), Qt::AlignCenter, QStringLiteral("ZELK"));
}

void PortBox::showPopup() {
    // Runs before the base call, so a list changed here is the one that drops down; an empty
    // std::function would throw if called.
    if (beforeDropDown) beforeDropDown();
    QComboBox::showPopup();
}

}  // namespace zelk::app
