#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QRadialGradient>
#include <QWidget>

class QLabel;
class QPropertyAnimation;

// A small animated on/off switch drawn by the program: a rounded frame, a green track that grows
// under a sliding knob, and two labels.
class SwitchButton : public QWidget
{
    Q_OBJECT

public:
    // Style 0 "No"/"Yes", 1 "Off"/"On", 2 "false"/"true", 3 no labels (narrower); any other
    // style behaves as 1.
    explicit SwitchButton(QWidget* parent = nullptr, int style = 1);

    bool value() const { return m_value; }
    // Places the switch without animation and reports the value, also when it does not change.
    void setValue(bool value);
    void setEnabled(bool enabled);

signals:
    void Switched(bool newvalue);
    void Changed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class SwitchBackground;
    class SwitchCircle;

    QPoint knobPosition(bool value) const;
    QSize trackSize(bool value) const;
    void applyLabelRule();

    bool m_value = false;
    int m_duration = 100;
    QLinearGradient m_ringGradient;
    QLinearGradient m_innerGradient;
    QLinearGradient m_disabledInnerGradient;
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
