#pragma once

#include "app/ShareDialog.h"
#include "app/WindowLayout.h"
#include "camera/LinkConfig.h"
#include "station/StationState.h"
#include "video/Orientation.h"
#include "video/PictureView.h"
#include "video/Picture.h"
#include "video/RecordSize.h"
#include "video/Zoom.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CameraStation;
class CVideoClient;
class InstanceMarker;
class MyCStatic;
class QLabel;
class QMenu;
class QSettings;
class QPushButton;
class StatusLine;
struct StartProblem;
struct StationEvent;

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

// A picture handed to the window's camera as its receive thread hands one over (tests and benchmarks); any
// thread.
void DisplayFrame(PicturePtr picture, void* user);

// The main window: a view of one camera station. Its buttons call the station, its status line shows the
// station's events and state; the window itself keeps only what it shows (zoom, orientation, fullscreen) and
// the choices it remembers.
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
    ZoomCentre zoomCentre() const { return m_view.centre(); }
    // Turns the picture by quarter turns clockwise (negative: counter-clockwise; Ctrl+Right, Ctrl+Left),
    // or mirrors it left to right (M); the pipeline applies it, so photos and recordings follow. Remembered.
    void TurnPicture(int quarterTurns);
    void MirrorPicture();
    Orientation orientation() const { return m_view.orientation(); }
    // What the next recording keeps; chosen in the context menu and remembered.
    RecordSize recordSize() const { return m_recordSize; }
    void SetRecordSize(RecordSize size);
    // Seconds before Record that a recording at the camera's size begins with (0 to 60); remembered.
    int preRecord() const { return m_preRecord; }
    void SetPreRecord(int seconds);
    void OnOK() {}
    void OnCancel();
    // Brings the window forward for a second copy of the program: restored, raised and centred.
    void ActivateFromSecondCopy();

    // Tells the user of a failure in plain words, without stopping the window; a click on the status line
    // shows file, when one is named.
    void ShowProblem(const QString& text, const QString& file = {});

    // For tests and diagnostics; what the station holds reads as empty once the window has closed.
    CVideoClient* client() const;
    float zoom() const { return m_view.zoom(); }
    bool mouseOverVideo() const { return m_mouseOverVideo; }
    bool blinkOn() const { return m_blinkOn; }
    std::string mediaPath() const { return State().mediaFolder; }
    MyCStatic* videoView() const { return m_videoView; }
    // The size the window opens at when nothing is remembered.
    QSize defaultSize() const { return m_baseSize; }
    PicturePtr SnapshotImage() const;
    // Pictures delivered by the camera so far.
    uint64_t picturesReceived() const;
    bool timerActive(int nIDEvent) const;
    // The path of the last photo written, empty when none was.
    std::string lastPhotoPath() const { return State().lastPhoto; }
    // True until the start-up recovery of unfinished recordings has ended; then how many it moved.
    bool recovering() const { return State().recovering; }
    int recoveredRecordings() const { return State().recovered; }
    // True while a Record click waits for the start-up recovery before it starts the recording.
    bool recordingPending() const { return State().recording.phase == StationState::Recording::Phase::Waiting; }
    // The last recording saved, and the last problem told to the user; empty when none.
    std::string lastRecordingPath() const { return State().lastRecording; }
    const QString& lastProblem() const { return m_lastProblem; }
    // The status line's sentence.
    QString statusText() const;
    // True while Start looks for the camera and connects, off the window thread.
    bool connecting() const { return State().camera == StationState::Camera::Connecting; }
    // Photos and recordings go to folder from now on (created when missing); remembered. False, with
    // the reason on the status line, when it cannot be used.
    bool SetMediaFolder(const QString& folder);
    // The window's context menu: About, Media folder..., sharing, the webcam, full screen, the picture's
    // orientation and the recording size; entries with a key show it.
    void FillContextMenu(QMenu& menu);
    // The context menu for the Menu key and Shift+F10, at the focused control.
    void OpenContextMenuFromKeyboard();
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
    // What the picture and the status line are to screen readers; before the first control is made, since
    // Qt keeps what it first made of each.
    static void InstallAccessibleFactory();
    // The live picture's description: its camera, when known, and its zoom.
    void DescribePicture();
    // Places the controls for the window's size: the video area takes what the window gained or lost,
    // the buttons keep their place at the right edge, the read-out and status line stay below.
    void LayOut();
    void RestoreSettings();
    // Keeps the window within the free area of its screen (panels excluded): at the first start and when the
    // remembered geometry would not fit, the video area gives way.
    void FitToScreen(bool remembered);
    void SaveSettings();
    void Remember(std::initializer_list<std::pair<const char*, QVariant>> values);
    // Hands what is shown (zoom, its place, the orientation) to the station.
    void ApplyView();
    void OnInitDialog();
    // The camera station, made with the window's choices (WindowStation.cpp).
    void MakeStation();
    void ShowZoom();
    void SetRecordButtonText(const QString& text, const QColor& colour);
    void OnWheelTurned(int zDelta, QPointF pointer);
    // The station's state now, or the empty state once the window has closed.
    StationState State() const;
    bool Streaming() const;
    // Shows what the station told since the last call (on the window thread).
    void Pump();
    void OnStationEvent(const StationEvent& event);
    // The buttons and the status timer as the station's state has them.
    void ShowState();
    void ShowNotice(const QString& text, const QString& file = {});
    QString StartFailure(const StartProblem& problem) const;
    void OnStatusTick();
    // The station's line of the stream or the recording, as progress; nothing while not streaming.
    void ShowStreamLine();
    // The sharing options the station serves with, from the remembered choice.
    void ApplySharing();
    // Stops the camera and its outlets, waits for a recording's file, and lets the station go.
    void CloseStation();

    LinkConfig m_linkConfig;
    QString m_instanceName;
    std::unique_ptr<QSettings> m_settings;
    std::string m_mediaOption;

    // The camera and its outlets: made in OnInitDialog, destroyed in OnCancel (or by the destructor when the
    // window never closed).
    std::unique_ptr<CameraStation> m_station;
    // The remembered choices: sharing, the webcam, the next recording's size (--record-size: this run's).
    ShareSettings m_share;
    bool m_webcamChosen = false;
    RecordSize m_recordSize = RecordSize::Standard;
    bool m_recordSizeGiven = false;
    int m_preRecord = 0;

    // The template's geometry, from which LayOut works.
    QSize m_baseSize;
    WindowTemplate m_template;
    std::vector<QWidget*> m_rightControls;
    bool m_fullScreen = false;
    MyCStatic* m_videoView = nullptr;
    QPushButton* m_btnStart = nullptr;
    QPushButton* m_btnStop = nullptr;
    QPushButton* m_btnRecord = nullptr;
    QPushButton* m_btnTakePhoto = nullptr;
    QPushButton* m_btnPlayBack = nullptr;
    bool m_blinkOn = false;
    bool m_mouseOverVideo = false;
    PictureView m_view;
    QLabel* m_zoomLabel = nullptr;
    QTimer m_blinkTimer;  // timer 1
    QTimer m_zoomTimer;   // timer 2
    QTimer m_statusTimer; // timer 3
    StatusLine* m_statusLine = nullptr;
    std::unique_ptr<InstanceMarker> m_marker;
    QString m_lastProblem;
    // Time from Start to the first picture shown, for the diagnostic line.
    QElapsedTimer m_startClock;
    bool m_awaitingFirstPicture = false;
};
