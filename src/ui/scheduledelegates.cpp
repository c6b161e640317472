/*
 * Provides cell editors for the brightness schedule tables. Each delegate reads the cell's
 * EditRole text, parses it into a QTimeEdit or QSpinBox value, and on commit writes formatted text
 * back through setData. TimeFormat and the percent and lux parse and format functions come from
 * BrightnessSetupData, so a cell's text survives an edit only as far as each parser and formatter
 * pair agree.
 */
#include "ui/scheduledelegates.h"

#include "ui/brightnesssetupdata.h"

#include <QSpinBox>
#include <QTimeEdit>

using namespace BrightnessSetupData;

namespace {
QString cellText(const QModelIndex& index)
{
    return index.model()->data(index, Qt::EditRole).toString();
}

// Every spin editor starts at 0; the suffix is display only, and value() holds the bare number.
QSpinBox* spinEditor(QWidget* parent, int maximum, const QString& suffix)
{
    auto* editor = new QSpinBox(parent);
    editor->setFrame(false);
    editor->setRange(0, maximum);
    editor->setSuffix(suffix);
    return editor;
}
} // namespace

QWidget* TimeDelegate::createEditor(
    QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* editor = new QTimeEdit(parent);
    editor->setFrame(false);
    editor->setDisplayFormat(TimeFormat);
    return editor;
}

void TimeDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // Text that does not match TimeFormat gives an invalid QTime.
    static_cast<QTimeEdit*>(editor)->setTime(QTime::fromString(cellText(index), TimeFormat));
}

void TimeDelegate::setModelData(
    QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    model->setData(
        index, static_cast<QTimeEdit*>(editor)->time().toString(TimeFormat), Qt::EditRole);
}

QWidget* SpinDelegate::createEditor(
    QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    return spinEditor(parent, MaxPercent, QStringLiteral(" %"));
}

void SpinDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // The spin box clamps whatever parsePercent returns into 0..MaxPercent.
    static_cast<QSpinBox*>(editor)->setValue(parsePercent(cellText(index)));
}

void SpinDelegate::setModelData(
    QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    model->setData(index, percentText(static_cast<QSpinBox*>(editor)->value()), Qt::EditRole);
}

QWidget* LuxDelegate::createEditor(
    QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    return spinEditor(parent, MaxLux, QStringLiteral(" Lux"));
}

void LuxDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // parseLux's result is cut to int, and the spin box then clamps it into 0..MaxLux.
    static_cast<QSpinBox*>(editor)->setValue(int(parseLux(cellText(index))));
}

void LuxDelegate::setModelData(
    QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    model->setData(index, luxText(static_cast<QSpinBox*>(editor)->value()), Qt::EditRole);
}
