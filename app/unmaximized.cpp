#include "unmaximized.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

namespace {

constexpr Qt::WindowStates LARGER = Qt::WindowMaximized | Qt::WindowFullScreen;
// A compositor that insists (a rule that forces full screen) answers each
// decline with the state again, at once or some time later: a state that
// comes back within AGAIN_MS of the last decline counts as insisting, and
// after INSISTED such returns in a row the window keeps what it is given.
constexpr int AGAIN_MS = 1000;
constexpr int INSISTED = 3;

class Unmaximizer : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::WindowStateChange)
            return false;
        auto *window = static_cast<QWidget *>(watched);
        if (!(window->windowState() & LARGER)) {
            if (given_in_)
                again_ = 0;   // back to normal by itself: a new start
            given_in_ = false;
            return false;
        }
        again_ = last_decline_.isValid() && last_decline_.elapsed() < AGAIN_MS ? again_ + 1 : 0;
        if (given_in_ || again_ >= INSISTED) {
            given_in_ = true;
            return false;
        }
        last_decline_.start();
        // After the change has been handled: the platform window then
        // takes the state back as any other request.
        QTimer::singleShot(0, window, [window] { window->setWindowState(window->windowState() & ~LARGER); });
        return false;
    }

private:
    QElapsedTimer last_decline_;
    int again_ = 0;
    bool given_in_ = false;
};

} // namespace

void keep_unmaximized(QWidget &window)
{
    window.installEventFilter(new Unmaximizer(&window));
}
