// The About dialog: lens picture, tool name and version, the maker and a
// log of the firmware packages the program carries.
#pragma once

#include <QDialog>
#include <QString>

QT_BEGIN_NAMESPACE
namespace Ui { class Dialog; }
QT_END_NAMESPACE

class Dialog : public QDialog
{
    Q_OBJECT

public:
    explicit Dialog(QWidget *parent = nullptr);
    ~Dialog() override;

    void set_fm_log(const QString &log);

private:
    Ui::Dialog *ui;
};
