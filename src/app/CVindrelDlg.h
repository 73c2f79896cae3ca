#pragma once

#include "station/CameraSession.h"
#include "station/PictureTrouble.h"
#include "app/ShareDialog.h"
#include "app/StatusLine.h"
#include "app/WindowLayout.h"
#include "camera/CVideoClient.h"
#include "camera/LinkConfig.h"
#include "camera/StreamKeeper.h"
#include "video/Picture.h"
#include "video/PictureRate.h"
#include "video/Orientation.h"
#include "video/RecordSize.h"
#include "video/Zoom.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CAboutDlg;
class CameraServer;
class InstanceMarker;
class PipeWireSource;
class MyCStatic;
class QLabel;
class QMenu;
class QSettings;
class QPushButton;
class TapStatus;

// Control ids of the window template; each widget carries its id as objectName.
namespace ControlId {
inline constexpr int Start = 1000;
inline constexpr int Stop = 1001;
inline constexpr int VideoArea = 1003;
inline constexpr int TakePhoto = 1004;
inline constexpr int Record = 1005;
inline constexpr int PlayBack = 1006;
inline constexpr int ZoomLabel = 1007;
} // namespace ControlId

inline constexpr unsigned kIdmAboutBox = 0x0010;
inline constexpr int kBlinkTimer = 1;
inline constexpr int kZoomTimer = 2;
// Once a second: the status line's streaming figures or the recording's time and size.
inline constexpr int kStatusTimer = 3;

// The receive thread's frame callback: keeps the newest picture and asks the GUI thread to show it.
void DisplayFrame(PicturePtr picture, void* user);

// The main window. Everything here runs on the GUI thread except DisplayFrame.
class CVindrelDlg : public QDialog {
    Q_OBJECT
  public:
    struct Options {
        LinkConfig link;
        // Name of the single-instance marker; empty for none (tests).
        QString instanceName;
        // Where the window remembers its geometry, rotation, mirror and media folder between runs; empty
        // for nothing remembered (tests, benchmarks). DefaultSettingsFile() is the desktop's usual place.
        QString settingsFile = {};
        // The media folder for this run (--media); empty for the remembered one, else "media" under the
        // current directory.
        std::string mediaFolder = {};
        // What recordings keep in this run (--record-size); empty for the remembered choice.
        std::string recordSize = {};
    };
    static QString DefaultSettingsFile();

    explicit CVindrelDlg(Options options, QWidget* parent = nullptr);
    ~CVindrelDlg() override;

    // Handlers, named after the window messages they stand for.
    void OnBnClickedStart();
    void OnBnClickedStop();
    void OnBnClickedTakePhoto();
    void OnBnClickedRecord();
    void OnBnClickedPlayBack();
    void OnSysCommand(unsigned nID);
    void OnTimer(int nIDEvent);
    void OnMouseMove(const QPoint& point);
    // pointer: where the mouse is on the shown picture, as fractions of its width and height; the
    // picture's point under it stays there.
    void OnMouseWheel(int zDelta, QPointF pointer = QPointF(0.5, 0.5));
    // Moves the zoomed picture by a fraction of the shown picture (a drag with the left button).
    void PanZoom(QPointF fraction);
    // Back to 1.0 and the picture's centre (Ctrl and a double-click on the picture).
    void ResetZoom();
    ZoomCentre zoomCentre() const { return m_zoomCentre; }
    // Turns the picture by quarter turns clockwise (negative: counter-clockwise; Ctrl+Right, Ctrl+Left),
    // or mirrors it left to right (M); the pipeline applies it, so photos and recordings follow. Remembered.
    void TurnPicture(int quarterTurns);
    void MirrorPicture();
    Orientation orientation() const { return m_orientation; }
    // What the next recording keeps; chosen in the context menu and remembered.
    RecordSize recordSize() const { return m_recordSize; }
    void SetRecordSize(RecordSize size);
    void OnOK() {}
    void OnCancel();
    // Brings the window forward for a second copy of the program: restored, raised and centred.
    void ActivateFromSecondCopy();

    // Called by DisplayFrame on the receive thread.
    void ReceiveFrame(PicturePtr picture);
    // Tells the user of a failure in plain words, without stopping the window; a click on the status line
    // shows file, when one is named.
    void ShowProblem(const QString& text, const QString& file = {});

