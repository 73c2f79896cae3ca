// The window as a view of its camera station: the station is made with the window's choices, each button
// is a call to it, and what it tells and what its state holds is what the buttons and the status line show.
#include "app/CVindrelDlg.h"

#include "app/MyCStatic.h"
#include "app/StatusLine.h"
#include "platform/DebugPrint.h"
#include "station/CameraStation.h"
#include "station/StationText.h"

#include <QLabel>
#include <QPushButton>
#include <QSettings>

#include <utility>

namespace {

StatusLine::Kind LineKind(StationEvent::Tone tone) {
    switch (tone) {
    case StationEvent::Tone::Step:
        return StatusLine::Kind::Step;
    case StationEvent::Tone::Notice:
        return StatusLine::Kind::Notice;
    case StationEvent::Tone::Problem:
        return StatusLine::Kind::Problem;
    case StationEvent::Tone::Progress:
        break;
    }
    return StatusLine::Kind::Progress;
}

} // namespace

void DisplayFrame(PicturePtr picture, void* user) {
    CVideoClient* client = user != nullptr ? static_cast<CVindrelDlg*>(user)->client() : nullptr;
    if (client != nullptr && client->pipeline.frameCallback != nullptr)
        client->pipeline.frameCallback(std::move(picture), client->pipeline.callbackUser);
}

void CVindrelDlg::MakeStation() {
    StationOptions options;
    options.link = m_linkConfig;
    options.keep = CameraSession::Keep::ThroughDrops;
    options.picturesWanted = true;
    options.mediaFolder = m_mediaOption;
    if (options.mediaFolder.empty() && m_settings)
        options.mediaFolder = m_settings->value(QStringLiteral("media/folder")).toString().toStdString();
    // The station's threads only wake the window; what they tell is shown on the window's thread, and is
    // dropped with the window if it is gone by then.
    m_station = std::make_unique<CameraStation>(
        std::move(options), [this](const StationEvent& event) { OnStationEvent(event); },
        [this] { QMetaObject::invokeMethod(this, [this] { Pump(); }, Qt::QueuedConnection); });
    ApplyView();
    m_station->SetRecordSize(m_recordSize);
    m_station->SetPreRecord(m_preRecord);
    ApplySharing();
    m_station->SetWebcam(m_webcamChosen);
    Pump();
    ShowState();
}

void CVindrelDlg::CloseStation() {
    if (!m_station)
        return;
    // The stream and the outlets stop; a recording's file is finished and in place before the station goes.
    m_station->Stop();
    m_station->FinishRecording();
    m_station.reset();
}

StationState CVindrelDlg::State() const {
    return m_station ? m_station->state() : StationState{};
}

bool CVindrelDlg::Streaming() const {
    const StationState::Camera camera = State().camera;
    return camera == StationState::Camera::Streaming || camera == StationState::Camera::Away;
}

CVideoClient* CVindrelDlg::client() const {
    return m_station ? &m_station->clientForTests() : nullptr;
}

PicturePtr CVindrelDlg::SnapshotImage() const {
    return m_station ? m_station->picture() : nullptr;
}

uint64_t CVindrelDlg::picturesReceived() const {
    return m_station ? m_station->pictureCount() : 0;
}

void CVindrelDlg::Pump() {
    if (m_station)
        m_station->Pump();
}

