/*
 * Draws an animated on/off switch in layers: the widget's own rounded frame, a track child that
 * widens from knob size to the full inner width, and a round knob child that slides across it,
 * with two text labels placed beneath them. setValue jumps straight to a state, while a mouse
 * press animates the knob's pos and the track's size towards the other state; both emit Switched
 * and Changed. m_enabled gates clicks, chooses the gradients of all three layers and, together
 * with m_value, decides whether the on label shows.
 */
#include "ui/switchbutton.h"

#include <QPainter>

namespace {

// knobSize is the knob's diameter and the track's height, and inset is the gap to the frame, so
// the 24-pixel-high switch holds a 20-pixel knob with 2 pixels above and below.
constexpr int knobSize = 20;
constexpr int inset = 2;

struct StyleInfo
{
    const char* off;
    const char* on;
    QPoint offAt;
    QPoint onAt;
    int width;
};

// Each style gives both label texts, their positions and the widget width; style 3 has no text and
// is 45 wide, and any unlisted style gets "Off"/"On".
StyleInfo styleInfo(int style)
{
    switch (style) {
    case 0:
        return { "No", "Yes", { 33, 5 }, { 12, 5 }, 60 };
    case 2:
        return { "false", "true", { 28, 5 }, { 12, 5 }, 60 };
    case 3:
        return { "", "", { 31, 5 }, { 12, 5 }, 45 };
    default:
        return { "Off", "On", { 31, 5 }, { 15, 5 }, 60 };
    }
}

QLinearGradient gradient(QPointF from, QPointF to, const QList<QPair<qreal, QColor>>& stops)
{
    QLinearGradient result(from, to);
    for (const auto& stop : stops)
        result.setColorAt(stop.first, stop.second);
    return result;
}

} // namespace

// The green track that grows under the knob.
class SwitchButton::SwitchBackground : public QWidget
{
public:
    SwitchBackground(QWidget* parent, QColor color)
        : QWidget(parent)
        , m_color(color)
        , m_enabledGradient(gradient({ 0, 25 }, { 70, 0 },
              { { 0.0, QColor(154, 194, 50) }, { 0.25, QColor(154, 210, 50) },
                  { 0.95, QColor(154, 194, 50) } }))
        , m_disabledGradient(gradient({ 0, 25 }, { 70, 0 },
              { { 0.0, QColor(190, 190, 190) }, { 0.25, QColor(230, 230, 230) },
                  { 0.95, QColor(190, 190, 190) } }))
    {
        // Only the height is fixed, because the width is what trackSize sets and the size
        // animation changes.
        setFixedHeight(knobSize);
    }

    void setEnabled(bool flag) { m_enabled = flag; }

protected:
    // A flat rounded rect with a gradient rect one pixel smaller inside it, leaving a one-pixel
    // rim.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_enabled ? QColor(154, 190, 50) : QColor(150, 150, 150));
        painter.drawRoundedRect(0, 0, width(), height(), 10, 10);
        painter.setBrush(m_enabled ? m_enabledGradient : m_disabledGradient);
        painter.drawRoundedRect(1, 1, width() - 2, height() - 2, 8, 8);
    }

private:
    QColor m_color;
    QColor m_borderColor { 170, 170, 170 };
    QLinearGradient m_enabledGradient;
    QLinearGradient m_disabledGradient;
    bool m_enabled = true;
};

// The round knob.
class SwitchButton::SwitchCircle : public QWidget
{
public:
    SwitchCircle(QWidget* parent, QColor color)
        : QWidget(parent)
        , m_color(color)
        , m_radial(QPointF(knobSize / 2, knobSize / 2), 12)
        , m_enabledGradient(gradient({ 3, 18 }, { 20, 4 },
              { { 0.0, Qt::white }, { 0.55, QColor(230, 230, 230) }, { 0.72, Qt::white },
                  { 1.0, Qt::white } }))
        , m_disabledGradient(gradient({ 3, 18 }, { 20, 4 },
              { { 0.0, QColor(230, 230, 230) }, { 0.55, QColor(210, 210, 210) },
                  { 0.72, QColor(230, 230, 230) }, { 1.0, QColor(230, 230, 230) } }))
    {
        setFixedSize(knobSize, knobSize);
        m_radial.setColorAt(0.0, Qt::white);
        m_radial.setColorAt(0.6, Qt::white);
        m_radial.setColorAt(1.0, QColor(205, 205, 205));
    }

    void setEnabled(bool flag) { m_enabled = flag; }

protected:
    // Four concentric circles of 20, 18, 16 and 14 pixels: border, radial shade, grey ring, then
    // the gradient face.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_borderColor);
        painter.drawEllipse(0, 0, 20, 20);
        painter.setBrush(m_radial);
        painter.drawEllipse(1, 1, 18, 18);
        painter.setBrush(QColor(210, 210, 210));
        painter.drawEllipse(2, 2, 16, 16);
        painter.setBrush(m_enabled ? m_enabledGradient : m_disabledGradient);
        painter.drawEllipse(3, 3, 14, 14);
    }

private:
    QColor m_color;
    QColor m_borderColor { 120, 120, 120 };
    QRadialGradient m_radial;
    QLinearGradient m_enabledGradient;
    QLinearGradient m_disabledGradient;
    bool m_enabled = true;
};

