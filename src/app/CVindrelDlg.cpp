#include "app/CVindrelDlg.h"

#include "app/AppIcon.h"
#include "app/CAboutDlg.h"
#include "app/DialogUnits.h"
#include "app/MyCStatic.h"
#include "station/PictureTrouble.h"
#include "station/RecordSizeChoice.h"
#include "serve/CameraServer.h"
#include "serve/PipeWireSource.h"
#include "serve/TapStatus.h"
#include "app/SingleInstance.h"
#include "station/StartProblem.h"
#include "app/StatusLine.h"
#include "capture/MediaFolder.h"
#include "capture/Recovery.h"
#include "capture/Snapshot.h"
#include "platform/DebugPrint.h"
#include "platform/Translate.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QActionGroup>
#include <QClipboard>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionButton>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>
#include <utility>

namespace {

// The video area never shrinks below this, whatever the window's size.
constexpr int kMinVideoWidth = 160;
constexpr int kMinVideoHeight = 120;
constexpr int kBlinkPeriodMs = 500;
constexpr int kZoomReadoutMs = 800;
constexpr float kZoomStep = 0.1f;
// Cell height (ascent plus descent) of the zoom read-out's font, in pixels.
constexpr int kZoomFontCellHeight = 25;
constexpr int kStatusPeriodMs = 1000;
// Seconds without a picture before the status line says the camera is silent.
constexpr int kSilentAfterSeconds = 3;

QString MinutesSeconds(double seconds) {
    const auto whole = static_cast<long long>(seconds);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString Megabytes(std::uintmax_t bytes) {
    return QStringLiteral("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 1);
}

// text, which starts in lower case, as a sentence of its own.
QString Sentence(const std::string& text) {
    QString sentence = QString::fromStdString(text);
    if (!sentence.isEmpty())
        sentence[0] = sentence[0].toUpper();
    // One that ends already keeps its own stop, never a second.
    if (sentence.endsWith(u'.') || sentence.endsWith(u'!') || sentence.endsWith(u'?') || sentence.endsWith(u'\u3002'))
        return sentence;
    // Chinese ends a sentence with its own full stop.
    return QCoreApplication::translate("CVindrelDlg", "%1.").arg(sentence);
}

QString FileName(const std::string& path) {
    return QString::fromStdString(std::filesystem::path(path).filename().string());
}

QPushButton* MakeButton(QWidget* parent, int id, const QString& caption, const QRect& geometry,
                        bool enabled) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::number(id));
    button->setGeometry(geometry);
    button->setEnabled(enabled);
    // Enter must not press whichever button has the focus.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// How many pixels the button lacks for the longest of captions, inside its frame as the style draws it.
int CaptionShortfall(const QPushButton* button, const QStringList& captions) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = QRect(QPoint(), button->size());
    const int room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    int shortfall = 0;
    for (const QString& caption : captions)
        shortfall = std::max(shortfall, button->fontMetrics().horizontalAdvance(caption) - room);
    return shortfall;
}

// Arial, weight 600, scaled so that its cell (not its em) is the wanted height.
QFont ZoomLabelFont() {
    QFont font(QStringLiteral("Arial"));
    font.setWeight(QFont::DemiBold);
    font.setPixelSize(kZoomFontCellHeight);
    const int cell = QFontMetrics(font).height();
    if (cell > 0 && cell != kZoomFontCellHeight)
        font.setPixelSize(std::max(
            1, static_cast<int>(std::lround(kZoomFontCellHeight * double(kZoomFontCellHeight) / cell))));
    return font;
}

} // namespace

void DisplayFrame(PicturePtr picture, void* user) {
    if (user)
        static_cast<CVindrelDlg*>(user)->ReceiveFrame(std::move(picture));
}

CVindrelDlg::CVindrelDlg(Options options, QWidget* parent)
    : QDialog(parent), m_linkConfig(std::move(options.link)), m_instanceName(std::move(options.instanceName)),
      m_mediaOption(std::move(options.mediaFolder)), m_hIcon(AppIcon()) {
    if (!options.settingsFile.isEmpty())
        m_settings = std::make_unique<QSettings>(options.settingsFile, QSettings::IniFormat);
    setObjectName(QStringLiteral("102"));
    setWindowTitle(QStringLiteral("Vindrel 2.1"));
    // Caption, system menu and close box; a resizable frame without minimise or maximise boxes.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(DialogFont());
    setMouseTracking(true);
    if (const std::optional<RecordSize> size = ParseRecordSize(options.recordSize)) {
        m_recordSize = *size;
        m_recordSizeGiven = true;
    }
    BuildControls();
    SetUpAccessibility();
    OnInitDialog();
    RestoreSettings();
}

void CVindrelDlg::FitToScreen(bool remembered) {
    const QScreen* screen = remembered ? QGuiApplication::screenAt(geometry().center()) : nullptr;
    if (!screen)
        screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Before the window is first shown its frame is unknown: a title bar of two text lines and borders of
    // half a line are allowed for.
    const int line = fontMetrics().height();
    QMargins frame(line / 2, 2 * line, line / 2, line / 2);
    if (windowHandle() && windowHandle()->isVisible())
        frame = windowHandle()->frameMargins();
    const QRect wanted = geometry().marginsAdded(frame);
    const QRect fitted = FitWithin(wanted, screen->availableGeometry(), minimumSize().grownBy(frame),
                                   screen->devicePixelRatio());
    if (fitted == wanted)
        return;
    const QRect inner = fitted.marginsRemoved(frame);
    if (remembered)
        setGeometry(inner);
    else
        resize(inner.size()); // placed by the desktop, or centred when shown
    LayOut();
}

QString CVindrelDlg::DefaultSettingsFile() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("vindrel"), QStringLiteral("vindrel"))
        .fileName();
}

