// Builds firmware packages (".dfu") byte by byte from a header description
// and a payload: the shipped packages and the fixtures of the tests.
//
// Package layout (little-endian):
//   0..3    checksum over the whole words 1 .. n/4 - 1 of the package
//   4..7    format text, "0.4" and a NUL
//   8..11   payload length (package length - 76)
//   12..43  product name, NUL padded
//   layout A: 44..55 date-version text YYYYMMDDhhmm, 56 NUL, 57..74 label
//   layout B: 44..   dotted version text (byte 55 NUL), 56..63 date
//             YYYYMMDD, 64..71 time hhmm (the label field overlaps them)
//   75      reserved, 0
//   76..    payload, opaque to everyone but the lens
//
// Typical fixtures:
//   DfuHeader s; s.product = "Halvex-40R"; s.date_text = "202307241440"; s.label = "V110";
//   QByteArray pkg = build_dfu(s, pseudo_random_payload(7, 3000));
//   s.format = "0.3";                        // refused format
//   s.format = "0.4x";                       // four bytes, no NUL
//   s.label.clear();                         // no label (byte 57 NUL)
//   s.product = QByteArray(32, 'P');         // name fills its field, no NUL
//   s.layout_b = true; s.b_version = "1.2.3"; s.b_date = "20230724"; s.b_time = "1440";
//   build_dfu(s, {});                        // header only, 76 bytes
//   build_dfu(s, pseudo_random_payload(7, 1001));  // length not a multiple of 4
//   pkg[100] = char(pkg[100] ^ 0x01);        // corrupted payload byte, checksum now fails
//   dfu_fix_checksum(pkg);                   // ... and holds again
#pragma once

#include <QByteArray>
#include <QList>

constexpr int DFU_HEADER_SIZE = 76;

// Bytes written over the finished package just before the checksum is
// computed, for headers that the fields below cannot express.
struct DfuPatch {
    int offset = 0;
    QByteArray bytes;
};

struct DfuHeader {
    QByteArray format = "0.4";     // bytes 4..7, at most 4 bytes, NUL padded
    QByteArray product;            // bytes 12..43, at most 32 bytes
    // Layout A (layout_b false)
    QByteArray date_text;          // bytes 44..55, at most 12; fewer than 12 leave
                                   // byte 55 NUL, which readers take as layout B
    QByteArray label;              // bytes 57..74, at most 18
    // Layout B (layout_b true); the label above is not written
    bool layout_b = false;
    QByteArray b_version;          // bytes 44..54, at most 11
    QByteArray b_date;             // bytes 56..63, at most 8
    QByteArray b_time;             // bytes 64..71, at most 8
    // Raw fields
    qint64 payload_len_field = -1; // bytes 8..11; -1 writes the real payload length
    quint8 reserved = 0;           // byte 75
    QList<DfuPatch> patches;       // applied in order after all fields
    bool fix_checksum = true;      // false stores `checksum` as given
    quint32 checksum = 0;
};

// The whole package: 76 header bytes followed by the payload. Returns an
// empty array when a text does not fit its field or a patch lies outside the
// package.
QByteArray build_dfu(const DfuHeader &header, const QByteArray &payload);

// Package checksum over words 1 .. n/4 - 1, read little-endian; the 1 to 3
// bytes after the last whole word are not covered. 0xFFFFFFFF below 8 bytes.
quint32 dfu_checksum(const QByteArray &package);

// Stores dfu_checksum() in bytes 0..3. False, and nothing changed, when the
// package is shorter than 4 bytes.
bool dfu_fix_checksum(QByteArray &package);

// len deterministic bytes from seed: xorshift32 (13, 17, 5) started at seed
// (0x9E3779B9 for seed 0), each step giving four bytes, least significant
// first. An empty array for len <= 0.
QByteArray pseudo_random_payload(quint32 seed, int len);
