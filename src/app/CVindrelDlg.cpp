#include "app/CVindrelDlg.h"

#include "app/AppIcon.h"
#include "app/CAboutDlg.h"
#include "app/DialogUnits.h"
#include "app/FocusFrame.h"
#include "app/MediaFolderDialog.h"
#include "app/MyCStatic.h"
#include "app/OpenFolder.h"
#include "app/ScreenFit.h"
#include "app/SingleInstance.h"
#include "app/StatusLine.h"
#include "platform/DebugPrint.h"
#include "station/CameraStation.h"
#include "station/RecordSizeChoice.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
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
#include <utility>

namespace {

// The video area never shrinks below this, whatever the window's size.
constexpr int kMinVideoWidth = 160;
constexpr int kMinVideoHeight = 120;
constexpr int kBlinkPeriodMs = 500;
constexpr int kZoomReadoutMs = 800;
// Cell height (ascent plus descent) of the zoom read-out's font, in pixels.
constexpr int kZoomFontCellHeight = 25;
constexpr int kStatusPeriodMs = 1000;

QPushButton* MakeButton(QWidget* parent, int id, const QString& caption, const QRect& geometry,
                        bool enabled) {
    auto* button = new FocusButton(caption, parent);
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

CVindrelDlg::CVindrelDlg(Options options, QWidget* parent)
    : QDialog(parent), m_linkConfig(std::move(options.link)), m_instanceName(std::move(options.instanceName)),
      m_mediaOption(std::move(options.mediaFolder)) {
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
    InstallAccessibleFactory();
    BuildControls();
    SetUpAccessibility();
    // The remembered choices first: the station is made with them.
    RestoreSettings();
    // The desktop's frame is known only once the window is shown: then the title bar is brought on screen.
    KeepOnScreen(this);
    OnInitDialog();
}

void CVindrelDlg::FitToScreen(bool remembered) {
    const QScreen* screen = remembered ? QGuiApplication::screenAt(geometry().center()) : nullptr;
    if (!screen)
        screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Before the window is first shown its frame is unknown and guessed; KeepOnScreen corrects it once shown.
    QMargins frame = GuessedFrame(this);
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
    m_preRecord = std::clamp(m_settings->value(QStringLiteral("record/preRecord"), 0).toInt(), 0, 60);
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
    m_view.SetOrientation(orientation);
    ApplyView();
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

void CVindrelDlg::ApplyView() {
    if (m_station)
        m_station->SetView(m_view.zoom(), m_view.centre(), m_view.orientation());
}

void CVindrelDlg::TurnPicture(int quarterTurns) {
    m_view.Turn(quarterTurns);
    ApplyView();
    Remember({{"picture/quarterTurns", m_view.orientation().quarterTurns}});
}

void CVindrelDlg::MirrorPicture() {
    m_view.Mirror();
    ApplyView();
    Remember({{"picture/mirror", m_view.orientation().mirror}});
}

void CVindrelDlg::SaveSettings() {
    Remember({{"picture/quarterTurns", m_view.orientation().quarterTurns},
              {"picture/mirror", m_view.orientation().mirror},
              {"window/geometry", m_fullScreen ? normalGeometry() : geometry()}});
}

// Written at once, so that a choice outlives a crash; nothing without a settings file.
void CVindrelDlg::Remember(std::initializer_list<std::pair<const char*, QVariant>> values) {
    if (!m_settings)
        return;
    for (const auto& [key, value] : values)
        m_settings->setValue(QString::fromUtf8(key), value);
    m_settings->sync();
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
    m_rightControls = {m_btnStart, m_btnStop, m_btnTakePhoto, m_btnRecord, m_btnPlayBack};
    for (QWidget* control : m_rightControls)
        m_template.buttons.push_back(control->geometry());
    setMinimumSize(SmallestWindow(m_template));

    m_btnStart->setToolTip(tr("Find the camera and show its picture"));
    m_btnStop->setToolTip(tr("Stop the picture and any recording (Esc closes the window)"));
    m_btnTakePhoto->setToolTip(tr("Save the picture shown as a photo (P)"));
    m_btnRecord->setToolTip(tr("Start or stop recording a video (R)"));
    m_btnPlayBack->setToolTip(tr("Open the folder of photos and videos"));
    // Each key stands for its button and works only while that button is enabled. Space and Enter are
    // left to the focused button, as everywhere on the desktop.
    const auto clickIfEnabled = [](QPushButton* button) {
        if (button->isEnabled())
            button->click();
    };
    connect(new QShortcut(QKeySequence(Qt::Key_P), this), &QShortcut::activated, this,
            [=, this] { clickIfEnabled(m_btnTakePhoto); });
    connect(new QShortcut(QKeySequence(Qt::Key_R), this), &QShortcut::activated, this,
            [=, this] { clickIfEnabled(m_btnRecord); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
            &CVindrelDlg::reject);
    connect(new QShortcut(QKeySequence(Qt::Key_F11), this), &QShortcut::activated, this,
            [this] { SetFullScreen(!m_fullScreen); });
    // The context menu from the keyboard: the Menu key, and Shift+F10 as on any desktop.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &CVindrelDlg::OpenContextMenuFromKeyboard);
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
    std::vector<QWidget*> tracked = m_rightControls;
    tracked.insert(tracked.end(), {m_videoView, m_zoomLabel, m_statusLine});
    for (QWidget* child : tracked) {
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
    for (QWidget* control : m_rightControls)
        control->setVisible(!m_fullScreen);
    m_zoomLabel->setVisible(!m_fullScreen);
    m_statusLine->setVisible(!m_fullScreen);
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
    setWindowIcon(AppIcon());
    m_zoomLabel->setFont(ZoomLabelFont());
    QPalette palette = m_zoomLabel->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    m_zoomLabel->setPalette(palette);
    MakeStation();
}

CVindrelDlg::~CVindrelDlg() {
    CloseStation();
}

void CVindrelDlg::reject() {
    OnCancel();
}

void CVindrelDlg::OnCancel() {
    SaveSettings();
    // A recording being finished must be safe before the process ends; the user need not watch it.
    if (State().recording.phase != StationState::Recording::Phase::Off)
        hide();
    CloseStation();
    m_statusTimer.stop();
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

void CVindrelDlg::OnBnClickedPlayBack() {
    const QString folder = QString::fromStdString(mediaPath());
    OpenFolder(this, folder, [this, folder] { ShowFolderUnopened(this, folder); });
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
    if (!Streaming())
        return;
    if (m_view.Pan(static_cast<float>(fraction.x()), static_cast<float>(fraction.y())))
        ApplyView();
}

void CVindrelDlg::ResetZoom() {
    if (!m_station)
        return;
    m_view.Reset();
    ApplyView();
    ShowZoom();
}

void CVindrelDlg::OnMouseWheel(int zDelta, QPointF pointer) {
    if (!m_mouseOverVideo || !Streaming())
        return;
    m_view.Step(zDelta > 0, static_cast<float>(pointer.x()), static_cast<float>(pointer.y()));
    ApplyView();
    ShowZoom();
}

void CVindrelDlg::ShowZoom() {
    m_zoomLabel->setText(QString::asprintf("x %.1f", static_cast<double>(m_view.zoom())));
    DescribePicture();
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
    // Some desktops send one for the Menu key too, which the shortcut has already answered.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        event->accept();
        return;
    }
    QMenu menu(this);
    FillContextMenu(menu);
    menu.exec(event->globalPos());
}

void CVindrelDlg::OpenContextMenuFromKeyboard() {
    // At the focused control, or at the picture.
    QWidget* at = focusWidget();
    if (!at || !isAncestorOf(at) || !at->isVisible())
        at = m_videoView;
    QMenu menu(this);
    FillContextMenu(menu);
    menu.exec(at->mapToGlobal(at->rect().center()));
}

void CVindrelDlg::FillContextMenu(QMenu& menu) {
    QAction* about = menu.addAction(QStringLiteral("关于 Vindrel(&A)..."));
    about->setShortcut(QKeySequence(Qt::Key_F1));
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(kIdmAboutBox); });
    QAction* media = menu.addAction(tr("Media folder..."));
    connect(media, &QAction::triggered, this, [this] {
        const QString chosen = AskMediaFolder(this, QString::fromStdString(mediaPath()));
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
    if (const StationState::Sharing shared = State().sharing; shared.serving) {
        QAction* copy = menu.addAction(tr("Copy the shared addresses"));
        connect(copy, &QAction::triggered, this, [this, shared] {
            QGuiApplication::clipboard()->setText(QString::fromStdString(shared.rtspUrl + "\n" + shared.httpUrl));
            ShowNotice(tr("Copied the shared addresses."));
        });
    }
    menu.addSeparator();
    QAction* full = menu.addAction(tr("Full screen"));
    full->setShortcut(QKeySequence(Qt::Key_F11));
    full->setCheckable(true);
    full->setChecked(m_fullScreen);
    connect(full, &QAction::triggered, this, [this](bool on) { SetFullScreen(on); });
    QAction* left = menu.addAction(tr("Rotate left"));
    left->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Left));
    connect(left, &QAction::triggered, this, [this] { TurnPicture(-1); });
    QAction* right = menu.addAction(tr("Rotate right"));
    right->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Right));
    connect(right, &QAction::triggered, this, [this] { TurnPicture(1); });
    QAction* mirror = menu.addAction(tr("Mirror"));
    mirror->setShortcut(QKeySequence(Qt::Key_M));
    mirror->setCheckable(true);
    mirror->setChecked(m_view.orientation().mirror);
    connect(mirror, &QAction::triggered, this, &CVindrelDlg::MirrorPicture);
    menu.addSeparator();
    // Taken by the next recording; one that runs keeps its own. A heading says what the choice is about.
    menu.addAction(tr("Recording size"))->setEnabled(false);
    auto* sizes = new QActionGroup(&menu);
    for (const RecordSize size : {RecordSize::Standard, RecordSize::Camera}) {
        QAction* choice = menu.addAction(QString::fromUtf8(RecordSizeMenuText(size)));
        choice->setCheckable(true);
        choice->setChecked(m_recordSize == size);
        choice->setActionGroup(sizes);
        connect(choice, &QAction::triggered, this, [this, size] { SetRecordSize(size); });
    }
    // The camera's own pictures are what is kept in memory: a 640x480 recording has none to begin with.
    const bool ownSize = m_recordSize == RecordSize::Camera;
    QMenu* before = menu.addMenu(tr("Seconds kept before Record"));
    if (!ownSize)
        before->addAction(tr("Only at the camera's own size"))->setEnabled(false);
    auto* seconds = new QActionGroup(before);
    for (const int kept : {0, 5, 10, 30, 60}) {
        QAction* choice = before->addAction(kept == 0 ? tr("None") : tr("%1 s").arg(kept));
        choice->setEnabled(ownSize);
        choice->setCheckable(true);
        choice->setChecked(m_preRecord == kept);
        choice->setActionGroup(seconds);
        connect(choice, &QAction::triggered, this, [this, kept] { SetPreRecord(kept); });
    }
}

void CVindrelDlg::SetPreRecord(int seconds) {
    m_preRecord = std::clamp(seconds, 0, 60);
    if (m_station)
        m_station->SetPreRecord(m_preRecord);
    Remember({{"record/preRecord", m_preRecord}});
}

void CVindrelDlg::SetRecordSize(RecordSize size) {
    m_recordSize = size;
    if (m_station)
        m_station->SetRecordSize(size);
    Remember({{"record/size", QString::fromUtf8(RecordSizeArgument(size))}});
}

bool CVindrelDlg::SetMediaFolder(const QString& folder) {
    const std::string path = std::filesystem::absolute(folder.toStdString()).string();
    // The station tells the folder now used, or why it cannot be.
    const bool set = m_station && m_station->SetMediaFolder(path);
    if (set)
        Remember({{"media/folder", QString::fromStdString(path)}});
    return set;
}

void CVindrelDlg::OnSysCommand(unsigned nID) {
    if ((nID & 0xFFF0) == kIdmAboutBox) {
        CAboutDlg about(this);
        FitDialog(&about, this);
        about.exec();
    }
}

