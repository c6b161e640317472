#pragma once

#include <QColor>
#include <QLabel>
#include <QLinearGradient>
#include <QPropertyAnimation>
#include <QRadialGradient>
#include <QWidget>

// A small animated on/off switch drawn by the program: a rounded frame, a green track growing
// from the left under a round knob that slides, and two labels.
class SwitchButton : public QWidget
{
    Q_OBJECT

public:
    static constexpr int animationMs = 100;

    // Styles 0 to 3 choose the labels ("No"/"Yes", "Off"/"On", "false"/"true", none); any other
    // value is style 1.
    explicit SwitchButton(QWidget* parent = nullptr, int style = 1);

    bool value() const { return m_value; }
    // Places the switch without animation and emits both signals, also when nothing changes.
    void setValue(bool value);
    void setEnabled(bool flag);

    // Where the knob sits and how wide the track is for a value.
    QPoint knobPosition(bool value) const;
    QSize trackSize(bool value) const;
    QWidget* knob() const;
    QWidget* track() const;
    QLabel* onLabel() const { return m_onLabel; }
    QLabel* offLabel() const { return m_offLabel; }

signals:
    void Switched(bool newvalue);
    void Changed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class SwitchBackground;
    class SwitchCircle;

    void applyLabelRule();

    bool m_value = false;
    int m_duration = animationMs;
    QLinearGradient m_outerGradient;
    QLinearGradient m_innerGradient;
    QLinearGradient m_innerDisabledGradient;
    QColor m_borderColor { 120, 120, 120 };
    QColor m_offColor { 255, 0, 0 };
    QColor m_onColor { 154, 205, 50 };
    int m_tolerance = 0;
    int m_radius = 12;
    QLabel* m_offLabel = nullptr;
    SwitchBackground* m_track = nullptr;
    QLabel* m_onLabel = nullptr;
    SwitchCircle* m_knob = nullptr;
    bool m_enabled = true;
    QPropertyAnimation* m_knobAnimation = nullptr;
    QPropertyAnimation* m_trackAnimation = nullptr;
};