SwitchButton::SwitchButton(QWidget* parent, int style)
    : QWidget(parent)
    , m_outerGradient(gradient({ 35, 30 }, { 35, 0 },
          { { 0.0, QColor(210, 210, 210) }, { 0.25, Qt::white }, { 0.82, Qt::white },
              { 1.0, QColor(210, 210, 210) } }))
    , m_innerGradient(gradient({ 50, 30 }, { 35, 0 },
          { { 0.0, QColor(230, 230, 230) }, { 0.25, Qt::white }, { 0.82, Qt::white },
              { 1.0, QColor(230, 230, 230) } }))
    , m_innerDisabledGradient(gradient({ 50, 30 }, { 35, 0 },
          { { 0.0, QColor(200, 200, 200) }, { 0.25, QColor(230, 230, 230) },
              { 0.82, QColor(230, 230, 230) }, { 1.0, QColor(200, 200, 200) } }))
{
    const StyleInfo info = styleInfo(style);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // knobPosition and trackSize read width(), so they follow the style's width; at 60 the on knob
    // sits at x 60 - 20 - 2 = 38 and the on track is 56 by 20.
    setFixedSize(info.width, 24);

    // Created in drawing order: the knob above all, the on label above the track, the track
    // above the off label.
    m_offLabel = new QLabel(QString::fromLatin1(info.off), this);
    m_track = new SwitchBackground(this, m_onColor);
    m_onLabel = new QLabel(QString::fromLatin1(info.on), this);
    m_knob = new SwitchCircle(this, m_offColor);

    m_offLabel->setStyleSheet(QStringLiteral("color: rgb(255, 120, 120); font-weight: bold;"));
    m_onLabel->setStyleSheet(QStringLiteral("color: rgb(255, 255, 255); font-weight: bold;"));
    m_offLabel->move(info.offAt);
    m_onLabel->move(info.onAt);
    // The children start in the off layout, the same as trackSize(false) and knobPosition(false).
    m_track->resize(knobSize, knobSize);
    m_track->move(inset, inset);
    m_knob->move(inset, inset);

    // Both animations are parented to the switch and reused for every click.
    m_knobAnimation = new QPropertyAnimation(m_knob, "pos", this);
    m_trackAnimation = new QPropertyAnimation(m_track, "size", this);
}

QWidget* SwitchButton::knob() const
{
    return m_knob;
}

QWidget* SwitchButton::track() const
{
    return m_track;
}

QPoint SwitchButton::knobPosition(bool value) const
{
    return value ? QPoint(width() - knobSize - inset, inset) : QPoint(inset, inset);
}

QSize SwitchButton::trackSize(bool value) const
{
    return value ? QSize(width() - 2 * inset, knobSize) : QSize(knobSize, knobSize);
}

void SwitchButton::applyLabelRule()
{
    // The on label is hidden only when the switch is disabled and off.
    m_onLabel->setVisible(m_enabled || m_value);
}

void SwitchButton::setValue(bool value)
{
    // Running animations are stopped first so they cannot move the children after the jump; both
    // signals are emitted even when the value does not change.
    m_knobAnimation->stop();
    m_trackAnimation->stop();
    m_value = value;
    m_knob->move(knobPosition(value));
    m_track->resize(trackSize(value));
    applyLabelRule();
    emit Switched(m_value);
    emit Changed();
}

void SwitchButton::setEnabled(bool flag)
{
    m_enabled = flag;
    // The children's own setEnabled only records the flag that chooses their gradient;
    // QWidget::setEnabled runs last, for the switch itself.
    m_knob->setEnabled(flag);
    m_track->setEnabled(flag);
    applyLabelRule();
    QWidget::setEnabled(flag);
}

void SwitchButton::mousePressEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    if (!m_enabled)
        return;
    // Each click restarts from the layout of m_value, so a second click during an animation first
    // jumps to the first one's end position.
    m_knobAnimation->stop();
    m_trackAnimation->stop();
    m_knobAnimation->setDuration(m_duration);
    m_trackAnimation->setDuration(m_duration);
    m_knobAnimation->setStartValue(knobPosition(m_value));
    m_knobAnimation->setEndValue(knobPosition(!m_value));
    m_trackAnimation->setStartValue(trackSize(m_value));
    m_trackAnimation->setEndValue(trackSize(!m_value));
    m_knobAnimation->start();
    m_trackAnimation->start();
    // m_value flips at once, so Switched carries the new state while the knob is still moving.
    m_value = !m_value;
    emit Switched(m_value);
    emit Changed();
}

// Four nested rounded rects, each inset one pixel more: the border with m_radius, the outer
// gradient, a grey ring, and the inner gradient chosen by m_enabled.
void SwitchButton::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_borderColor);
    painter.drawRoundedRect(0, 0, w, h, m_radius, m_radius);
    painter.setBrush(m_outerGradient);
    painter.drawRoundedRect(1, 1, w - 2, h - 2, 10, 10);
    painter.setBrush(QColor(210, 210, 210));
    painter.drawRoundedRect(2, 2, w - 4, h - 4, 10, 10);
    painter.setBrush(m_enabled ? m_innerGradient : m_innerDisabledGradient);
    painter.drawRoundedRect(3, 3, w - 6, h - 6, 7, 7);
}

void SwitchButton::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
}
