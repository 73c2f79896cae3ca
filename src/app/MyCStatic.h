#pragma once

#include "video/Picture.h"

#include <QImage>
#include <QWidget>

#include <cstdint>

// The video area: a black frame with the newest picture fitted and centred inside it. Pictures are
// handed over on the GUI thread; the view never paints from another thread.
class MyCStatic : public QWidget {
    Q_OBJECT
  public:
    explicit MyCStatic(QWidget* parent = nullptr);

    // GUI thread only.
    void SetPicture(PicturePtr picture);
    const PicturePtr& picture() const { return m_picture; }
    // Pictures painted so far (each one counted once, however often it is repainted).
    uint64_t picturesPainted() const { return m_picturesPainted; }
    // Where a point of the view lies on the shown picture, as fractions of its width and height (outside
    // the picture below 0 or above 1); a 4:3 picture is assumed before the first one.
    QPointF PictureFraction(const QPointF& point) const;

  signals:
    // The wheel turned over the view (vertical angle delta); the main window decides whether it zooms.
    void wheelTurned(int zDelta, QPointF pictureFraction);
    // The left button dragged the picture by a fraction of the shown picture's width and height.
    void dragged(QPointF fraction);
    // A double-click with the left button, with the keyboard modifiers held.
    void doubleClicked(Qt::KeyboardModifiers modifiers);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QRectF ShownRect() const;
    // Converts the picture straight into the image the painter paints on, when that image takes plain 32-bit
    // pixels one for one in target: it saves a copy of every shown picture. False when it cannot.
    bool DrawOntoDevice(QPainter& painter, const Picture& picture, const QRect& target, const QRegion& exposed);
    // The picture converted at the size it is shown in device pixels, kept for the repaints of the same
    // picture.
    const QImage& Shown(const Picture& picture, QSize size, qreal ratio);

    PicturePtr m_picture;
    // Whether the focus came by other means than the mouse, which shows it.
    bool m_focusFromKeyboard = false;
    bool m_dragging = false;
    QPointF m_dragFrom;
    uint64_t m_pictureSerial = 0;
    uint64_t m_paintedSerial = 0;
    uint64_t m_picturesPainted = 0;
    QImage m_shown;
    uint64_t m_shownSerial = 0;
    PixelBuffer m_rowScratch;
};
