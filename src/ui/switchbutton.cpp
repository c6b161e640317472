#include "ui/switchbutton.h"

#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>

namespace {
constexpr int KnobSize = 20;
constexpr int Inset = 2;

QLinearGradient gradient(QPointF from, QPointF to, const QList<QPair<qreal, QColor>>& stops)
{
    QLinearGradient g(from, to);
    for (const auto& stop : stops)
        g.setColorAt(stop.first, stop.second);
    return g;
}
} // namespace

class SwitchButton::SwitchBackground : public QWidget
{
public:
    SwitchBackground(QWidget* parent, QColor color, bool rect = false)
        : QWidget(parent)
        , m_rect(rect)
        , m_color(color)
    {
        setFixedHeight(KnobSize);
        m_enabledGradient = gradient(QPointF(0, 25), QPointF(70, 0),
            { { 0.0, QColor(154, 194, 50) }, { 0.25, QColor(154, 210, 50) },
                { 0.95, QColor(154, 194, 50) } });
        m_disabledGradient = gradient(QPointF(0, 25), QPointF(70, 0),
            { { 0.0, QColor(190, 190, 190) }, { 0.25, QColor(230, 230, 230) },
                { 0.95, QColor(190, 190, 190) } });
    }
    void setTrackEnabled(bool enabled)
    {
        m_enabled = enabled;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const qreal radius = m_rect ? 0 : 10;
        p.setBrush(m_enabled ? QColor(154, 190, 50) : QColor(150, 150, 150));
        p.drawRoundedRect(QRectF(0, 0, width(), height()), radius, radius);
        p.setBrush(m_enabled ? m_enabledGradient : m_disabledGradient);
        p.drawRoundedRect(QRectF(1, 1, width() - 2, height() - 2), radius ? 8 : 0, radius ? 8 : 0);
    }

private:
    bool m_rect;
    QColor m_color;
    QColor m_borderColor { 170, 170, 170 };
    QLinearGradient m_enabledGradient;
    QLinearGradient m_disabledGradient;
    bool m_enabled = true;
};

class SwitchButton::SwitchCircle : public QWidget
{
public:
    SwitchCircle(QWidget* parent, QColor color, bool rect = false)
        : QWidget(parent)
        , m_rect(rect)
        , m_color(color)
        , m_radial(QPointF(KnobSize / 2.0, KnobSize / 2.0), 12)
    {
        setFixedSize(KnobSize, KnobSize);
        m_radial.setColorAt(0.0, Qt::white);
        m_radial.setColorAt(0.6, Qt::white);
        m_radial.setColorAt(1.0, QColor(205, 205, 205));
        m_enabledGradient = gradient(QPointF(3, 18), QPointF(20, 4),
            { { 0.0, Qt::white }, { 0.55, QColor(230, 230, 230) }, { 0.72, Qt::white },
                { 1.0, Qt::white } });
        m_disabledGradient = gradient(QPointF(3, 18), QPointF(20, 4),
            { { 0.0, QColor(230, 230, 230) }, { 0.55, QColor(210, 210, 210) },
                { 0.72, QColor(230, 230, 230) }, { 1.0, QColor(230, 230, 230) } });
    }
    void setKnobEnabled(bool enabled)
    {
        m_enabled = enabled;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(120, 120, 120));
        p.drawEllipse(QRectF(0, 0, 20, 20));
        p.setBrush(m_radial);
        p.drawEllipse(QRectF(1, 1, 18, 18));
        p.setBrush(QColor(210, 210, 210));
        p.drawEllipse(QRectF(2, 2, 16, 16));
        p.setBrush(m_enabled ? m_enabledGradient : m_disabledGradient);
        p.drawEllipse(QRectF(3, 3, 14, 14));
    }

private:
    bool m_rect;
    QColor m_color;
    QRadialGradient m_radial;
    QLinearGradient m_enabledGradient;
    QLinearGradient m_disabledGradient;
    bool m_enabled = true;
};