void CVindrelDlg::RestoreSettings() {
    if (!m_settings) {
        FitToScreen(false);
        return;
    }
    if (!m_recordSizeGiven)
        m_recordSize = ParseRecordSize(m_settings->value(QStringLiteral("record/size")).toString().toStdString())
                           .value_or(RecordSize::Standard);
    const auto port = [this](const char* key, uint16_t fallback) {
        const int value = m_settings->value(QString::fromUtf8(key), fallback).toInt();
        return value >= 1 && value <= 65535 ? static_cast<uint16_t>(value) : fallback;
    };
    m_share.on = m_settings->value(QStringLiteral("share/on")).toBool();
    m_webcamChosen = m_settings->value(QStringLiteral("webcam/on")).toBool();
    m_share.rtspPort = port("share/rtspPort", ShareSettings{}.rtspPort);
    m_share.httpPort = port("share/httpPort", ShareSettings{}.httpPort);
    m_share.allowedHosts = m_settings->value(QStringLiteral("share/allowedHosts")).toStringList();
    Orientation orientation;
    orientation.quarterTurns = ((m_settings->value(QStringLiteral("picture/quarterTurns")).toInt() % 4) + 4) % 4;
    orientation.mirror = m_settings->value(QStringLiteral("picture/mirror")).toBool();
    ApplyOrientation(orientation, {});
    const QRect saved = m_settings->value(QStringLiteral("window/geometry")).toRect();
    // A window remembered on a screen that is gone opens at its original place instead.
    if (saved.isValid()) {
        bool onScreen = false;
        for (const QScreen* screen : QGuiApplication::screens())
            onScreen = onScreen || screen->availableGeometry().intersects(saved);
        if (onScreen) {
            setGeometry(QRect(saved.topLeft(), saved.size().expandedTo(minimumSize())));
            // A hidden window gets its resize event only when shown; the layout is wanted now.
            LayOut();
            FitToScreen(true);
            return;
        }
    }
    FitToScreen(false);
}

void CVindrelDlg::ApplyOrientation(Orientation orientation, ZoomCentre centre) {
    m_orientation = orientation;
    m_zoomCentre = ClampCentre(centre, m_zoom);
    if (m_client) {
        m_client->pipeline.zoomCentre = PackCentre(m_zoomCentre);
        m_client->pipeline.orientation = PackOrientation(m_orientation);
    }
}

void CVindrelDlg::TurnPicture(int quarterTurns) {
    // The zoomed window turns with the picture, so the same part stays in view.
    ZoomCentre centre = m_zoomCentre;
    for (int i = 0; i < (quarterTurns % 4 + 4) % 4; ++i)
        centre = {1.0f - centre.y, centre.x};
    ApplyOrientation(Turned(m_orientation, quarterTurns), centre);
    if (m_settings)
        m_settings->setValue(QStringLiteral("picture/quarterTurns"), m_orientation.quarterTurns);
}

void CVindrelDlg::MirrorPicture() {
    ApplyOrientation(Mirrored(m_orientation), {1.0f - m_zoomCentre.x, m_zoomCentre.y});
    if (m_settings)
        m_settings->setValue(QStringLiteral("picture/mirror"), m_orientation.mirror);
}

void CVindrelDlg::SaveSettings() {
    if (!m_settings)
        return;
    m_settings->setValue(QStringLiteral("picture/quarterTurns"), m_orientation.quarterTurns);
    m_settings->setValue(QStringLiteral("picture/mirror"), m_orientation.mirror);
    m_settings->setValue(QStringLiteral("window/geometry"), m_fullScreen ? normalGeometry() : geometry());
    m_settings->sync();
}

CVindrelDlg::~CVindrelDlg() {
    // The receive thread calls into this object; it must be gone before any member is.
    StopKeeper();
    if (m_client) {
        // The record thread uses the client until its file is finished and moved.
        m_client->FinishRecording();
        m_client = nullptr;
        m_session.reset();
    }
    JoinRecovery();
}

