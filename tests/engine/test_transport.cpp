// The HID transport: library set-up, opening and the close-reset.
#include "engine_fixture.h"

#include <QMetaType>
#include <algorithm>
#include <cstdint>
#include <vector>

// Drives the engine against the simulated HID layer and checks three things side by side: the
// engine's own fields, the layer's call log and its count of open handles. Each test plugs the
// lenses it needs, then makes an engine and opens, closes or destroys it. Tests that watch the
// image area first fill it through fill_image, so a later zero proves a clear and a kept payload
// proves that nothing was touched.
class TestTransport : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function, so no lens, handle or logged call carries over
    // from the test before.
    void init() { simhid::reset(); }
    void freshEngine();
    void closeWithoutHandleChangesNothing();
    void initAgainClearsImage();
    void failedOpenLeavesNoHandle();
    void heldHandleIsClosedBeforeNewOpen();
    void openByIdsTakesFirstListed();
    void closeResetClearsImage();
    void destructorClosesAndReleases();
};

namespace {
// Seed 3, length 5; the literal 5s in the checks below are this length.
const QByteArray short_payload = pseudo_random_payload(3, 5);

// The largest package, then a short one over it: the image ends up holding
// the short payload, and nothing of the first one may remain behind it.
void fill_image(UsbHid &hid)
{
    // With its header this package is exactly FM_BUF_SIZE bytes, and the non-zero fill makes any
    // leftover visible to the scan below.
    QCOMPARE(load(hid, build_dfu(header_r(), QByteArray(FM_BUF_SIZE - PKG_HEADER_SIZE, '\x11'))), 0);
    QCOMPARE(load(hid, build_dfu(header_r(), short_payload)), 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(hid.fm_buf), 5), short_payload);
    QVERIFY(std::all_of(hid.fm_buf + 5, hid.fm_buf + FM_BUF_SIZE, [](uint8_t b) { return b == 0; }));
}
} // namespace

void TestTransport::freshEngine()
{
    auto hid = std::make_unique<UsbHid>();
    QVERIFY(hid->hidHandle == nullptr);
    QVERIFY(hid->dev_path.isEmpty());
    QVERIFY(hid->dev_product.isEmpty() && hid->fm_product.isEmpty() && hid->fm_desc.isEmpty());
    QVERIFY(!hid->hid_initialized);
    QVERIFY(simhid::calls().empty());

    // Qt's meta-type system builds one in storage it was handed, which
    // need not be clear: the image area still starts zeroed.
    const QMetaType type = QMetaType::fromType<UsbHid>();
    // The extra alignOf() bytes leave room to move the start up to an aligned address.
    std::vector<unsigned char> storage(type.sizeOf() + type.alignOf(), 0xa5);
    // The shift is 1 to alignOf() bytes: with alignment 8, a remainder of 3 moves by 5, and a
    // remainder of 0 moves by a full 8.
    void *where = storage.data() + (type.alignOf() - reinterpret_cast<uintptr_t>(storage.data()) % type.alignOf());
    auto *built = static_cast<UsbHid *>(type.construct(where));
    QVERIFY(built != nullptr);
    QVERIFY(std::all_of(built->fm_buf, built->fm_buf + FM_BUF_SIZE, [](uint8_t b) { return b == 0; }));
    QCOMPARE(built->fm_len, 0u);
    // Runs the destructor only; the memory still belongs to the vector.
    type.destruct(built);
}

void TestTransport::closeWithoutHandleChangesNothing()
{
    auto hid = make_engine();
    fill_image(*hid);
    // Drops the set-up calls from the log, so an empty log afterwards speaks for the close alone.
    simhid::clear_calls();
    hid->w_hidClose();
    QVERIFY(simhid::calls().empty());
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(hid->fm_buf), 5), short_payload);
    QCOMPARE(hid->fm_len, 5u);
}

void TestTransport::initAgainClearsImage()
{
    auto hid = make_engine();
    fill_image(*hid);
    QCOMPARE(hid->w_hidInit(), 0);
    QVERIFY(image_area_is_zero(*hid));
}

void TestTransport::failedOpenLeavesNoHandle()
{
    const int id = simhid::plug(lens_config());
    auto hid = make_engine();
    QCOMPARE(hid->w_hidOpen(0x0250, 0x0251, nullptr), 0);
    // The engine still holds the handle from the open above, so the failing open has to give that
    // one up too.
    simhid::set_open_fails(id, true);
    QCOMPARE(hid->w_hidOpen(0x0250, 0x0251, nullptr), -1);
    QVERIFY(hid->hidHandle == nullptr);
    QCOMPARE(hid->w_hidOpenPath("sim:404"), -1);
    QVERIFY(hid->hidHandle == nullptr);
    // A null pointer alone could hide a leaked handle; the layer's count cannot.
    QCOMPARE(simhid::open_handles(), 0);
}

void TestTransport::heldHandleIsClosedBeforeNewOpen()
{
    // A finished transfer leaves the lens open; the next open must not leak it.
    const int id = simhid::plug(lens_config());
    auto hid = make_engine();
    const QByteArray path = "sim:" + QByteArray::number(id);
    QCOMPARE(hid->w_hidOpenPath(path.constData()), 0);
    QCOMPARE(hid->w_hidOpenPath(path.constData()), 0);
    QCOMPARE(hid->w_hidOpen(0x0250, 0x0251, nullptr), 0);
    // Three opens succeeded, so without a close before each new one this would be 3.
    QCOMPARE(simhid::open_handles(), 1);
}

void TestTransport::openByIdsTakesFirstListed()
{
    simhid::DeviceConfig a = lens_config(0x20220101, 0x10000000);
    simhid::DeviceConfig b = lens_config(0x20230724, 0x14400000);
    simhid::plug(a);
    simhid::plug(b);
    auto hid = make_engine();
    QCOMPARE(hid->w_hidOpen(0x0250, 0x0251, nullptr), 0);
    QCOMPARE(hid->get_product_info(), 0);
    // Date and time of the first lens plugged, joined as high and low halves; the second would
    // give 0x2023072414400000.
    QCOMPARE(hid->dev_fm_stamp, Q_UINT64_C(0x2022010110000000));
}

void TestTransport::closeResetClearsImage()
{
    const int id = simhid::plug(lens_config());
    auto hid = make_engine();
    QCOMPARE(hid->w_hidOpenPath(("sim:" + std::to_string(id)).c_str()), 0);
    fill_image(*hid);
    hid->w_hidClose();
    QVERIFY(hid->hidHandle == nullptr);
    // The close ends the lens connection but leaves the library initialised.
    QVERIFY(hid->hid_initialized);
    QVERIFY(image_area_is_zero(*hid));
    QCOMPARE(simhid::open_handles(), 0);
}

void TestTransport::destructorClosesAndReleases()
{
    {
        auto hid = make_engine();  // never opened a lens
    }
    const auto closes = simhid::calls_of("hid_close");
    // The destructor calls hid_close even with no lens open, and hid_exit must come after it.
    QCOMPARE(closes.size(), size_t(1));
    QCOMPARE(simhid::calls().back().fn, std::string("hid_exit"));
    QVERIFY(!simhid::initialised());

    const int id = simhid::plug(lens_config());
    {
        auto hid = make_engine();
        QCOMPARE(hid->w_hidOpenPath(("sim:" + std::to_string(id)).c_str()), 0);
    }
    QCOMPARE(simhid::open_handles(), 0);
}

QTEST_GUILESS_MAIN(TestTransport)
#include "test_transport.moc"
