// The window's camera shared with other programs: the same server as vindrel-capture serve, on the
// client's frame tap, while the camera streams.
#include "app/CVindrelDlg.h"
#include "app/StatusLine.h"
#include "serve/CameraServer.h"
#include "serve/TapStatus.h"

#include <QSettings>

// Stores the new choices every time, even unchanged ones, and sync writes them out at once.
void CVindrelDlg::SetSharing(const ShareSettings& settings) {
    const bool changed = !(settings == m_share);
    m_share = settings;
    if (m_settings) {
        m_settings->setValue(QStringLiteral("share/on"), m_share.on);
        m_settings->setValue(QStringLiteral("share/rtspPort"), m_share.rtspPort);
        m_settings->setValue(QStringLiteral("share/httpPort"), m_share.httpPort);
        m_settings->setValue(QStringLiteral("share/allowedHosts"), m_share.allowedHosts);
        m_settings->sync();
    }
    // An unchanged call returns early only when a server runs or sharing is off, so the same
    // settings with sharing on but no server (say, after a failed start) try again.
    if (!changed && (m_server || !m_share.on))
        return;
    // Any running server goes first, so new ports or hosts take effect on a fresh one.
    StopSharing();
    if (!m_share.on) {
        ShowNotice(tr("The picture is no longer shared."));
        return;
    }
    // When not streaming, only the notice is shown and no server is made here.
    if (m_streaming)
        StartSharing();
    else
        ShowNotice(tr("The picture will be shared while the camera streams."));
}

void CVindrelDlg::StartSharing() {
    // Repeated calls are harmless: a running server, sharing off or no client leaves things as
    // they are.
    if (!m_client || !m_share.on || m_server)
        return;
    // The status must exist before the server, whose status callback reads m_tapStatus.
    m_tapStatus = std::make_unique<TapStatus>(m_client->pipeline.tap, m_streamCamera, m_client->family);
    m_server = std::make_unique<CameraServer>(m_client->pipeline.tap,
                                              [this] { return m_tapStatus->Now(m_session->awayReason()); });
    ServeOptions options;
    options.rtspPort = m_share.rtspPort;
    options.httpPort = m_share.httpPort;
    for (const QString& name : m_share.allowedHosts)
        options.allowedHosts.push_back(name.toStdString());
    // Only family 5 is served as H264; every other family is served as JPEG.
    options.codec = m_client->family == 5 ? TappedFrame::Codec::H264 : TappedFrame::Codec::Jpeg;
    // What the server tells (an address refused after wrong passwords) reaches the status line; dropped
    // with the window if it is gone by then.
    options.onNotice = [this](const std::string& line) {
        QMetaObject::invokeMethod(
            this, [this, text = QString::fromStdString(line)] { ShowNotice(text); }, Qt::QueuedConnection);
    };
    std::string error;
    // On failure both are cleared, so m_server is null and a later SetSharing will try again.
    if (!m_server->Start(options, error)) {
        m_server.reset();
        m_tapStatus.reset();
        ShowProblem(tr("The picture cannot be shared: %1.").arg(QString::fromStdString(error)));
        return;
    }
    ShowNotice(tr("Sharing the picture at %1").arg(sharedAddresses()));
}

void CVindrelDlg::StopSharing() {
    // The server is stopped before its status goes, because its callback still reads m_tapStatus.
    if (m_server)
        m_server->Stop();
    m_server.reset();
    m_tapStatus.reset();
}

QString CVindrelDlg::sharedAddresses() const {
    // Empty while nothing is shared, so callers can show nothing.
    if (!m_server)
        return {};
    return tr("%1 and %2")
        .arg(QString::fromStdString(m_server->RtspUrl()), QString::fromStdString(m_server->HttpUrl()));
}