void CVindrelDlg::BuildControls() {
    const DialogUnits du(font());
    // The status line holds two lines, so a long sentence wraps instead of running off the window; the
    // window is that much taller than its template, every other control where the template puts it.
    const int statusHeight = std::max(du.Y(14), StatusLine::TwoLineHeight(fontMetrics()));
    resize(du.X(550), du.Y(337) + statusHeight - du.Y(14));

    // Template order, which is also the tab order.
    m_btnStart = MakeButton(this, ControlId::Start, tr("Start"), du.Rect(486, 46, 50, 14), true);
    m_btnStop = MakeButton(this, ControlId::Stop, tr("Stop"), du.Rect(485, 75, 50, 14), false);
    m_btnTakePhoto = MakeButton(this, ControlId::TakePhoto, tr("Take Photo"),
                                du.Rect(485, 102, 50, 14), false);
    m_btnRecord =
        MakeButton(this, ControlId::Record, tr("Record"), du.Rect(484, 132, 50, 14), false);
    m_btnPlayBack =
        MakeButton(this, ControlId::PlayBack, tr("PlayBack"), du.Rect(484, 164, 50, 14), true);

    // A caption too long for the template's buttons, as a translation may be, widens the column to the left
    // at the video area's cost; Record's later captions count too.
    int shortfall = CaptionShortfall(m_btnRecord, {tr("Recording"), tr("Saving...")});
    for (QPushButton* button : {m_btnStart, m_btnStop, m_btnTakePhoto, m_btnRecord, m_btnPlayBack})
        shortfall = std::max(shortfall, CaptionShortfall(button, {button->text()}));
    if (shortfall > 0) {
        shortfall += du.X(2);
        for (QPushButton* button : {m_btnStart, m_btnStop, m_btnTakePhoto, m_btnRecord, m_btnPlayBack})
            button->setGeometry(button->geometry().adjusted(-shortfall, 0, 0, 0));
    }

    m_videoView = new MyCStatic(this);
    m_videoView->setObjectName(QString::number(ControlId::VideoArea));
    m_videoView->setGeometry(du.Rect(16, 15, 441, 304).adjusted(0, 0, -shortfall, 0));

    m_zoomLabel = new QLabel(this);
    m_zoomLabel->setObjectName(QString::number(ControlId::ZoomLabel));
    m_zoomLabel->setGeometry(du.Rect(474, 282, 66, 30));
    m_zoomLabel->setAlignment(Qt::AlignCenter);
    m_zoomLabel->setTextFormat(Qt::PlainText);

    // Below the video area, across the window; no control moves for it.
    m_statusLine = new StatusLine(this);
    m_statusLine->setGeometry(du.X(16), du.Y(321), du.X(524), statusHeight);
    connect(m_statusLine, &StatusLine::fileClicked, this, &CVindrelDlg::ShowInFileManager);

    m_baseSize = size();
    m_template.window = m_baseSize;
    m_template.video = m_videoView->geometry();
    m_template.minimumVideo = QSize(kMinVideoWidth, kMinVideoHeight);
    m_template.zoomLabel = m_zoomLabel->geometry();
    m_template.status = m_statusLine->geometry();
    m_template.minimumGap = du.Y(2);
    for (QWidget* control : {static_cast<QWidget*>(m_btnStart), static_cast<QWidget*>(m_btnStop),
                             static_cast<QWidget*>(m_btnTakePhoto), static_cast<QWidget*>(m_btnRecord),
                             static_cast<QWidget*>(m_btnPlayBack)}) {
        m_rightControls.push_back(control);
        m_template.buttons.push_back(control->geometry());
    }
    setMinimumSize(SmallestWindow(m_template));

    m_btnStart->setToolTip(tr("Find the camera and show its picture"));
    m_btnStop->setToolTip(tr("Stop the picture and any recording (Esc closes the window)"));
    m_btnTakePhoto->setToolTip(tr("Save the picture shown as a photo (Space)"));
    m_btnRecord->setToolTip(tr("Start or stop recording a video (R)"));
    m_btnPlayBack->setToolTip(tr("Open the folder of photos and videos"));
    // Each key stands for its button and works only while that button is enabled; Space is taken here,
    // before a focused button would treat it as a click on itself.
    const auto clickIfEnabled = [](QPushButton* button) {
        if (button->isEnabled())
            button->click();
    };
    connect(new QShortcut(QKeySequence(Qt::Key_Space), this), &QShortcut::activated, this,
            [=, this] { clickIfEnabled(m_btnTakePhoto); });
    connect(new QShortcut(QKeySequence(Qt::Key_R), this), &QShortcut::activated, this,
            [=, this] { clickIfEnabled(m_btnRecord); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
            &CVindrelDlg::reject);
    connect(new QShortcut(QKeySequence(Qt::Key_F11), this), &QShortcut::activated, this,
            [this] { SetFullScreen(!m_fullScreen); });
    connect(m_videoView, &MyCStatic::doubleClicked, this, [this](Qt::KeyboardModifiers modifiers) {
        if (modifiers & Qt::ControlModifier)
            ResetZoom();
        else
            SetFullScreen(!m_fullScreen);
    });
    connect(m_videoView, &MyCStatic::dragged, this, &CVindrelDlg::PanZoom);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Right), this), &QShortcut::activated, this,
            [this] { TurnPicture(1); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Left), this), &QShortcut::activated, this,
            [this] { TurnPicture(-1); });
    connect(new QShortcut(QKeySequence(Qt::Key_M), this), &QShortcut::activated, this,
            &CVindrelDlg::MirrorPicture);

    connect(m_videoView, &MyCStatic::wheelTurned, this, &CVindrelDlg::OnWheelTurned);
    connect(m_btnStart, &QPushButton::clicked, this, &CVindrelDlg::OnBnClickedStart);
    connect(m_btnStop, &QPushButton::clicked, this, &CVindrelDlg::OnBnClickedStop);
    connect(m_btnTakePhoto, &QPushButton::clicked, this, &CVindrelDlg::OnBnClickedTakePhoto);
    connect(m_btnRecord, &QPushButton::clicked, this, &CVindrelDlg::OnBnClickedRecord);
    connect(m_btnPlayBack, &QPushButton::clicked, this, &CVindrelDlg::OnBnClickedPlayBack);

    // Mouse moves over any control count for the video-area rule, not only those over the background.
    for (QWidget* child : {static_cast<QWidget*>(m_btnStart), static_cast<QWidget*>(m_btnStop),
                           static_cast<QWidget*>(m_btnTakePhoto), static_cast<QWidget*>(m_btnRecord),
                           static_cast<QWidget*>(m_btnPlayBack), static_cast<QWidget*>(m_videoView),
                           static_cast<QWidget*>(m_zoomLabel), static_cast<QWidget*>(m_statusLine)}) {
        child->setMouseTracking(true);
        child->installEventFilter(this);
    }

    m_blinkTimer.setInterval(kBlinkPeriodMs);
    m_zoomTimer.setInterval(kZoomReadoutMs);
    connect(&m_blinkTimer, &QTimer::timeout, this, [this] { OnTimer(kBlinkTimer); });
    connect(&m_zoomTimer, &QTimer::timeout, this, [this] { OnTimer(kZoomTimer); });
    m_statusTimer.setInterval(kStatusPeriodMs);
    connect(&m_statusTimer, &QTimer::timeout, this, [this] { OnTimer(kStatusTimer); });
}

void CVindrelDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayOut();
}

