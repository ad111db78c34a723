#include "unmaximized.h"

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

namespace {

constexpr Qt::WindowStates LARGER = Qt::WindowMaximized | Qt::WindowFullScreen;

class Unmaximizer : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::WindowStateChange && (window->windowState() & LARGER)) {
            // After the change has been handled: the platform window then
            // takes the state back as any other request.
            QTimer::singleShot(0, window, [window] { window->setWindowState(window->windowState() & ~LARGER); });
        }
        return false;
    }
};

} // namespace

void keep_unmaximized(QWidget &window)
{
    window.installEventFilter(new Unmaximizer(&window));
}
