#include "unmaximized.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

namespace {

constexpr Qt::WindowStates LARGER = Qt::WindowMaximized | Qt::WindowFullScreen;
// A compositor that insists (a rule that forces full screen) would answer
// each decline with the state again, thousands of times a second: within a
// second the window declines this often, then keeps what it is given.
constexpr int DECLINES_A_SECOND = 3;

class Unmaximizer : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = static_cast<QWidget *>(watched);
        if (event->type() != QEvent::WindowStateChange || !(window->windowState() & LARGER))
            return false;
        if (!second_.isValid() || second_.elapsed() >= 1000) {
            second_.start();
            declined_ = 0;
        }
        if (++declined_ > DECLINES_A_SECOND)
            return false;
        // After the change has been handled: the platform window then
        // takes the state back as any other request.
        QTimer::singleShot(0, window, [window] { window->setWindowState(window->windowState() & ~LARGER); });
        return false;
    }

private:
    QElapsedTimer second_;
    int declined_ = 0;
};

} // namespace

void keep_unmaximized(QWidget &window)
{
    window.installEventFilter(new Unmaximizer(&window));
}