void CVindrelDlg::LayOut() {
    if (m_baseSize.isEmpty())
        return;
    for (QWidget* control : {static_cast<QWidget*>(m_zoomLabel), static_cast<QWidget*>(m_statusLine)})
        control->setVisible(!m_fullScreen);
    for (QWidget* control : m_rightControls)
        control->setVisible(!m_fullScreen);
    if (m_fullScreen) {
        m_videoView->setGeometry(rect());
        return;
    }
    const WindowPlaces places = PlaceControls(m_template, size());
    m_videoView->setGeometry(places.video);
    for (size_t i = 0; i < m_rightControls.size(); ++i)
        m_rightControls[i]->setGeometry(places.buttons[i]);
    m_zoomLabel->setGeometry(places.zoomLabel);
    m_statusLine->setGeometry(places.status);
}

void CVindrelDlg::SetFullScreen(bool on) {
    if (on == m_fullScreen)
        return;
    m_fullScreen = on;
    if (on)
        showFullScreen();
    else
        showNormal();
    LayOut();
}

void CVindrelDlg::OnInitDialog() {
    if (!m_instanceName.isEmpty())
        m_marker = std::make_unique<InstanceMarker>(m_instanceName, [this] { ActivateFromSecondCopy(); });

    setWindowIcon(m_hIcon);

    m_session = std::make_unique<CameraSession>(
        m_linkConfig,
        [this](const CameraSession::Event& event) {
            const unsigned generation = m_startGeneration.load();
            QMetaObject::invokeMethod(
                this, [this, event, generation] { OnSessionEvent(event, generation); }, Qt::QueuedConnection);
        },
        DisplayFrame, this, CameraSession::Keep::ThroughDrops);
    m_client = &m_session->client();
    // Delivered on the GUI thread; dropped with the window if it is gone by then.
    m_client->recorder.onFinished = [this](const RecordingOutcome& outcome) {
        QMetaObject::invokeMethod(
            this, [this, outcome] { OnRecordingFinished(outcome); }, Qt::QueuedConnection);
    };

    std::string media = m_mediaOption;
    if (media.empty() && m_settings)
        media = m_settings->value(QStringLiteral("media/folder")).toString().toStdString();
    if (media.empty()) {
        m_mediaPath = SetUpMediaFolder();
    } else {
        const StorageResult folder =
            EnsureFolder(std::filesystem::absolute(media), N_("Photos and videos cannot be saved"));
        m_mediaPath = (std::filesystem::absolute(media) / "").string();
        if (!folder.ok())
            ShowProblem(QString::fromStdString(folder.message));
    }
    m_btnPlayBack->setToolTip(tr("Open the folder of photos and videos (%1)")
                                  .arg(QString::fromStdString(m_mediaPath)));
    if (m_lastProblem.isEmpty())
        ShowNotice(tr("Photos and videos go to %1").arg(QString::fromStdString(m_mediaPath)));
    StartRecovery();

    m_labelFont = ZoomLabelFont();
    m_zoomLabel->setFont(m_labelFont);
    QPalette palette = m_zoomLabel->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    m_zoomLabel->setPalette(palette);
}

bool CVindrelDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        auto* widget = static_cast<QWidget*>(watched);
        const auto* move = static_cast<QMouseEvent*>(event);
        OnMouseMove(widget->mapTo(this, move->position().toPoint()));
    }
    return QDialog::eventFilter(watched, event);
}

void CVindrelDlg::mouseMoveEvent(QMouseEvent* event) {
    OnMouseMove(event->position().toPoint());
    QDialog::mouseMoveEvent(event);
}

void CVindrelDlg::OnMouseMove(const QPoint& point) {
    if (childAt(point) == m_videoView) {
        m_mouseOverVideo = true;
        m_videoView->setFocus(Qt::MouseFocusReason);
    } else {
        m_mouseOverVideo = false;
    }
}

void CVindrelDlg::wheelEvent(QWheelEvent* event) {
    OnWheelTurned(event->angleDelta().y(),
                  m_videoView->PictureFraction(m_videoView->mapFrom(this, event->position())));
    QDialog::wheelEvent(event);
}

void CVindrelDlg::OnWheelTurned(int zDelta, QPointF pointer) {
    // Horizontal scrolling and the empty begin/end events of touchpads are not wheel steps.
    if (zDelta != 0)
        OnMouseWheel(zDelta, pointer);
}

void CVindrelDlg::PanZoom(QPointF fraction) {
    if (!m_client || !m_streaming)
        return;
    const ZoomCentre centre = PanBy(m_zoomCentre, m_zoom, static_cast<float>(fraction.x()),
                                    static_cast<float>(fraction.y()));
    if (centre == m_zoomCentre)
        return;
    m_zoomCentre = centre;
    m_client->pipeline.zoomCentre = PackCentre(m_zoomCentre);
}

void CVindrelDlg::ResetZoom() {
    if (!m_client)
        return;
    m_zoom = 1.0f;
    m_zoomCentre = {};
    m_client->pipeline.zoomCentre = PackCentre(m_zoomCentre);
    m_client->pipeline.zoom = m_zoom;
    ShowZoom();
}

void CVindrelDlg::OnMouseWheel(int zDelta, QPointF pointer) {
    if (!m_client || !m_mouseOverVideo || !m_streaming)
        return;
    const float before = m_zoom;
    if (zDelta > 0) {
        m_zoom = m_zoom + kZoomStep;
        if (static_cast<int>(m_zoom * 100) >= 300)
            m_zoom = 3.0f;
    } else {
        m_zoom = m_zoom - kZoomStep;
        if (static_cast<int>(m_zoom * 100) < 100)
            m_zoom = 1.0f;
    }
    m_zoomCentre = ZoomTowards(m_zoomCentre, before, m_zoom, static_cast<float>(pointer.x()),
                               static_cast<float>(pointer.y()));
    m_client->pipeline.zoomCentre = PackCentre(m_zoomCentre);
    m_client->pipeline.zoom = m_zoom;
    ShowZoom();
}

