#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

namespace Ui {
class SavePreset;
}
class QLabel;

// Chooses a preset slot of a processor and the name to save the current layers under. It only
// collects the two values; the layer configuration dialog sends them.
class SavePreset : public QDialog
{
    Q_OBJECT

public:
    // The longest name the processors show whole; a longer one they shorten.
    static constexpr int MaxNameLength = 20;

    explicit SavePreset(QWidget* parent = nullptr);
    ~SavePreset() override;

    // One entry per name, "<1-based number> (<name>)".
    void setNames(const QStringList& names);
    // Selects the slot when it is one of the entries; anything else keeps the selection.
    void setCurrentIndex(int index);
    int index() const;
    QString name() const;

private slots:
    void on_cmbIndex_currentIndexChanged(int index);

private:
    std::unique_ptr<Ui::SavePreset> ui;
    QLabel* m_limit = nullptr;
    QStringList m_names;
};
