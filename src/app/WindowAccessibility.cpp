// What screen readers and keyboard users get of the main window: names and descriptions of the controls,
// the tab order, and the live picture's zoom in its description.
#include "app/CVindrelDlg.h"

#include "app/MyCStatic.h"
#include "app/StatusLine.h"

#include <QLabel>
#include <QPushButton>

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
    // The status line's name is its text, so that a change is told as a change of name.
    m_statusLine->setAccessibleDescription(tr("Status"));
    DescribeZoom();

    // The buttons top to bottom, then the picture (its zoom is heard there).
    m_videoView->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(m_btnStart, m_btnStop);
    setTabOrder(m_btnStop, m_btnTakePhoto);
    setTabOrder(m_btnTakePhoto, m_btnRecord);
    setTabOrder(m_btnRecord, m_btnPlayBack);
    setTabOrder(m_btnPlayBack, m_videoView);
}

void CVindrelDlg::DescribeZoom() {
    m_videoView->setAccessibleDescription(
        tr("Zoom %1; the mouse wheel over the picture zooms").arg(QString::asprintf("x %.1f", double(m_view.zoom()))));
}