void CVindrelDlg::OnStationEvent(const StationEvent& event) {
    if (event.kind == StationEvent::Kind::Picture) {
        m_videoView->SetPicture(m_station->picture());
        if (std::exchange(m_awaitingFirstPicture, false))
            DebugPrint("FirstPicture %lld ms after Start", static_cast<long long>(m_startClock.elapsed()));
        return;
    }
    const QString sentence = QString::fromStdString(event.sentence);
    // The file a click shows: the one named, else the first of those told.
    const QString file =
        QString::fromStdString(event.file.empty() && !event.files.empty() ? event.files.front() : event.file);
    if (event.kind == StationEvent::Kind::CameraStartFailed) {
        m_awaitingFirstPicture = false;
        ShowProblem(StartFailure(event.problem));
    } else if (event.kind == StationEvent::Kind::SharingFailed) {
        // Which setting to change, when a port is the reason.
        ShowProblem((sentence + QLatin1Char(' ') + SharePortAdvice(m_share)).trimmed(), file);
    } else if (event.tone == StationEvent::Tone::Problem) {
        ShowProblem(sentence, file);
    } else if (!sentence.isEmpty()) {
        // Each try to connect is seen, but heard it would be chatter: the Start and a loss were told already.
        m_statusLine->Show(sentence, LineKind(event.tone), file, event.kind != StationEvent::Kind::CameraAttempt);
    }
    // The camera's coming and going is worth hearing, though it is shown as progress.
    using Kind = StationEvent::Kind;
    if (event.kind == Kind::CameraStarted || event.kind == Kind::CameraLost || event.kind == Kind::CameraBack)
        m_statusLine->Announce(sentence);
    // A webcam or sharing that failed is not on: shown off and not tried again at the next start.
    if (event.kind == Kind::WebcamFailed && m_webcamChosen) {
        m_webcamChosen = false;
        Remember({{"webcam/on", false}});
    }
    if (event.kind == Kind::SharingFailed && m_share.on) {
        m_share.on = false;
        Remember({{"share/on", false}});
    }
    ShowState();
}

// The buttons follow the camera: only Start while it is idle, only Stop while it is sought, and the rest
// while it streams (through its drops). Record follows the recording: "Recording" (blinking) while it
// records or waits for the recovery, "Saving..." (disabled) while its file is finished.
void CVindrelDlg::ShowState() {
    using Phase = StationState::Recording::Phase;
    const StationState state = State();
    const bool idle = state.camera == StationState::Camera::Idle;
    const bool streaming = Streaming();
    m_btnStart->setEnabled(idle);
    m_btnStop->setEnabled(!idle);
    m_btnTakePhoto->setEnabled(streaming);
    m_btnPlayBack->setToolTip(
        tr("Open the folder of photos and videos (%1)").arg(QString::fromStdString(state.mediaFolder)));
    DescribePicture();
    if (!streaming) {
        m_statusTimer.stop();
    } else if (!m_statusTimer.isActive()) {
        m_statusTimer.start();
        OnStatusTick();
    }
    const Phase phase = state.recording.phase;
    if (phase == Phase::Waiting || phase == Phase::Recording) {
        if (!m_blinkTimer.isActive()) {
            m_btnRecord->setText(tr("Recording"));
            m_blinkTimer.start();
        }
        m_btnRecord->setEnabled(true);
        return;
    }
    m_blinkTimer.stop();
    SetRecordButtonText(phase == Phase::Saving ? tr("Saving...") : tr("Record"), QColor(0, 0, 0));
    m_btnRecord->setEnabled(phase != Phase::Saving && streaming);
}

// Once a second while streaming: the station's line of the stream's figures or of the recording.
void CVindrelDlg::OnStatusTick() {
    if (!Streaming())
        return;
    m_station->Tick();
    ShowStreamLine();
}

void CVindrelDlg::ShowStreamLine() {
    if (const std::string line = State().line; Streaming() && !line.empty())
        m_statusLine->Show(QString::fromStdString(line), StatusLine::Kind::Progress);
}

void CVindrelDlg::OnBnClickedStart() {
    if (!m_station || State().camera != StationState::Camera::Idle)
        return;
    ResetZoom();
    m_startClock.start();
    m_awaitingFirstPicture = true;
    m_statusLine->Show(tr("Looking for the camera..."), StatusLine::Kind::Step);
    m_station->Start();
    ShowState();
}

void CVindrelDlg::OnBnClickedStop() {
    if (!m_station)
        return;
    m_view.Reset();
    m_zoomLabel->clear();
    DescribePicture();
    const bool wasConnecting = connecting();
    // Sharing, the webcam, the stream and any recording stop; what the ended Start still had to tell is dropped.
    m_station->Stop();
    m_awaitingFirstPicture = false;
    ShowState();
    ShowNotice(wasConnecting ? tr("Stopped looking for the camera.") : tr("Stopped."));
}