    // For tests and diagnostics.
    CVideoClient* client() const { return m_client; }
    float zoom() const { return m_zoom; }
    bool mouseOverVideo() const { return m_mouseOverVideo; }
    bool blinkOn() const { return m_blinkOn; }
    const std::string& mediaPath() const { return m_mediaPath; }
    MyCStatic* videoView() const { return m_videoView; }
    // The size the window opens at when nothing is remembered.
    QSize defaultSize() const { return m_baseSize; }
    PicturePtr SnapshotImage() const;
    // Pictures handed over by the receive thread so far.
    uint64_t picturesReceived() const { return m_picturesReceived.load(); }
    bool timerActive(int nIDEvent) const;
    // The path of the last photo written, empty when none was.
    const std::string& lastPhotoPath() const { return m_lastPhotoPath; }
    // True until the start-up recovery of unfinished recordings has ended; then how many it moved.
    bool recovering() const { return m_recovering; }
    int recoveredRecordings() const { return m_recoveredRecordings; }
    // True while a Record click waits for the start-up recovery before it starts the recording.
    bool recordingPending() const { return !m_pendingRecordPath.empty(); }
    // The last recording saved, and the last problem told to the user; empty when none.
    const std::string& lastRecordingPath() const { return m_lastRecordingPath; }
    const QString& lastProblem() const { return m_lastProblem; }
    // The status line's sentence.
    QString statusText() const;
    // True while Start looks for the camera and connects, off the window thread.
    bool connecting() const { return m_connecting; }
    // Photos and recordings go to folder from now on (created when missing); remembered. False, with
    // the reason on the status line, when it cannot be used.
    bool SetMediaFolder(const QString& folder);
    // The window's context menu: About, Media folder..., and the picture's orientation.
    void FillContextMenu(QMenu& menu);
    // Shares the camera's picture with other programs (RTSP and HTTP on this computer) while it streams, or
    // stops sharing it; remembered.
    void SetSharing(const ShareSettings& settings);
    const ShareSettings& sharing() const { return m_share; }
    // Where the picture is shared now ("rtsp://... and http://..."); empty while it is not.
    QString sharedAddresses() const;
    // Offers the picture as shown as a PipeWire camera ("Vindrel: the family 8 camera at ...") while the
    // camera streams, or stops offering it; remembered.
    void SetWebcam(bool on);
    bool webcamChosen() const { return m_webcamChosen; }
    // The PipeWire node id of the webcam offered now; 0 while none is.
    uint32_t webcamNode() const;
    // Fullscreen shows the video area alone on the whole screen; leaving it restores the window.
    void SetFullScreen(bool on);
    bool fullScreen() const { return m_fullScreen; }
    // Shows path selected in the desktop's file manager, or opens its folder when none answers.
    void ShowInFileManager(const QString& path);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void BuildControls();
    // Accessible names and descriptions, tab order (WindowAccessibility.cpp).
    void SetUpAccessibility();
    void DescribeZoom();
    // Places the controls for the window's size: the video area takes what the window gained or lost,
    // the buttons keep their place at the right edge, the read-out and status line stay below.
    void LayOut();
    void RestoreSettings();
    // Keeps the window within the free area of its screen (panels excluded): at the first start and when the
    // remembered geometry would not fit, the video area gives way.
    void FitToScreen(bool remembered);
    void SaveSettings();
    // Hands the orientation and the zoom's place to the pipeline.
    void ApplyOrientation(Orientation orientation, ZoomCentre centre);
    void OnInitDialog();
    void ShowZoom();
    void SetRecordButtonText(const QString& text, const QColor& colour);
    void ShowNewestPicture();
    void OnWheelTurned(int zDelta, QPointF pointer);
    void StartRecovery();
    void OnRecoveryFinished(int moved, const QStringList& names);
    void JoinRecovery();
    void ShowRecordState();
    void ShowRecordingLine(StatusLine::Kind kind);
    void OnRecordingFinished(const RecordingOutcome& outcome);
    // Starts the client's recording with the size chosen now; its report is awaited from then on.
    void StartClientRecording(std::string path);
    void ShowNotice(const QString& text, const QString& file = {});
    // What the session tells, on the window thread. generation tells a stale report (of a start that Stop
    // has ended) from the current one.
    void OnSessionEvent(const CameraSession::Event& event, unsigned generation);
    // Ends the keeper: a Start under way gives up within one short wait; the client's stream and recording
    // stop.
    void StopKeeper();
    QString StartFailure(const StartProblem& problem) const;
    void ShowStreamingState();
    void ShowStoppedState();
    void OnStatusTick();
    // Serving the stream that runs, when sharing is on (WindowSharing.cpp); a port that cannot be had is told.
    void StartSharing();
    void StopSharing();
    // The webcam while the camera streams (WindowWebcam.cpp); a PipeWire that cannot be reached is told.
    void StartWebcam();
    void StopWebcam();
    // While the camera is away, its last picture goes to the webcam again, banded, so readers keep a camera.
    void RepeatForWebcam();

