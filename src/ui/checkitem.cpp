/*
 * A fixed-width table cell holding one centred check box. Only user clicks, which
 * QCheckBox::clicked reports, are forwarded as changed with the stored serial; setCheckedSilently
 * blocks the box's signals so changes made by code are not reported back.
 */
#include "ui/checkitem.h"

#include <QHBoxLayout>
#include <QSignalBlocker>

namespace {
constexpr int cellWidth = 70;
constexpr int boxWidth = 35;
} // namespace

CheckItem::CheckItem(QWidget* parent)
    : QWidget(parent)
{
    setFixedWidth(cellWidth);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignCenter);
    m_checkBox = new QCheckBox(this);
    m_checkBox->setFixedWidth(boxWidth);
    layout->addWidget(m_checkBox);
    connect(m_checkBox, &QCheckBox::clicked, this, &CheckItem::on_clicked);
}

void CheckItem::setCheckedSilently(bool checked)
{
    const QSignalBlocker blocker(m_checkBox);
    m_checkBox->setChecked(checked);
}

void CheckItem::on_clicked(bool checked)
{
    emit changed(checked, m_serial);
}