void CVindrelDlg::ShowZoom() {
    m_zoomLabel->setText(QString::asprintf("x %.1f", static_cast<double>(m_zoom)));
    DescribeZoom();
    m_zoomTimer.stop();
    m_zoomTimer.start(kZoomReadoutMs);
}

void CVindrelDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A focused button is pressed, as in any dialog, so the keyboard reaches every button; elsewhere
        // Enter does nothing.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled())
            button->click();
        else
            OnOK();
        event->accept();
        return;
    case Qt::Key_F1:
        OnSysCommand(kIdmAboutBox);
        event->accept();
        return;
    case Qt::Key_Escape:
        // Esc leaves fullscreen first; only in the window does it close.
        if (m_fullScreen) {
            SetFullScreen(false);
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
        return;
    default:
        // Esc arrives at reject(), and so at OnCancel.
        QDialog::keyPressEvent(event);
    }
}

void CVindrelDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    FillContextMenu(menu);
    menu.exec(event->globalPos());
}

void CVindrelDlg::FillContextMenu(QMenu& menu) {
    QAction* about = menu.addAction(QStringLiteral("关于 Vindrel(&A)..."));
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(kIdmAboutBox); });
    QAction* media = menu.addAction(tr("Media folder..."));
    connect(media, &QAction::triggered, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(this, tr("Media folder"),
                                                                 QString::fromStdString(m_mediaPath));
        if (!chosen.isEmpty())
            SetMediaFolder(chosen);
    });
    QAction* share = menu.addAction(tr("Share the picture..."));
    connect(share, &QAction::triggered, this, [this] {
        if (const std::optional<ShareSettings> chosen = AskShareSettings(this, m_share))
            SetSharing(*chosen);
    });
    QAction* webcam = menu.addAction(tr("Use as a webcam"));
    webcam->setCheckable(true);
    webcam->setChecked(m_webcamChosen);
    connect(webcam, &QAction::triggered, this, [this](bool on) { SetWebcam(on); });
    if (m_server) {
        QAction* copy = menu.addAction(tr("Copy the shared addresses"));
        connect(copy, &QAction::triggered, this, [this] {
            QGuiApplication::clipboard()->setText(QString::fromStdString(m_server->RtspUrl() + "\n" + m_server->HttpUrl()));
        });
    }
    menu.addSeparator();
    QAction* left = menu.addAction(tr("Rotate left"));
    left->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Left));
    connect(left, &QAction::triggered, this, [this] { TurnPicture(-1); });
    QAction* right = menu.addAction(tr("Rotate right"));
    right->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Right));
    connect(right, &QAction::triggered, this, [this] { TurnPicture(1); });
    QAction* mirror = menu.addAction(tr("Mirror"));
    mirror->setShortcut(QKeySequence(Qt::Key_M));
    mirror->setCheckable(true);
    mirror->setChecked(m_orientation.mirror);
    connect(mirror, &QAction::triggered, this, &CVindrelDlg::MirrorPicture);
    menu.addSeparator();
    // Taken by the next recording; one that runs keeps its own.
    auto* sizes = new QActionGroup(&menu);
    for (const RecordSize size : {RecordSize::Standard, RecordSize::Camera}) {
        QAction* choice = menu.addAction(QString::fromUtf8(RecordSizeMenuText(size)));
        choice->setCheckable(true);
        choice->setChecked(m_recordSize == size);
        choice->setActionGroup(sizes);
        connect(choice, &QAction::triggered, this, [this, size] { SetRecordSize(size); });
    }
}

void CVindrelDlg::SetRecordSize(RecordSize size) {
    m_recordSize = size;
    if (m_settings) {
        m_settings->setValue(QStringLiteral("record/size"), QString::fromUtf8(RecordSizeArgument(size)));
        m_settings->sync();
    }
}

bool CVindrelDlg::SetMediaFolder(const QString& folder) {
    const std::filesystem::path path = std::filesystem::absolute(folder.toStdString());
    const StorageResult made = EnsureFolder(path, N_("Photos and videos cannot go there"));
    if (!made.ok()) {
        ShowProblem(QString::fromStdString(made.message));
        return false;
    }
    m_mediaPath = (path / "").string();
    m_btnPlayBack->setToolTip(tr("Open the folder of photos and videos (%1)")
                                  .arg(QString::fromStdString(m_mediaPath)));
    if (m_settings) {
        m_settings->setValue(QStringLiteral("media/folder"), QString::fromStdString(path.string()));
        m_settings->sync();
    }
    ShowNotice(tr("Photos and videos go to %1").arg(QString::fromStdString(m_mediaPath)));
    return true;
}

void CVindrelDlg::OnSysCommand(unsigned nID) {
    if ((nID & 0xFFF0) == kIdmAboutBox) {
        CAboutDlg about(this);
        about.exec();
    }
}

void CVindrelDlg::OnBnClickedStart() {
    if (!m_client || m_streaming || m_connecting)
        return;
    m_zoom = 1.0f;
    m_zoomCentre = {};
    ShowZoom();
    m_client->pipeline.zoomCentre = PackCentre(m_zoomCentre);
    m_client->pipeline.zoom = 1.0f;
    m_startClock.start();
    m_awaitingFirstPicture = true;

    // Only Stop answers while the camera is sought; the rest waits for a stream.
    m_connecting = true;
    m_btnStart->setEnabled(false);
    m_btnStop->setEnabled(true);
    m_btnTakePhoto->setEnabled(false);
    m_btnRecord->setEnabled(false);
    m_statusLine->Show(tr("Looking for the camera..."), StatusLine::Kind::Step);
    m_lostAtStart = m_client->framesLost.load();
    m_refusedAtStart = m_client->pipeline.picturesRefused.load();
    m_pictureTrouble.Reset(StreamCountsOf(m_client->pipeline));
    ++m_startGeneration;
    m_session->Start();
}