void CVindrelDlg::OnBnClickedRecord() {
    if (!m_station)
        return;
    using Phase = StationState::Recording::Phase;
    const Phase phase = State().recording.phase;
    // A second click, however quick, is a stop; the file is finished by the station and then told.
    if (phase == Phase::Waiting || phase == Phase::Recording) {
        m_station->StopRecording();
    } else if (phase == Phase::Off && m_station->StartRecording()) {
        // At once: the last recording's "saved" line would otherwise stand over this one for seconds.
        m_statusLine->Show(QString::fromStdString(RecordingLineText(State().recording)), StatusLine::Kind::Step);
    }
    ShowState();
}

void CVindrelDlg::OnBnClickedTakePhoto() {
    if (!m_station)
        return;
    const CameraStation::Done done = m_station->TakePhoto();
    if (done.sentence.empty())
        return; // no picture yet
    if (done.ok)
        ShowNotice(QString::fromStdString(done.sentence), QString::fromStdString(done.file));
    else
        ShowProblem(QString::fromStdString(done.sentence), QString::fromStdString(done.file));
}

// Why the Start that just ended set up no stream, with what to do about it here.
QString CVindrelDlg::StartFailure(const StartProblem& problem) const {
    QString text = QString::fromStdString(problem.sentence);
    switch (problem.advice) {
    case StartProblem::Advice::ConnectAdapter:
        return text + tr(" Connect one, join the camera's Wi-Fi and press Start.");
    case StartProblem::Advice::WaitForAddress:
        return text + tr(" Join the camera's Wi-Fi, wait a moment and press Start.");
    case StartProblem::Advice::JoinCameraNetwork:
        return text + tr(" Join the camera's Wi-Fi and press Start.");
    case StartProblem::Advice::CheckCamera:
        return text + tr(" Check that it is on and near, and press Start.");
    case StartProblem::Advice::None:
        break;
    }
    return text;
}

// Sharing and the webcam are remembered choices; the station serves and offers while the camera streams.
void CVindrelDlg::SetSharing(const ShareSettings& settings) {
    const bool changed = !(settings == m_share);
    m_share = settings;
    Remember({{"share/on", m_share.on},
              {"share/rtspPort", m_share.rtspPort},
              {"share/httpPort", m_share.httpPort},
              {"share/allowedHosts", m_share.allowedHosts}});
    if (!changed && (State().sharing.serving || !m_share.on))
        return;
    ApplySharing();
}

void CVindrelDlg::ApplySharing() {
    if (!m_station)
        return;
    if (!m_share.on) {
        m_station->SetSharing(std::nullopt);
        return;
    }
    ServeOptions options;
    options.rtspPort = m_share.rtspPort;
    options.httpPort = m_share.httpPort;
    for (const QString& name : m_share.allowedHosts)
        options.allowedHosts.push_back(name.toStdString());
    m_station->SetSharing(std::move(options));
}

QString CVindrelDlg::sharedAddresses() const {
    const StationState::Sharing shared = State().sharing;
    if (!shared.serving)
        return {};
    return tr("%1 and %2").arg(QString::fromStdString(shared.rtspUrl), QString::fromStdString(shared.httpUrl));
}

void CVindrelDlg::SetWebcam(bool on) {
    m_webcamChosen = on;
    Remember({{"webcam/on", on}});
    if (!m_station)
        return;
    // Switched off, what was told of it has had its answer: the line says what goes on now, unless the
    // station tells something of its own.
    if (!on)
        m_statusLine->GiveWay();
    m_station->SetWebcam(on);
    if (!on)
        ShowStreamLine();
}

uint32_t CVindrelDlg::webcamNode() const {
    const StationState::Webcam webcam = State().webcam;
    return webcam.offered ? webcam.node : 0;
}
