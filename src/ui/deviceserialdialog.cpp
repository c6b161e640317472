/*
 * Accepts the dialog only when the typed text has the form of a serial, and otherwise shows an
 * error box and stays open. serial() gives the text trimmed and upper-cased, so callers read it
 * after exec() returns Accepted.
 */
#include "ui/deviceserialdialog.h"
#include "ui_deviceserialdialog.h"

#include <QMessageBox>

namespace {
constexpr int groupCount = 4;
constexpr int groupLength = 4;
} // namespace

DeviceSerialDialog::DeviceSerialDialog(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::DeviceSerialDialog>())
{
    ui->setupUi(this);
}

DeviceSerialDialog::~DeviceSerialDialog() = default;

void DeviceSerialDialog::setSerial(const QString& serial)
{
    ui->edtSerial->setText(serial);
}

QString DeviceSerialDialog::serial() const
{
    return ui->edtSerial->text().trimmed().toUpper();
}

// The text is split on hyphens and each group must be exactly four characters once trimmed. For
// example, "ab12-CD34-0000-ffff" passes, and so does " AB12 -CD34-0000-ffff". "AB12-CD34-0000"
// fails with three groups, and an empty text fails as one empty group.
bool DeviceSerialDialog::isComplete(const QString& text)
{
    const QStringList groups = text.split(QLatin1Char('-'));
    if (groups.size() != groupCount)
        return false;
    for (const QString& group : groups) {
        if (group.trimmed().size() != groupLength)
            return false;
    }
    return true;
}

void DeviceSerialDialog::on_btnOk_clicked()
{
    // The raw text is checked, not serial(), so spaces around the groups are tolerated here and
    // stripped only when the serial is read.
    if (isComplete(ui->edtSerial->text())) {
        accept();
        return;
    }
    QMessageBox::critical(this, QStringLiteral("Device Serial"),
        QStringLiteral("The new serial number is not valid."), QMessageBox::Ok);
}

void DeviceSerialDialog::on_btnCancel_clicked()
{
    reject();
}
