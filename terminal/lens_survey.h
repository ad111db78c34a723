// The attached lenses as the terminal commands see them: each one found by
// the window's identification pass (opened by its own path, queried,
// closed), beside the package the program carries for its product, and
// what an update would do to it.
#pragma once

#include "fm_typedef.h"
#include "identified_lens.h"
#include "terminal_texts.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <mutex>
#include <vector>

class UsbHid;

enum class LensState {
    Offered,     // it holds older firmware than the package
    UpToDate,    // the same firmware as the package
    Newer,       // newer firmware than the package: never written
    NoPackage,   // no package for its product
    Unreadable,  // opened, but the firmware query failed
    CannotOpen,  // listed, but the system refused to open it
};

struct SurveyedLens {
    IdentifiedLens lens;
    const fm_typedef *package = nullptr;
    LensState state = LensState::NoPackage;
};

// A stable word for a state, as --json gives it.
QString state_key(LensState state);
// The state in words, with the reason where there is one: in English, or
// in the terminal's language.
QString state_words(const SurveyedLens &lens, bool english);
// The firmware as the window shows it; empty when the lens gave none.
QString firmware_text(const IdentifiedLens &lens);

class LensSurvey
{
public:
    // Reads the carried packages and readies the HID library; see failure().
    LensSurvey();
    ~LensSurvey();
    LensSurvey(const LensSurvey &) = delete;
    LensSurvey &operator=(const LensSurvey &) = delete;

    // Empty when the lenses can be looked at, else why not.
    const Told &failure() const { return failure_; }
    // Identifies every attached lens afresh, but those being written.
    // Several threads may look at once: they take turns.
    QList<SurveyedLens> look();
    // The same, of the lenses that give this serial number only: the others
    // are not opened.
    QList<SurveyedLens> look_for(const QString &serial);
    // The lenses the system lists now, none opened: path, product, serial.
    QList<IdentifiedLens> listed();
    UsbHid &engine() { return *engine_; }
    // A lens about to be opened for its update, at its path, is left out
    // of every look until it is let go; taken once no look is under way.
    void writing_at(const QByteArray &path);
    void written_at(const QByteArray &path);
    // The packages the program carries, in the catalogue's order.
    QList<const fm_typedef *> packages() const;

private:
    QList<SurveyedLens> look(const QString *only_serial);

    UsbHid *engine_ = nullptr;
    std::vector<fm_typedef> packages_;
    int package_count_ = 0;
    Told failure_;
    std::mutex looking_;
    QList<QByteArray> being_written_;
};
