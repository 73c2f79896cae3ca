// The window's picture, as shown (turned, mirrored, zoomed), offered as a PipeWire camera while the camera
// streams: the same source as vindrel-capture webcam.
#include "app/CVindrelDlg.h"
#include "app/StatusLine.h"
#include "serve/PipeWireSource.h"
#include "serve/ReconnectBand.h"

#include <QSettings>

namespace {
// How often the last picture goes out again while the camera is away.
constexpr int kRepeatMs = 100;
} // namespace

// Saves the choice and syncs the settings at once. Turning off tells the user only when a node
// existed before StopWebcam ran. Turning on starts the source now only while the camera streams;
// otherwise only a notice is shown.
void CVindrelDlg::SetWebcam(bool on) {
    m_webcamChosen = on;
    if (m_settings) {
        m_settings->setValue(QStringLiteral("webcam/on"), on);
        m_settings->sync();
    }
    if (!on) {
        const bool was = webcamNode() != 0;
        StopWebcam();
        if (was)
            ShowNotice(tr("The picture is no longer a webcam."));
        return;
    }
    if (m_streaming)
        StartWebcam();
    else
        ShowNotice(tr("The picture will be a webcam while the camera streams."));
}

// Returns early without a client, when the webcam is not chosen, or when a source already has a
// nonzero node id, so repeated calls keep a single source. For family 8 the node is named
// "vindrel-family-8-camera". The size comes from the current snapshot when there is one.
void CVindrelDlg::StartWebcam() {
    if (!m_client || !m_webcamChosen || webcamNode() != 0)
        return;
    // Clears a source that is held but whose node id is still 0, before the new one replaces it.
    StopWebcam();
    auto source = std::make_shared<PipeWireSource>();
    PipeWireSourceSettings settings;
    settings.nodeName = "vindrel-family-" + std::to_string(m_client->family) + "-camera";
    settings.description = "Vindrel: " + m_streamCamera;
    if (const PicturePtr shown = SnapshotImage()) {
        settings.width = shown->width;
        settings.height = shown->height;
    }
    std::string error;
    if (!source->Start(settings, error)) {
        ShowProblem(tr("The picture cannot be a webcam: %1.").arg(QString::fromStdString(error)));
        return;
    }
    {
        // Held only for the swap, because webcamNode and RepeatForWebcam read m_webcam under the
        // same mutex.
        std::lock_guard lock(m_webcamMutex);
        m_webcam = std::move(source);
    }
    if (!m_webcamRepeat.isActive()) {
        // UniqueConnection keeps a second start from connecting the slot twice, which would push
        // each picture twice per tick.
        connect(&m_webcamRepeat, &QTimer::timeout, this, &CVindrelDlg::RepeatForWebcam, Qt::UniqueConnection);
        m_webcamRepeat.start(kRepeatMs);
    }
    ShowNotice(tr("Other programs can now pick the webcam \"%1\".").arg(QString::fromStdString(settings.description)));
}

void CVindrelDlg::StopWebcam() {
    // The timer stops first, so no tick pushes while the source is being taken away; Stop then
    // runs outside the lock.
    m_webcamRepeat.stop();
    std::shared_ptr<PipeWireSource> source;
    {
        std::lock_guard lock(m_webcamMutex);
        source = std::move(m_webcam);
    }
    if (source)
        source->Stop();
}

uint32_t CVindrelDlg::webcamNode() const {
    std::lock_guard lock(m_webcamMutex);
    return m_webcam ? m_webcam->nodeId() : 0;
}

void CVindrelDlg::RepeatForWebcam() {
    // Pushes only while reconnecting and while the session names why the camera is away. The local
    // shared_ptr copy keeps the source alive through Push.
    if (!m_reconnecting || !m_session || m_session->awayReason().empty())
        return;
    std::shared_ptr<PipeWireSource> source;
    {
        std::lock_guard lock(m_webcamMutex);
        source = m_webcam;
    }
    const PicturePtr shown = SnapshotImage();
    if (!source || !shown)
        return;
    if (const PicturePtr banded = WithReconnectBand(*shown))
        source->Push(banded);
}