void CVindrelDlg::OnSessionEvent(const CameraSession::Event& event, unsigned generation) {
    if (generation != m_startGeneration || !m_session)
        return; // from a start that Stop has ended already
    using Kind = CameraSession::Event::Kind;
    const QString sentence = QString::fromStdString(event.sentence);
    switch (event.kind) {
    case Kind::Attempt:
        if (m_connecting || m_reconnecting)
            m_statusLine->Show(sentence, StatusLine::Kind::Step);
        return;
    case Kind::Started:
        m_connecting = false;
        m_streaming = true;
        m_streamCamera = m_session->camera();
        ShowStreamingState();
        StartSharing();
        StartWebcam();
        return;
    case Kind::StartFailed:
        // Its thread has ended; collected here so that what it wrote into the client is ours to read.
        m_session->Collect();
        m_connecting = false;
        m_awaitingFirstPicture = false;
        ShowStoppedState();
        ShowProblem(StartFailure(event.problem));
        return;
    case Kind::Lost:
        m_reconnecting = true;
        m_picturesAtDrop = m_picturesReceived.load();
        return; // the Waiting that follows says it, with when the next try comes
    case Kind::Waiting:
    case Kind::Back:
        m_statusLine->Show(sentence, StatusLine::Kind::Progress);
        return;
    case Kind::Restarted:
        m_streamCamera = m_session->camera();
        m_statusLine->Show(sentence, StatusLine::Kind::Progress);
        return;
    }
}

void CVindrelDlg::StopKeeper() {
    // The server reads the client's tap; it goes first.
    StopSharing();
    StopWebcam();
    // The session stops the client, its stream and its recording.
    if (m_session)
        m_session->Stop();
    // Stale reports of the ended start are dropped by their generation from here on.
    ++m_startGeneration;
    m_connecting = false;
    m_streaming = false;
    m_reconnecting = false;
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

void CVindrelDlg::ShowStreamingState() {
    m_btnStart->setEnabled(false);
    m_btnStop->setEnabled(true);
    m_btnTakePhoto->setEnabled(true);
    ShowRecordState();
    m_picturesAtLastTick = m_picturesReceived.load();
    m_silentSeconds = 0;
    m_statusTimer.start(kStatusPeriodMs);
    OnStatusTick();
}

void CVindrelDlg::ShowStoppedState() {
    m_statusTimer.stop();
    m_btnStart->setEnabled(true);
    m_btnStop->setEnabled(false);
    m_btnTakePhoto->setEnabled(false);
    ShowRecordState();
}

void CVindrelDlg::OnBnClickedStop() {
    if (!m_client)
        return;
    m_zoom = 1.0f;
    m_zoomCentre = {};
    m_zoomLabel->clear();
    DescribeZoom();
    const bool wasConnecting = m_connecting;
    StopKeeper();
    // A recording started without a stream would otherwise go on unseen once the caption says "Record".
    if (m_client->recorder.recording)
        m_client->recorder.recording = false;
    m_pendingRecordPath.clear();
    m_awaitingFirstPicture = false;
    ShowStoppedState();
    ShowNotice(wasConnecting ? tr("Stopped looking for the camera.")
                             : tr("Stopped."));
}

void CVindrelDlg::reject() {
    OnCancel();
}

void CVindrelDlg::OnCancel() {
    SaveSettings();
    m_pendingRecordPath.clear();
    // A recording being finished must be safe before the process ends; the user need not watch it.
    if (m_client && m_client->recorder.finishing())
        hide();
    StopKeeper();
    m_statusTimer.stop();
    if (m_client) {
        // The record thread uses the client until its file is finished and moved.
        m_client->FinishRecording();
        m_client = nullptr;
        m_session.reset();
    }
    JoinRecovery();
    m_blinkTimer.stop();
    SetRecordButtonText(tr("Record"), QColor(0, 0, 0));
    m_marker.reset();
    QDialog::reject();
}

void CVindrelDlg::OnTimer(int nIDEvent) {
    switch (nIDEvent) {
    case kBlinkTimer:
        m_blinkOn = !m_blinkOn;
        SetRecordButtonText(m_btnRecord->text(), m_blinkOn ? QColor(255, 0, 0) : QColor(0, 0, 0));
        break;
    case kZoomTimer:
        m_zoomLabel->clear();
        m_zoomTimer.stop();
        break;
    case kStatusTimer:
        OnStatusTick();
        break;
    default:
        break;
    }
}

bool CVindrelDlg::timerActive(int nIDEvent) const {
    if (nIDEvent == kBlinkTimer)
        return m_blinkTimer.isActive();
    if (nIDEvent == kZoomTimer)
        return m_zoomTimer.isActive();
    if (nIDEvent == kStatusTimer)
        return m_statusTimer.isActive();
    return false;
}

void CVindrelDlg::SetRecordButtonText(const QString& text, const QColor& colour) {
    // Active and inactive only: the disabled look stays the style's, so a disabled button looks disabled.
    QPalette palette = m_btnRecord->palette();
    palette.setColor(QPalette::Active, QPalette::ButtonText, colour);
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, colour);
    m_btnRecord->setPalette(palette);
    m_btnRecord->setText(text);
    m_btnRecord->update();
}

void CVindrelDlg::OnBnClickedRecord() {
    if (!m_client)
        return;
    // The client raises recording as it starts, so a second click, however quick, is a stop.
    if (m_client->recorder.recording || !m_pendingRecordPath.empty()) {
        // The record thread finishes and moves the file by itself and then reports.
        m_client->recorder.recording = false;
        m_pendingRecordPath.clear();
        ShowRecordState();
        return;
    }
    if (m_recordingsUnreported > 0)
        return;
    std::string path = MediaFileName(m_mediaPath, MediaKind::Recording);
    m_recordName = FileName(path);
    m_recordClock.start();
    if (m_recovering)
        m_pendingRecordPath = std::move(path); // started by OnRecoveryFinished
    else
        StartClientRecording(std::move(path));
    // At once: the last recording's "saved" line would otherwise stand over this one for seconds.
    ShowRecordingLine(StatusLine::Kind::Step);
    ShowRecordState();
}

