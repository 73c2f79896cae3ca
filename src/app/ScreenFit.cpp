/*
 * Keeps top-level windows inside the screen's free area in two stages. LimitToScreen bounds the
 * size before showing, with a frame guessed from the font; FrameKeeper, attached by KeepOnScreen,
 * waits for each showing's first exposure, when the real frame margins are known, and then moves
 * or shrinks the window through FitWithin. FitDialog runs both, in that order.
 */
#include "app/ScreenFit.h"

#include "app/WindowLayout.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

const QScreen* ScreenOf(const QWidget* widget)
{
    // A null widget, or one not yet on a screen, falls back to the primary screen, which may
    // itself be null; callers check.
    if (widget && widget->screen())
        return widget->screen();
    return QGuiApplication::primaryScreen();
}

// Watches the window until it is shown and exposed, then fits its framed geometry once per showing.
class FrameKeeper : public QObject {
  public:
    FrameKeeper(QWidget* window, QSize smallest) : QObject(window), m_window(window), m_smallest(smallest)
    {
        window->installEventFilter(this);
        Watch();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            // Each Show rearms the fit and looks again for the native window, which Watch filters
            // only when it differs from the one already watched.
            m_fitted = false;
            Watch();
        } else if (watched == m_window->windowHandle() && event->type() == QEvent::Expose && !m_fitted &&
                   m_window->windowHandle()->isExposed()) {
            // Set before Fit, so only the first expose of a showing fits; later exposes leave the
            // window where the user put it.
            m_fitted = true;
            Fit();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void Watch()
    {
        if (QWindow* handle = m_window->windowHandle(); handle && handle != m_watched) {
            handle->installEventFilter(this);
            m_watched = handle;
        }
    }

    void Fit()
    {
        const QScreen* screen = ScreenOf(m_window);
        if (!screen || m_window->isFullScreen() || m_window->isMaximized())
            return;
        const QMargins frame = m_window->windowHandle()->frameMargins();
        const QRect wanted = m_window->geometry().marginsAdded(frame);
        // The minimum is compared with the framed rectangle, so it grows by the frame too.
        const QSize smallest = (m_smallest.isEmpty() ? m_window->minimumSize() : m_smallest).grownBy(frame);
        const QRect fitted = FitWithin(wanted, screen->availableGeometry(), smallest, screen->devicePixelRatio());
        if (fitted != wanted)
            m_window->setGeometry(fitted.marginsRemoved(frame));
    }

    QWidget* m_window;
    QPointer<QWindow> m_watched;
    QSize m_smallest;
    bool m_fitted = false;
};

} // namespace

QMargins GuessedFrame(const QWidget* window)
{
    const int line = window->fontMetrics().height();
    // A 20-pixel line gives 10 left, 40 top, 10 right and 10 bottom.
    return {line / 2, 2 * line, line / 2, line / 2};
}

void KeepOnScreen(QWidget* window, QSize smallest)
{
    new FrameKeeper(window, smallest);
}

void LimitToScreen(QWidget* window, const QWidget* screenOf)
{
    const QScreen* screen = ScreenOf(screenOf ? screenOf : window);
    if (!screen)
        return;
    const QSize room = screen->availableGeometry().marginsRemoved(GuessedFrame(window)).size();
    // A window not sized yet opens at its size hint.
    const QSize size = window->testAttribute(Qt::WA_Resized) ? window->size() : window->sizeHint();
    // Bounded to the room first and expanded to the minimum after, so the minimum wins on a screen
    // too small for it.
    window->resize(size.boundedTo(room).expandedTo(window->minimumSize()));
}

void FitDialog(QWidget* dialog, const QWidget* parent)
{
    LimitToScreen(dialog, parent);
    KeepOnScreen(dialog);
}
