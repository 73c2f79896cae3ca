// What screen readers and keyboard users get of the main window: names and descriptions of the controls,
// the tab order, the live picture as an animation described with its camera and zoom, and the status line as
// a status bar whose text can be read and whose name is what was last announced.
#include "app/CVindrelDlg.h"

#include "app/MyCStatic.h"
#include "app/StatusLine.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPushButton>

namespace {

// The status line: a status bar, its text the line as said (paths whole), read-only.
class StatusLineAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit StatusLineAccessible(StatusLine* line) : QAccessibleWidget(line, QAccessible::StatusBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Value ? Line() : QAccessibleWidget::text(kind);
    }

    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override {
        return Line().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Line().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

  private:
    QString Line() const { return static_cast<const StatusLine*>(widget())->fullText(); }
};

QAccessibleInterface* WindowAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("StatusLine"))
        return new StatusLineAccessible(static_cast<StatusLine*>(object));
    // A moving picture; its name and description say of what.
    if (className == QLatin1String("MyCStatic"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Animation);
    return nullptr;
}

} // namespace

void CVindrelDlg::InstallAccessibleFactory() {
    // Qt keeps one list of factories and takes each only once.
    QAccessible::installFactory(WindowAccessible);
}

void CVindrelDlg::SetUpAccessibility() {
    // A button's name is its caption, which follows Record's state; the description says what it does.
    m_btnStart->setAccessibleDescription(tr("Find the camera and show its picture"));
    m_btnStop->setAccessibleDescription(tr("Stop the picture and any recording"));
    m_btnTakePhoto->setAccessibleDescription(tr("Save the picture shown as a photo (P)"));
    m_btnRecord->setAccessibleDescription(tr("Start or stop recording a video (R)"));
    m_btnPlayBack->setAccessibleDescription(tr("Open the folder of photos and videos"));
    m_videoView->setAccessibleName(tr("Live picture"));
    m_zoomLabel->setAccessibleName(tr("Zoom"));
    m_zoomLabel->setAccessibleDescription(tr("The live picture's zoom, shown for a moment when it changes"));
    m_statusLine->setAccessibleDescription(tr("Status"));
    DescribePicture();

    // The buttons top to bottom, then the picture (its zoom is heard there).
    m_videoView->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(m_btnStart, m_btnStop);
    setTabOrder(m_btnStop, m_btnTakePhoto);
    setTabOrder(m_btnTakePhoto, m_btnRecord);
    setTabOrder(m_btnRecord, m_btnPlayBack);
    setTabOrder(m_btnPlayBack, m_videoView);
}

void CVindrelDlg::DescribePicture() {
    const QString zoom = QString::asprintf("x %.1f", double(m_view.zoom()));
    const std::string camera = State().cameraName;
    const QString description =
        camera.empty()
            ? tr("Live picture of the camera. Zoom %1; the mouse wheel over the picture zooms").arg(zoom)
            : tr("Live picture of %1. Zoom %2; the mouse wheel over the picture zooms")
                  .arg(QString::fromStdString(camera), zoom);
    // Each change is an event for screen readers: only a real one.
    if (description != m_videoView->accessibleDescription())
        m_videoView->setAccessibleDescription(description);
}