SwitchButton::SwitchButton(QWidget* parent, int style)
    : QWidget(parent)
{
    m_ringGradient = gradient(QPointF(35, 30), QPointF(35, 0),
        { { 0.0, QColor(210, 210, 210) }, { 0.25, Qt::white }, { 0.82, Qt::white },
            { 1.0, QColor(210, 210, 210) } });
    m_innerGradient = gradient(QPointF(50, 30), QPointF(35, 0),
        { { 0.0, QColor(230, 230, 230) }, { 0.25, Qt::white }, { 0.82, Qt::white },
            { 1.0, QColor(230, 230, 230) } });
    m_disabledInnerGradient = gradient(QPointF(50, 30), QPointF(35, 0),
        { { 0.0, QColor(200, 200, 200) }, { 0.25, QColor(230, 230, 230) },
            { 0.82, QColor(230, 230, 230) }, { 1.0, QColor(200, 200, 200) } });

    struct Style
    {
        const char* off;
        const char* on;
        QPoint offAt;
        QPoint onAt;
        int width;
    };
    static const Style styles[] = {
        { "No", "Yes", { 33, 5 }, { 12, 5 }, 60 },
        { "Off", "On", { 31, 5 }, { 15, 5 }, 60 },
        { "false", "true", { 28, 5 }, { 12, 5 }, 60 },
        { "", "", { 31, 5 }, { 12, 5 }, 45 },
    };
    const Style& s = styles[style >= 0 && style <= 3 ? style : 1];

    m_offLabel = new QLabel(QString::fromLatin1(s.off), this);
    m_track = new SwitchBackground(this, m_onColor);
    m_onLabel = new QLabel(QString::fromLatin1(s.on), this);
    m_knob = new SwitchCircle(this, m_offColor);
    m_offLabel->setStyleSheet(QStringLiteral("color: rgb(255, 120, 120); font-weight: bold;"));
    m_onLabel->setStyleSheet(QStringLiteral("color: rgb(255, 255, 255); font-weight: bold;"));
    m_offLabel->move(s.offAt);
    m_onLabel->move(s.onAt);
    setFixedSize(s.width, 24);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    m_track->resize(KnobSize, KnobSize);
    m_track->move(Inset, Inset);
    m_knob->move(Inset, Inset);
    m_knobAnimation = new QPropertyAnimation(m_knob, "pos", this);
    m_trackAnimation = new QPropertyAnimation(m_track, "size", this);
}

QPoint SwitchButton::knobPosition(bool value) const
{
    return value ? QPoint(width() - KnobSize - Inset, Inset) : QPoint(Inset, Inset);
}

QSize SwitchButton::trackSize(bool value) const
{
    return value ? QSize(width() - 2 * Inset, KnobSize) : QSize(KnobSize, KnobSize);
}

void SwitchButton::applyLabelRule()
{
    m_onLabel->setVisible(m_enabled || m_value);
}

void SwitchButton::setValue(bool value)
{
    m_knobAnimation->stop();
    m_trackAnimation->stop();
    m_value = value;
    m_knob->move(knobPosition(value));
    m_track->resize(trackSize(value));
    applyLabelRule();
    emit Switched(m_value);
    emit Changed();
}

void SwitchButton::setEnabled(bool enabled)
{
    m_enabled = enabled;
    m_knob->setKnobEnabled(enabled);
    m_track->setTrackEnabled(enabled);
    applyLabelRule();
    QWidget::setEnabled(enabled);
}

void SwitchButton::mousePressEvent(QMouseEvent*)
{
    if (!m_enabled)
        return;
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
    m_value = !m_value;
    emit Switched(m_value);
    emit Changed();
}

void SwitchButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal w = width();
    const qreal h = height();
    p.setBrush(m_borderColor);
    p.drawRoundedRect(QRectF(0, 0, w, h), m_radius, m_radius);
    p.setBrush(m_ringGradient);
    p.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 10, 10);
    p.setBrush(QColor(210, 210, 210));
    p.drawRoundedRect(QRectF(2, 2, w - 4, h - 4), 10, 10);
    p.setBrush(m_enabled ? m_innerGradient : m_disabledInnerGradient);
    p.drawRoundedRect(QRectF(3, 3, w - 6, h - 6), 7, 7);
}
