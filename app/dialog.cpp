#include "dialog.h"
#include "ui_dialog.h"

#include "maker_settings.h"
#include "texts.h"
#include "unmaximized.h"

#include <QImage>
#include <QLocale>
#include <QPixmap>

Dialog::Dialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::Dialog)
{
    ui->setupUi(this);
    ui->label->show_link(maker::link_html);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Fixed, as the main window is: a compositor that counts the title bar
    // Qt draws into the size limits (mutter does) would otherwise shrink the
    // dialog by the bar's height and cut off the log's bottom.
    setFixedSize(size());
    keep_unmaximized(*this);
    // A screen reader names the log as its heading reads.
    ui->textBrowser->setAccessibleName(QString::fromUtf8(texts::fw_log_heading).trimmed());

    const QImage image(QStringLiteral(":/resource/lens_image.png"));
    const QPixmap picture = QPixmap::fromImage(image);
    if (image.isNull() || picture.isNull())
        return;
    ui->label_image->setScaledContents(true);
    ui->label_image->setPixmap(picture);

    const bool english = QLocale().language() != QLocale::Chinese;
    ui->label_app_name->setText(pick(texts::app_name, english));
    ui->label_company->setText(QString::fromUtf8(english ? maker::company_en : maker::company_zh));
}

Dialog::~Dialog()
{
    delete ui;
}

void Dialog::set_fm_log(const QString &log)
{
    ui->textBrowser->setPlainText(QString::fromUtf8(texts::fw_log_heading) + log);
}
