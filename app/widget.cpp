#include "widget.h"
#include "ui_widget.h"

#include "dialog.h"
#include "maker_settings.h"
#include "texts.h"
#include "unmaximized.h"
#include "usbhid.h"

#include <QFontMetricsF>
#include <QIcon>
#include <QMessageBox>
#include <QShortcut>
#include <QTextDocumentFragment>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

Widget::Widget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::Widget)
{
    AnnouncedLabel::install_accessible_factory();
    LinkLabel::install_accessible_factory();
    TextView::install_accessible_factory();
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/resource/lens_update_png.png")));
    // Fixed-size window: title, system menu, minimise and close only.
    setWindowFlags((windowFlags() & ~Qt::WindowMaximizeButtonHint & ~Qt::WindowFullscreenButtonHint)
                   | Qt::CustomizeWindowHint);
    keep_unmaximized(*this);

    text_update = pick(texts::update, true);
    text_noneed = pick(texts::no_need, true);
    ui->progressBar->setTextVisible(false);
    // The line under a failure shows only then.
    ui->label_explain->hide();
    explanation_due = new QTimer(this);
    explanation_due->setSingleShot(true);
    connect(explanation_due, &QTimer::timeout, this, [this] { show_explanation(explanation); });
    watch_logout_lock();

    is_english = 1;
    if (!system_language_is_english()) {
        is_english = 0;
        text_update = pick(texts::update, false);
        text_noneed = pick(texts::no_need, false);
    }

    add_access_keys();
    const QString title = pick(texts::window_title, is_english);
    ui->textBrowser_uiguide->setPlainText(pick(texts::guide, is_english));
    setWindowTitle(title);

    // The program ends through main's return, never exit() from here: the
    // style's and platform theme's objects must go while Qt still stands.
    if (!ask_startup_question(title)) {
        start_refused = 0;
        return;
    }
    if (!create_worker()) {
        QMessageBox::critical(nullptr, title, pick(texts::no_memory, is_english), QMessageBox::Ok);
        start_refused = 1;
        return;
    }
    report_interrupted_update(title);
    thread.start(QThread::InheritPriority);
    fm_loaded = false;
    dev_connected = false;

    if (usb_hid->w_hidInit() != 0)
        QMessageBox::warning(nullptr, QString::fromUtf8(texts::usb_err_title),
                             QString::fromUtf8(texts::usb_err_text), QMessageBox::Ok);

    ui_default();
    bt_enable();

    get_hid_device_info_cycle_method();
    register_usb_device_monitor();

    start_catalogue();
    focus_first_button();
}

Widget::~Widget()
{
    if (usb_hid != nullptr) {
        disconnect(&thread, &QThread::finished, usb_hid, &QObject::deleteLater);
        disconnect(this, &Widget::hidLoadStartSignal, usb_hid, &UsbHid::hidLoadSlot);
        disconnect(usb_hid, &UsbHid::hidLoadEndSignal, this, &Widget::HidLoadEndSlot);
    }
    // Waits for a running transfer to end: the lens is never left half-written.
    thread.quit();
    thread.wait();
    // The thread has finished, so nothing uses the engine any more; its
    // destructor closes the lens and releases the HID library.
    delete usb_hid;
    usb_hid = nullptr;

    if (monitor_timer != nullptr)
        monitor_timer->stop();
    release_catalogue();
    delete monitor_timer;
    delete ui;
}