// The recording's name, size, time and bytes so far. Until the recorder runs (a recovery still going) it
// has no file of its own yet, and the one it names is the last recording's.
void CVindrelDlg::ShowRecordingLine(StatusLine::Kind kind) {
    const RecordingFile file = m_client->recorder.recording ? m_client->recorder.currentFile() : RecordingFile{};
    std::error_code error;
    const std::uintmax_t bytes = file.path.empty() ? 0 : std::filesystem::file_size(file.path, error);
    const std::string size = RecordingSizeText(file, m_session->family());
    m_statusLine->Show(tr("Recording %1 at %2: %3, %4")
                           .arg(m_recordName, size.empty() ? tr("the camera's size") : QString::fromStdString(size),
                                MinutesSeconds(m_recordClock.elapsed() / 1000.0), Megabytes(error ? 0 : bytes)),
                       kind);
}

void CVindrelDlg::StartClientRecording(std::string path) {
    ++m_recordingsUnreported;
    m_client->recorder.recordSize = m_recordSize;
    m_client->StartRecording(std::move(path));
}

// The Record button follows the recorder: "Recording" (blinking) while it records or waits for the
// recovery, "Saving..." (disabled) while the record thread finishes the file, else "Record", enabled
// while streaming.
void CVindrelDlg::ShowRecordState() {
    const bool recordingNow = m_client && (m_client->recorder.recording || !m_pendingRecordPath.empty());
    const bool saving = m_client && !recordingNow && m_recordingsUnreported > 0;
    if (recordingNow) {
        if (!m_blinkTimer.isActive()) {
            m_btnRecord->setText(tr("Recording"));
            m_blinkTimer.start(kBlinkPeriodMs);
        }
        m_btnRecord->setEnabled(true);
        return;
    }
    m_blinkTimer.stop();
    SetRecordButtonText(saving ? tr("Saving...") : tr("Record"), QColor(0, 0, 0));
    m_btnRecord->setEnabled(!saving && m_client && m_streaming);
}

void CVindrelDlg::OnRecordingFinished(const RecordingOutcome& outcome) {
    if (m_recordingsUnreported > 0)
        --m_recordingsUnreported;
    if (outcome.result) {
        m_lastRecordingPath = outcome.result.path.string();
        QString earlier;
        for (const std::filesystem::path& file : outcome.earlierFiles)
            earlier += FileName(file.string()) + QStringLiteral(", ");
        ShowNotice(earlier.isEmpty()
                       ? tr("Recording saved: %1 (%2).")
                             .arg(FileName(m_lastRecordingPath), MinutesSeconds(outcome.seconds))
                       : tr("Recording saved: %1%2 (%3); the camera's picture changed size, so each "
                                        "size has its own file.")
                             .arg(earlier, FileName(m_lastRecordingPath), MinutesSeconds(outcome.seconds)),
                   QString::fromStdString(m_lastRecordingPath));
    } else {
        // Where what was recorded is kept, a click shows it.
        ShowProblem(QString::fromStdString(outcome.result.message), QString::fromStdString(outcome.result.path.string()));
    }
    ShowRecordState();
}

void CVindrelDlg::ShowProblem(const QString& text, const QString& file) {
    m_lastProblem = text;
    DebugPrint("%s", text.toUtf8().constData());
    m_statusLine->Show(text, StatusLine::Kind::Problem, file);
}

void CVindrelDlg::ShowNotice(const QString& text, const QString& file) {
    m_statusLine->Show(text, StatusLine::Kind::Notice, file);
}

QString CVindrelDlg::statusText() const {
    return m_statusLine->text();
}

// Once a second while streaming: the recording's time and size, else the stream's figures.
void CVindrelDlg::OnStatusTick() {
    if (!m_client || !m_streaming)
        return;
    const uint64_t pictures = m_picturesReceived.load();
    const uint64_t perSecond = pictures - m_picturesAtLastTick;
    m_picturesAtLastTick = pictures;
    m_silentSeconds = perSecond == 0 ? m_silentSeconds + 1 : 0;
    // While the camera is away the keeper's reports hold the line, until pictures come again.
    if (m_reconnecting) {
        if (pictures == m_picturesAtDrop)
            return;
        m_reconnecting = false;
    }
    const QString camera = QString::fromStdString(m_streamCamera);
    // Pictures that come but cannot be shown are said for what they are, not taken for a silent camera.
    const std::string trouble =
        m_pictureTrouble.Tick(m_streamCamera, StreamCountsOf(m_client->pipeline),
                              UnpackRefusal(m_client->pipeline.lastRefusal.load()));
    if (!trouble.empty()) {
        m_silentSeconds = 0;
        m_statusLine->Show(Sentence(trouble), StatusLine::Kind::Progress);
        return;
    }
    if (m_client->recorder.recording || !m_pendingRecordPath.empty()) {
        ShowRecordingLine(StatusLine::Kind::Progress);
        return;
    }
    if (m_silentSeconds >= kSilentAfterSeconds) {
        m_statusLine->Show(tr("No picture from %1 for %2 s: it may be off, out of range or busy.")
                               .arg(camera)
                               .arg(m_silentSeconds),
                           StatusLine::Kind::Progress);
        return;
    }
    const PicturePtr picture = SnapshotImage();
    if (!picture || pictures == 0) {
        m_statusLine->Show(tr("Streaming from %1: waiting for the first picture...").arg(camera),
                           StatusLine::Kind::Progress);
        return;
    }
    // Counted since this Start: frames that never came whole, and pictures no decoder could read.
    const uint64_t lost = m_client->framesLost.load() - m_lostAtStart;
    const uint64_t dropped = m_client->pipeline.picturesRefused.load() - m_refusedAtStart;
    QString losses;
    if (lost > 0)
        losses += tr(", %1 frames lost").arg(lost);
    if (dropped > 0)
        losses += tr(", %1 dropped").arg(dropped);
    if (m_server)
        losses += tr("; shared at %1").arg(sharedAddresses());
    if (webcamNode() != 0)
        losses += tr("; a webcam for other programs");
    m_statusLine->Show(tr("Streaming from %1: %2x%3, %4 pictures/s%5")
                           .arg(camera)
                           .arg(picture->width)
                           .arg(picture->height)
                           .arg(qRound(m_pictureRate.PerSecond(PictureRate::Clock::now())))
                           .arg(losses),
                       StatusLine::Kind::Progress);
}

