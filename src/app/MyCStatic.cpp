#include "app/MyCStatic.h"

#include "app/FitPicture.h"
#include "app/FocusFrame.h"

#include <algorithm>

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QMouseEvent>
#include <QRegion>
#include <QSysInfo>
#include <QWheelEvent>

MyCStatic::MyCStatic(QWidget* parent) : QWidget(parent) {
    // The view paints every pixel itself (background around the picture, frame, picture), so nothing
    // erases the area first: at full-screen sizes that erase cost a fifth of each picture's paint.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    // Focus follows the mouse into the video area, as the main window asks for it.
    setFocusPolicy(Qt::ClickFocus);
}

void MyCStatic::SetPicture(PicturePtr picture) {
    m_picture = std::move(picture);
    ++m_pictureSerial;
    update();
}

void MyCStatic::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const Picture* shown = m_picture.get();
    const FitRect fit = shown ? FitPicture(shown->width, shown->height, width(), height()) : FitRect{};
    const QRect picture(fit.x, fit.y, fit.width, fit.height);
    // Around the picture, the window's background; alone on the screen, black.
    const QColor background = window()->isFullScreen() ? QColor(Qt::black) : palette().color(QPalette::Window);
    const QRegion bands = QRegion(rect()).subtracted(picture.isEmpty() ? QRegion() : QRegion(picture));
    for (const QRect& band : bands)
        painter.fillRect(band, background);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(0, 0, width() - 1, height() - 1));

    if (shown && !picture.isEmpty()) {
        if (!DrawOntoDevice(painter, *shown, picture, event->region())) {
            // Converted at the device's pixels, so a scaled screen gets a picture as sharp as at scale 1.
            const qreal ratio = painter.device()->devicePixelRatioF();
            const QImage& image = Shown(*shown, (QSizeF(picture.size()) * ratio).toSize(), ratio);
            painter.drawImage(QRectF(picture), image, QRectF(image.rect()));
        }
        if (m_paintedSerial != m_pictureSerial) {
            m_paintedSerial = m_pictureSerial;
            ++m_picturesPainted;
        }
    }
    // A keyboard user must see that the picture holds the focus, as on a button. Not when the mouse gave
    // it (the pointer over the picture does): the frame would come and go with the pointer. Alone on the
    // screen nothing else could hold it.
    if (hasFocus() && m_focusFromKeyboard && !window()->isFullScreen())
        DrawFocusFrame(painter, *this);
}

void MyCStatic::focusInEvent(QFocusEvent* event) {
    // The window coming back gives back the focus as it was had.
    if (event->reason() != Qt::ActiveWindowFocusReason)
        m_focusFromKeyboard = event->reason() != Qt::MouseFocusReason;
    update();
    QWidget::focusInEvent(event);
}

void MyCStatic::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

bool MyCStatic::DrawOntoDevice(QPainter& painter, const Picture& picture, const QRect& target,
                               const QRegion& exposed) {
    // Converted pixels are blue, green, red, 255 in memory: Qt's 32-bit formats on a little-endian machine.
    if constexpr (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        return false;
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return false;
    auto* image = static_cast<QImage*>(device);
    const QImage::Format format = image->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
        return false;
    // Pixel for pixel only, no opacity or effect in between, and only where this paint may write: the rest
    // of the image belongs to other widgets. On a scaled screen the transform is the scale and a move, and
    // the picture is converted at the device's pixels.
    const QTransform transform = painter.deviceTransform();
    const qreal ratio = image->devicePixelRatio();
    if (transform.type() > QTransform::TxScale || transform.m11() != ratio || transform.m22() != ratio ||
        painter.opacity() != 1.0 || !QRegion(target).subtracted(exposed).isEmpty() || !image->isDetached())
        return false;
    const QRect onDevice = transform.mapRect(QRectF(target)).toRect();
    if (onDevice.isEmpty() || !image->rect().contains(onDevice))
        return false;
    const QRegion clip = engine->systemClip();
    if (painter.hasClipping() || (!clip.isEmpty() && !QRegion(onDevice).subtracted(clip).isEmpty()))
        return false;
    const int stride = static_cast<int>(image->bytesPerLine());
    uint8_t* origin = image->bits() + static_cast<qsizetype>(onDevice.y()) * stride + onDevice.x() * 4;
    DrawPictureScaled(picture, origin, stride, onDevice.width(), onDevice.height(), m_rowScratch);
    return true;
}

const QImage& MyCStatic::Shown(const Picture& picture, QSize size, qreal ratio) {
    // Once per picture and size: every repaint in between (an expose, a status line change) reuses it.
    if (m_shownSerial == m_pictureSerial && m_shown.size() == size && m_shown.devicePixelRatio() == ratio)
        return m_shown;
    if (m_shown.size() != size)
        m_shown = QImage(size, QImage::Format_RGB32);
    m_shown.setDevicePixelRatio(ratio);
    // QImage::Format_RGB32 is the pixel layout drawn (B, G, R, then unused, in memory). Nearest-neighbour,
    // like COLORONCOLOR: cheap and sharp.
    DrawPictureScaled(picture, m_shown.bits(), static_cast<int>(m_shown.bytesPerLine()), size.width(),
                      size.height(), m_rowScratch);
    m_shownSerial = m_pictureSerial;
    return m_shown;
}

void MyCStatic::wheelEvent(QWheelEvent* event) {
    emit wheelTurned(event->angleDelta().y(), PictureFraction(event->position()));
    event->accept();
}

QRectF MyCStatic::ShownRect() const {
    const int pw = m_picture && m_picture->width > 0 ? m_picture->width : 4;
    const int ph = m_picture && m_picture->height > 0 ? m_picture->height : 3;
    const FitRect fit = FitPicture(pw, ph, width(), height());
    return QRectF(fit.x, fit.y, std::max(1, fit.width), std::max(1, fit.height));
}

QPointF MyCStatic::PictureFraction(const QPointF& point) const {
    const QRectF shown = ShownRect();
    return QPointF((point.x() - shown.x()) / shown.width(), (point.y() - shown.y()) / shown.height());
}

void MyCStatic::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragFrom = event->position();
    }
    QWidget::mousePressEvent(event);
}

void MyCStatic::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        const QRectF shown = ShownRect();
        const QPointF delta = event->position() - m_dragFrom;
        m_dragFrom = event->position();
        if (!delta.isNull())
            emit dragged(QPointF(delta.x() / shown.width(), delta.y() / shown.height()));
    }
    QWidget::mouseMoveEvent(event);
}

void MyCStatic::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void MyCStatic::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    emit doubleClicked(event->modifiers());
    event->accept();
}
