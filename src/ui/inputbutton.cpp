/*
 * Draws a round lamp over the left edge of a push button after the button paints itself. setOn
 * repaints at once, and the colour looks at the enabled state before on or off.
 */
#include "ui/inputbutton.h"

#include <QPainter>

namespace {
constexpr int lampSize = 10;
constexpr int lampX = 5;
const QColor lampOn(76, 175, 80);
} // namespace

InputButton::InputButton(QWidget* parent)
    : QPushButton(parent)
{ }

void InputButton::setOn(bool on)
{
    m_on = on;
    update();
}

QColor InputButton::lampColor() const
{
    if (!isEnabled())
        return Qt::gray;
    return m_on ? lampOn : QColor(Qt::red);
}

QSize InputButton::sizeHint() const
{
    // For example, a plain hint of 80x30 becomes 110x30: 15 pixels (a 5-pixel offset plus the
    // 10-pixel lamp) on each side.
    return QPushButton::sizeHint() + QSize(2 * (lampX + lampSize), 0);
}

void InputButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(lampColor());
    painter.drawEllipse(lampX, (height() - lampSize) / 2, lampSize, lampSize);
}