void CVindrelDlg::ShowInFileManager(const QString& path) {
    // The desktop's file manager selects the file; without one on the session bus, its folder opens.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
        if (bus.call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage)
            return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// The recovery works in the folder where this run records too. The lock a live recording holds does
// not cover the moment its file is created nor its rewrite at the end, so no recording of this run
// starts before the recovery is over: a Record click meanwhile waits for it (the caption already says
// "Recording").
void CVindrelDlg::StartRecovery() {
    std::error_code error;
    if (m_mediaPath.empty() || !std::filesystem::is_directory(m_mediaPath, error))
        return;
    m_recovering = true;
    m_recoveryThread = std::thread([this, media = m_mediaPath] {
        QStringList names;
        for (const std::filesystem::path& file : RecoverUnfinishedRecordings(media))
            names << QString::fromStdString(file.filename().string());
        const int moved = static_cast<int>(names.size());
        // Delivered on the GUI thread; dropped with the window if it is gone by then.
        QMetaObject::invokeMethod(
            this, [this, moved, names] { OnRecoveryFinished(moved, names); }, Qt::QueuedConnection);
    });
}

void CVindrelDlg::OnRecoveryFinished(int moved, const QStringList& names) {
    JoinRecovery();
    m_recovering = false;
    m_recoveredRecordings = moved;
    if (moved > 0) {
        DebugPrint("RecoveredRecordings %d", moved);
        const QString what =
            moved == 1 ? tr("1 recording") : tr("%1 recordings").arg(moved);
        ShowNotice(tr("Recovered %1 left unfinished by an earlier run: %2.")
                       .arg(what, names.join(QStringLiteral(", "))),
                   names.isEmpty() ? QString()
                                   : QString::fromStdString(m_mediaPath) + QLatin1Char('/') + names.front());
    }
    if (!m_pendingRecordPath.empty() && m_client) {
        StartClientRecording(std::exchange(m_pendingRecordPath, std::string()));
        ShowRecordState();
    }
}

void CVindrelDlg::JoinRecovery() {
    if (m_recoveryThread.joinable())
        m_recoveryThread.join();
}

void CVindrelDlg::OnBnClickedTakePhoto() {
    if (!m_client)
        return;
    // A copy of the pointer is enough: the picture is immutable, so the receive thread can move on to the
    // next picture while this one is encoded.
    const PicturePtr picture = SnapshotImage();
    if (!picture)
        return;
    const BitmapPtr photo = ToBitmap(*picture);
    if (!photo) {
        ShowProblem(tr("Could not take the photo: not enough memory for a %1x%2 picture.")
                        .arg(picture->width)
                        .arg(picture->height));
        return;
    }
    const StorageResult saved = SavePhoto(*photo, m_mediaPath);
    if (!saved) {
        ShowProblem(QString::fromStdString(saved.message));
        return;
    }
    m_lastPhotoPath = saved.path.string();
    ShowNotice(tr("Photo saved: %1").arg(FileName(m_lastPhotoPath)),
               QString::fromStdString(m_lastPhotoPath));
}

void CVindrelDlg::OnBnClickedPlayBack() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(m_mediaPath)));
}

void CVindrelDlg::ActivateFromSecondCopy() {
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    if (!isVisible())
        show();
    // The About box, when it is open, is what the user should get back.
    QWidget* popup = QApplication::activeModalWidget();
    if (!popup || (popup != this && popup->parentWidget() != this))
        popup = this;
    raise();
    popup->raise();
    popup->activateWindow();
    if (const QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    DebugPrint("ActivateInstance");
}

void CVindrelDlg::ReceiveFrame(PicturePtr picture) {
    if (!picture)
        return;
    PicturePtr previous;
    {
        std::lock_guard lock(m_snapshotMutex);
        previous = std::exchange(snapshotImage, std::move(picture));
    }
    m_picturesReceived.fetch_add(1);
    m_pictureRate.Arrived(PictureRate::Clock::now());
    std::shared_ptr<PipeWireSource> webcam;
    {
        std::lock_guard lock(m_webcamMutex);
        webcam = m_webcam;
    }
    if (webcam)
        webcam->Push(SnapshotImage());
    if (!m_repaintPending.exchange(true))
        QMetaObject::invokeMethod(this, &CVindrelDlg::ShowNewestPicture, Qt::QueuedConnection);
}

void CVindrelDlg::ShowNewestPicture() {
    m_repaintPending = false;
    m_videoView->SetPicture(SnapshotImage());
    if (m_awaitingFirstPicture) {
        m_awaitingFirstPicture = false;
        DebugPrint("FirstPicture %lld ms after Start", static_cast<long long>(m_startClock.elapsed()));
    }
}

PicturePtr CVindrelDlg::SnapshotImage() const {
    std::lock_guard lock(m_snapshotMutex);
    return snapshotImage;
}
