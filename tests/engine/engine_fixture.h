// Shared helpers of the engine tests: shipped packages, a plugged virtual
// lens, and a transfer job run in a real worker thread.
#pragma once

#include "package_header.h"
#include "shipped_packages.h"
#include "simhid.h"
#include "usbhid.h"

#include <QFile>
#include <QList>
#include <QPair>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <memory>

constexpr unsigned short LENS_VID = 0x0250;
constexpr unsigned short LENS_PID = 0x0251;

inline QByteArray shipped_package(const char *name)
{
    QFile f(QStringLiteral(BRIMLOCK_SOURCE_DIR "/resources/fms/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The header of the shipped Halvex-40R package, for synthetic payloads.
inline DfuHeader header_r()
{
    return shipped_packages().at(0).header;
}

inline std::unique_ptr<UsbHid> make_engine()
{
    auto hid = std::make_unique<UsbHid>();
    hid->w_hidInit();
    return hid;
}

inline int load(UsbHid &hid, QByteArray pkg)
{
    return hid.file_load(reinterpret_cast<unsigned char *>(pkg.data()), unsigned(pkg.size()), "");
}

using Word = QPair<QString, int>;

inline bool is_last_word(const QString &w)
{
    return w != QLatin1String("start") && w != QLatin1String("loading");
}

// Runs one job the way the window does: the engine lives in a worker
// thread, "start" arrives queued and the words come back queued. Returns
// every word in order once the last one has arrived.
inline QList<Word> run_job(UsbHid *hid, const QString &word = QStringLiteral("start"),
                           int timeout_ms = 30000)
{
    QThread worker;
    hid->moveToThread(&worker);
    // The engine comes home from inside the worker as its loop ends, so
    // nothing crosses between the threads while both run but the job's
    // words. Everything else is set up before start() and read after wait().
    QThread *home = QThread::currentThread();
    QObject::connect(&worker, &QThread::finished, hid, [hid, home] { hid->moveToThread(home); },
                     Qt::DirectConnection);
    QList<Word> words;
    QObject receiver;
    QObject::connect(hid, &UsbHid::hidLoadEndSignal, &receiver,
                     [&words](const QString &w, int p) { words.append({w, p}); });
    QMetaObject::invokeMethod(hid, "hidLoadSlot", Qt::QueuedConnection, Q_ARG(QString, word));
    worker.start();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout_ms && (words.isEmpty() || !is_last_word(words.last().first)))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A job that ends without a last word (an unknown word) leaves nothing
    // queued; the thread stops once its slot has returned.
    worker.quit();
    worker.wait();
    QCoreApplication::processEvents();
    return words;
}

inline simhid::DeviceConfig lens_config(uint32_t date = 0x20220315, uint32_t time = 0x09300000)
{
    simhid::DeviceConfig config;
    config.lens.date = date;
    config.lens.time = time;
    return config;
}

inline bool image_area_is_zero(const UsbHid &hid)
{
    for (uint32_t i = 0; i < FM_BUF_SIZE; ++i) {
        if (hid.fm_buf[i] != 0)
            return false;
    }
    return hid.fm_len == 0 && hid.fm_block_num == 0 && hid.fm_pkt_num == 0
           && hid.fm_block_size == 0 && hid.fm_block_pkts == 0;
}

// Payload bytes of a package (everything after the 76-byte header).
inline QByteArray payload_of(const QByteArray &pkg)
{
    return pkg.mid(PKG_HEADER_SIZE);
}

inline QByteArray lens_payload(int id)
{
    const auto &p = simhid::lens(id)->payload();
    return QByteArray(reinterpret_cast<const char *>(p.data()), int(p.size()));
}