    LinkConfig m_linkConfig;
    QString m_instanceName;
    std::unique_ptr<QSettings> m_settings;
    std::string m_mediaOption;

    // The camera: created in OnInitDialog, destroyed in OnCancel (or by the destructor when the window never
    // closed). m_client is the session's client, null once the session is gone.
    std::unique_ptr<CameraSession> m_session;
    CVideoClient* m_client = nullptr;
    ShareSettings m_share;
    // While the picture is shared: the server of the client's tap, and what it tells of the camera (read on
    // the server's thread). Both go before the client.
    std::unique_ptr<TapStatus> m_tapStatus;
    std::unique_ptr<CameraServer> m_server;
    bool m_webcamChosen = false;
    // Read by the receive thread for each picture; set and reset on the window thread.
    mutable std::mutex m_webcamMutex;
    std::shared_ptr<PipeWireSource> m_webcam; // guarded by m_webcamMutex
    QTimer m_webcamRepeat;
    QIcon m_hIcon;
    // The template's geometry, from which LayOut works.
    QSize m_baseSize;
    WindowTemplate m_template;
    std::vector<QWidget*> m_rightControls;
    bool m_fullScreen = false;
    MyCStatic* m_videoView = nullptr;
    std::string m_mediaPath;
    QPushButton* m_btnStart = nullptr;
    QPushButton* m_btnStop = nullptr;
    QPushButton* m_btnRecord = nullptr;
    QPushButton* m_btnTakePhoto = nullptr;
    QPushButton* m_btnPlayBack = nullptr;
    bool m_blinkOn = false;
    bool m_mouseOverVideo = false;
    float m_zoom = 1.0f;
    ZoomCentre m_zoomCentre;
    Orientation m_orientation;
    RecordSize m_recordSize = RecordSize::Standard;
    // Set by --record-size: the choice of this run, not remembered.
    bool m_recordSizeGiven = false;
    QLabel* m_zoomLabel = nullptr;
    QFont m_labelFont;
    QTimer m_blinkTimer;  // timer 1
    QTimer m_zoomTimer;   // timer 2
    QTimer m_statusTimer; // timer 3
    StatusLine* m_statusLine = nullptr;
    std::unique_ptr<InstanceMarker> m_marker;
    std::string m_lastPhotoPath;
    std::string m_lastRecordingPath;
    QString m_lastProblem;
    // Time from Start to the first picture shown, for the diagnostic line.
    QElapsedTimer m_startClock;
    bool m_awaitingFirstPicture = false;

    // The newest picture: written by the receive thread, read by painting and Take Photo.
    mutable std::mutex m_snapshotMutex;
    PicturePtr snapshotImage; // guarded by m_snapshotMutex
    // Set while a repaint request is queued, so that a slow screen drops pictures instead of piling up.
    std::atomic<bool> m_repaintPending{false};
    std::atomic<uint64_t> m_picturesReceived{0};
    // What the status line tells as pictures per second, the same count as the served status.json's.
    PictureRate m_pictureRate;

    // Finishes recordings an earlier run left behind; started by OnInitDialog, joined when the window
    // closes. GUI thread state: m_recovering until its result has arrived here.
    std::thread m_recoveryThread;
    bool m_recovering = false;
    int m_recoveredRecordings = 0;
    // Media path of a recording whose start waits for the recovery to end; empty when none waits.
    std::string m_pendingRecordPath;
    // Recordings started whose outcome has not arrived yet. The button says "Saving..." by this, not by the
    // recorder's own flag, so it follows the one report each recording gives, whichever thread runs first.
    int m_recordingsUnreported = 0;

    // From Start until the first Start's outcome: the camera is sought off the window thread.
    bool m_connecting = false;
    // From a stream's set-up until Stop, through the camera's drops and returns.
    bool m_streaming = false;
    // From a drop until pictures come again; the pictures counted at the drop.
    bool m_reconnecting = false;
    uint64_t m_picturesAtDrop = 0;
    // The client's counts of lost frames and refused pictures when Start was pressed.
    uint64_t m_lostAtStart = 0;
    uint64_t m_refusedAtStart = 0;
    // Read by the keeper's listener on its thread; changed only while no keeper thread runs.
    std::atomic<unsigned> m_startGeneration{0};
    // The camera streamed from, as the keeper last told it (the client's own fields are the keeper's).
    std::string m_streamCamera;
    // Streaming figures of the status line: pictures counted at the last tick, seconds without one.
    uint64_t m_picturesAtLastTick = 0;
    int m_silentSeconds = 0;
    // What keeps pictures that arrive off the screen; reset at each Start.
    PictureTroubleWatch m_pictureTrouble;
    // The recording in progress, for its status line.
    QElapsedTimer m_recordClock;
    QString m_recordName;
};
