/*
 * Collects a preset slot and a name: setNames fills the slot combo, choosing a slot copies that
 * slot's name into the editor cut to MaxNameLength, and the caller reads index() and name() after
 * the dialog is accepted.
 */
#include "ui/savepreset.h"

#include "ui_savepreset.h"

#include <QLabel>

SavePreset::SavePreset(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::SavePreset>())
{
    ui->setupUi(this);
    // The processor would shorten a longer name without a word: say the limit and keep to it.
    ui->edtName->setMaxLength(MaxNameLength);
    m_limit = new QLabel(tr("At most %1 characters.").arg(MaxNameLength), this);
    m_limit->setObjectName(QStringLiteral("lblNameLimit"));
    // The limit note goes in at position 2 of the form's vertical layout.
    ui->verticalLayout->insertWidget(2, m_limit);
    connect(ui->btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

SavePreset::~SavePreset() = default;

void SavePreset::setNames(const QStringList& names)
{
    m_names = names;
    for (int i = 0; i < names.size(); ++i)
        ui->cmbIndex->addItem(QStringLiteral("%1 (%2)").arg(i + 1).arg(names.at(i)));
}

void SavePreset::setCurrentIndex(int index)
{
    if (index >= 0 && index < ui->cmbIndex->count())
        ui->cmbIndex->setCurrentIndex(index);
}

int SavePreset::index() const
{
    return ui->cmbIndex->currentIndex();
}

QString SavePreset::name() const
{
    return ui->edtName->text();
}

void SavePreset::on_cmbIndex_currentIndexChanged(int index)
{
    // value() gives an empty name for an index outside m_names, e.g. -1 when the combo is emptied.
    ui->edtName->setText(m_names.value(index).left(MaxNameLength));
}
