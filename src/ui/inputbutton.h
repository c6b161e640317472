#pragma once

#include <QColor>
#include <QPushButton>

// A push button with a state lamp at its left edge: grey while disabled, green while on, red
// while off. The presets row shows which preset is active with it.
class InputButton : public QPushButton
{
    Q_OBJECT

public:
    explicit InputButton(QWidget* parent = nullptr);

    bool isOn() const { return m_on; }
    void setOn(bool on);
    // The lamp's colour for the current state.
    QColor lampColor() const;

    // Wider than a plain button by the lamp on both sides, so that the centred text does not run
    // under the lamp (the minimum stays a plain button's: a full row of ten may squeeze them).
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_on = false;
};