// An update that a crash, a kill or a power cut cut off is told once: its
// job is ended as "interrupted" first. Where that end cannot be written, the
// notice will come again, and stderr says why. The lens's product and serial
// are the lens's own texts, shown as they are. A terminal run that wrote
// several lenses at once may leave one such job each: one box names them all.
void Widget::report_interrupted_update(const QString &title)
{
    bool recorded = true;
    const QList<HistoryJob> cut_off = job.history.end_interrupted(&recorded);
    if (cut_off.isEmpty())
        return;
    if (!recorded)
        std::fprintf(stderr, "brimlock: the interrupted update could not be recorded as told; "
                             "its notice will come again at the next start\n");
    const auto started = [](const HistoryJob &one) {
        return one.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    };
    QString text;
    if (cut_off.size() == 1) {
        const HistoryJob &one = cut_off.first();
        text = pick(texts::interrupted_update, is_english).arg(one.lens_product, one.lens_serial, started(one));
    } else {
        QStringList lenses;
        for (const HistoryJob &one : cut_off)
            lenses << pick(texts::interrupted_lens, is_english).arg(one.lens_product, one.lens_serial, started(one));
        text = pick(texts::interrupted_updates, is_english).arg(lenses.join(QLatin1Char('\n')));
    }
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The notice reminds the user to take the lens off the camera; No ends the
// program before anything touches USB. Yes is the default, so Return goes on
// whichever order the desktop's style puts the buttons in (GNOME's puts No
// first); Escape and closing the box answer No.
bool Widget::ask_startup_question(const QString &title)
{
    const QMessageBox::StandardButton answer =
        QMessageBox::question(nullptr, title, pick(texts::startup_notice, is_english),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    return answer != QMessageBox::No;
}

// False when the engine's storage could not be allocated.
bool Widget::create_worker()
{
    usb_hid = new UsbHid(nullptr);
    if (usb_hid == nullptr)
        return false;
    usb_hid->moveToThread(&thread);
    HeldSignals::keep_off(thread);
    connect(&job.held_signals, &HeldSignals::arrived, this, &Widget::close_when_ended);
    connect(&thread, &QThread::finished, usb_hid, &QObject::deleteLater);
    connect(this, &Widget::hidLoadStartSignal, usb_hid, &UsbHid::hidLoadSlot);
    connect(usb_hid, &UsbHid::hidLoadEndSignal, this, &Widget::HidLoadEndSlot);
    return true;
}

namespace {

// The room a label needs for a text, its margins included.
int text_width(const QLabel *label, const QString &text)
{
    const QMargins margins = label->contentsMargins();
    // To the last fraction of a pixel: Noto Sans 10 needs 94.3 px for
    // "Firmware Infor:", and 94 cut its colon's edge.
    const int advance = int(std::ceil(QFontMetricsF(label->font()).horizontalAdvance(text)));
    return advance + margins.left() + margins.right() + 2 * label->margin();
}

int text_width(const QLabel *label)
{
    return text_width(label, label->text());
}

// The link's visible text, the host name.
int link_text_width(const QLabel &link)
{
    return text_width(&link, QTextDocumentFragment::fromHtml(link.text()).toPlainText());
}

} // namespace

void Widget::ui_default()
{
    ui->progressBar->setMaximum(100);
    ui->progressBar->setMinimum(0);
    ui->progressBar->setValue(0);
    ui->label_result->show_text(QString());
    ui->label_Url->show_link(maker::link_html);
    ui->label_Url->setOpenExternalLinks(true);

    ui->label->setText(pick(texts::device_caption, is_english));
    ui->label_2->setText(pick(texts::firmware_caption, is_english));
    ui->label_5->show_text(pick(texts::not_connected, is_english));
    ui->label_3->setText(pick(texts::not_specified, is_english));
    ui->label_6->setText(pick(texts::url_caption, is_english));
    fit_captions();
    ui->pushButtonLoad->setText(pick(texts::update, is_english));
    ui->pushButton_3->setText(pick(texts::about, is_english));
    describe_for_screen_readers();
}

// The Chinese buttons show their access keys, 更新(U) and 关于(A), as
// text: Qt's mnemonic mark would add an underline and change the texts and
// the names readers say. The keys are the window's own shortcuts instead,
// each acting while its button is on and shows the key.
void Widget::add_access_keys()
{
    if (is_english)
        return;
    const auto add = [this](Qt::Key key, QPushButton *button, const QString &shown) {
        auto *shortcut = new QShortcut(QKeySequence(Qt::ALT | key), this);
        connect(shortcut, &QShortcut::activated, button, [button, shown] {
            if (button->isEnabled() && button->isVisible() && button->text().contains(shown))
                button->animateClick();
        });
    };
    add(Qt::Key_U, ui->pushButtonLoad, QStringLiteral("(U)"));
    add(Qt::Key_A, ui->pushButton_3, QStringLiteral("(A)"));
}

// The captions' widths are the texts' own where the desktop's font needs
// more than the fixed ones (Noto Sans 10 needs 94 px for "Firmware Infor:",
// Noto Sans CJK 194 px for the link's caption): a caption is never cut.
// The link moves over as far as its caption needs.
void Widget::fit_captions()
{
    const int needed = std::max(text_width(ui->label), text_width(ui->label_2));
    const int caption_width = std::max(is_english ? texts::caption_width_en : texts::caption_width_zh, needed);
    ui->label->setMaximumWidth(caption_width);
    ui->label_2->setMaximumWidth(caption_width);

    constexpr int LINK_GAP = 9;
    QRect caption = ui->label_6->geometry();
    QRect link = ui->label_Url->geometry();
    caption.setWidth(std::max(caption.width(), text_width(ui->label_6)));
    const int right = link.right();
    link.setLeft(std::max(link.left(), caption.right() + 1 + LINK_GAP));
    link.setRight(std::max(right, link.left() + link_text_width(*ui->label_Url) - 1));
    ui->label_6->setGeometry(caption);
    ui->label_Url->setGeometry(link);
    // The window widens where a large desktop font leaves the link no room
    // in its 400 px, keeping the margin on its right.
    const int margin = width() - 1 - right;
    if (link.right() > right)
        setFixedWidth(link.right() + 1 + margin);
}

// What a screen reader says beyond the visible texts: the bar's purpose, and
// which caption each value line belongs to. The lens line is announced, so
// its name stays its own text (a caption as its label would be said in its
// place); its caption is its description.
void Widget::describe_for_screen_readers()
{
    ui->progressBar->setAccessibleName(pick(texts::progress_name, is_english));
    ui->textBrowser_uiguide->setAccessibleName(pick(texts::guide_name, is_english));
    ui->label_2->setBuddy(ui->label_3);
    ui->label_5->setAccessibleDescription(ui->label->text());
    ui->label_3->setAccessibleDescription(ui->label_2->text());
}

void Widget::ui_default1(signed char mask)
{
    if (mask & 1)
        ui->label_5->show_text(pick(texts::not_connected, is_english));
    if (mask & 2)
        ui->label_3->setText(pick(texts::not_specified, is_english));
    ui->pushButtonLoad->setText(text_update);
    if (usb_hid->dev_product != usb_hid->fm_product)
        ui->pushButtonLoad->setEnabled(false);
}

// The packages are loaded: the window asks for a lens. A hint for a
// refused lens may already cover the line: the text then waits beneath it,
// for when the hint goes.
void Widget::show_ready_for_lens()
{
    if (open_hint.isEmpty())
        ui->label_result->show_text(pick(texts::connect_lens_first, is_english));
    else
        result_before_hint = pick(texts::connect_lens_first, is_english);
    ui->progressBar->setValue(0);
}

// A lens that is listed but cannot be opened reads as "Not connnect"; the
// result line says why, and where the manual page explains the udev rule. The
// text it covered comes back once no lens is refused any more.
void Widget::show_open_hint(const QString &reason)
{
    if (reason.isEmpty()) {
        if (!open_hint.isEmpty())
            ui->label_result->show_text(result_before_hint);
        open_hint.clear();
        return;
    }
    if (open_hint.isEmpty())
        result_before_hint = ui->label_result->text();
    open_hint = open_hint_text(reason);
    ui->label_result->show_text(open_hint);
}

// The system's reason may be of any length: it gives way in its middle, so
// the advice after it always stays readable on the result line.
QString Widget::open_hint_text(const QString &reason) const
{
    const QString hint = pick(texts::open_hint, is_english);
    const QFontMetrics metrics(ui->label_result->font());
    const int room = ui->label_result->contentsRect().width() - metrics.horizontalAdvance(hint.arg(QString()));
    return hint.arg(metrics.elidedText(reason, Qt::ElideMiddle, qMax(room, 0)));
}

// Update is offered unless the lens already holds a newer build.
void Widget::bt_enable()
{
    ui->pushButtonLoad->setEnabled(usb_hid->dev_fm_stamp <= usb_hid->fm_stamp);
    ui->pushButton_3->setEnabled(true);
}

// The window's first focus, and the focus after a job: Update, the one thing
// to do here, or About while Update is off (a lens plugged in before the
// start is read by a later polling step). Left to Qt, the first focus went
// to whichever was on when the compositor activated the window.
void Widget::focus_first_button()
{
    (ui->pushButtonLoad->isEnabled() ? ui->pushButtonLoad : ui->pushButton_3)->setFocus(Qt::OtherFocusReason);
}

void Widget::bt_disable()
{
    ui->pushButtonLoad->setEnabled(false);
    ui->pushButton_3->setEnabled(false);
}

// Every click builds a new dialog; the old ones stay hidden until the
// window goes.
void Widget::on_pushButton_3_clicked()
{
    about_dlg = new Dialog(this);
    about_dlg->setModal(true);
    about_dlg->setWindowTitle(pick(texts::about_title, is_english));
    about_dlg->show();
    about_dlg->set_fm_log(get_fm_info());
}
