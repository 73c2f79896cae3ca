// The window on the screen it opens on, run once per screen size and desktop scale (CMake sets the
// offscreen screen and QT_SCALE_FACTOR): it fits the free area at the first start and when a remembered
// geometry would not, every button and the status line whole and inside it; on a scaled screen the
// picture is converted at device pixels, as sharp as at scale 1.
#include "AppTestSupport.h"

#include "app/MyCStatic.h"
#include "app/WindowLayout.h"
#include "app/StatusLine.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QTest>

using namespace apptest;

namespace {

QString Describe(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// A picture of one-pixel columns, alternately black and white.
PicturePtr Stripes(int width, int height) {
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.range = ColorRange::Full;
    bitmap.pixels.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = bitmap.pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
            const uint8_t value = (x % 2) ? 255 : 0;
            p[0] = p[1] = p[2] = value;
            p[3] = 255;
        }
    return PictureOf(bitmap);
}

// The screen's size in device pixels, from the offscreen platform's screen file that CMake names in
// QT_QPA_PLATFORM; Qt's logical size is that divided by the scale and rounded, so it cannot tell it.
QSize DeviceScreenSize() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const qsizetype at = platform.indexOf(QStringLiteral("configfile="));
    if (at < 0)
        return {};
    QFile file(platform.mid(at + 11).section(QLatin1Char(':'), 0, 0));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject screen = QJsonDocument::fromJson(file.readAll())[QStringLiteral("screens")][0].toObject();
    return {screen[QStringLiteral("width")].toInt(), screen[QStringLiteral("height")].toInt()};
}

// Where Qt puts a logical rectangle on a screen of scale `ratio`: its corner and its size each scaled and
// rounded on their own, so that a far edge can land one pixel beyond the logical one.
QRect InDevicePixels(const QRect& r, qreal ratio) {
    return {qRound(r.x() * ratio), qRound(r.y() * ratio), qRound(r.width() * ratio), qRound(r.height() * ratio)};
}

// Changes between neighbouring pixels along the middle row of area in image.
int Changes(const QImage& image, const QRect& area) {
    const int y = area.center().y();
    int changes = 0;
    for (int x = area.left() + 1; x <= area.right(); ++x)
        changes += qGray(image.pixel(x, y)) / 128 != qGray(image.pixel(x - 1, y)) / 128;
    return changes;
}

} // namespace

class ScreenTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_dir;

    std::unique_ptr<CVindrelDlg> Open(const QString& settingsFile = {}) {
        auto dialog =
            std::make_unique<CVindrelDlg>(CVindrelDlg::Options{NoCameraConfig(), {}, settingsFile});
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog.get()))
            return nullptr;
        return dialog;
    }

    // Inside the screen's free area, every control whole, none over another, the video area at least its
    // minimum.
    static void CheckFits(const CVindrelDlg& dialog) {
        const QRect available = dialog.screen()->availableGeometry();
        QVERIFY2(available.contains(dialog.frameGeometry()),
                 qPrintable(Describe(dialog.frameGeometry()) + QStringLiteral(" on ") + Describe(available)));
        // And in the screen's own pixels, as the desktop places it.
        const QSize device = DeviceScreenSize();
        QVERIFY(device.isValid());
        const QRect frame = InDevicePixels(dialog.frameGeometry(), dialog.devicePixelRatioF());
        QVERIFY2(QRect(QPoint(), device).contains(frame),
                 qPrintable(Describe(frame) + QStringLiteral(" on a screen of %1x%2 pixels").arg(device.width()).arg(device.height())));
        std::vector<std::pair<QString, QRect>> controls;
        for (int id : {ControlId::Start, ControlId::Stop, ControlId::TakePhoto, ControlId::Record,
                       ControlId::PlayBack, ControlId::ZoomLabel}) {
            const auto* control = dialog.findChild<QWidget*>(QString::number(id));
            QVERIFY(control && control->isVisible());
            controls.emplace_back(control->objectName(), control->geometry());
        }
        const auto* status = dialog.findChild<QLabel*>(QStringLiteral("statusLine"));
        QVERIFY(status && status->isVisible());
        controls.emplace_back(QStringLiteral("status line"), status->geometry());
        // Two lines of the status line's text, always.
        QVERIFY(status->height() >= StatusLine::TwoLineHeight(status->fontMetrics()));
        controls.emplace_back(QStringLiteral("video area"), dialog.videoView()->geometry());
        QVERIFY(dialog.videoView()->width() >= 160 && dialog.videoView()->height() >= 120);
        for (size_t i = 0; i < controls.size(); ++i) {
            QVERIFY2(dialog.rect().contains(controls[i].second), qPrintable(controls[i].first));
            for (size_t j = i + 1; j < controls.size(); ++j)
                QVERIFY2(!controls[i].second.intersects(controls[j].second),
                         qPrintable(controls[i].first + QStringLiteral(" over ") + controls[j].first));
        }
        // Buttons keep the size of their text.
        for (int id : {ControlId::Start, ControlId::Stop, ControlId::TakePhoto, ControlId::Record,
                       ControlId::PlayBack})
            QCOMPARE(Button(dialog, id)->size(), Button(dialog, ControlId::Start)->size());
    }

  private slots:
    // Windows as tall and wide as the free area, at every fractional scale and a few screens: Qt's logical
    // screen is the device size divided by the scale and rounded, and the desktop rounds a window's corner
    // and size each on its own, so a window inside the logical area could end a device pixel beyond the
    // screen (1259x747 at +11+54 on a 1280x800 screen at 1.5). Checked against the screen's true pixels.
    void fitWithinKeepsToDevicePixels() {
        for (const QSize device : {QSize(1024, 600), QSize(1280, 800), QSize(1366, 768), QSize(1920, 1080)})
            for (const double scale : {1.0, 1.25, 1.5, 1.75, 2.0}) {
                const QRect available(QPoint(), QSize(qRound(device.width() / scale), qRound(device.height() / scale)));
                for (int at = 0; at < 8; ++at)
                    for (int less = 0; less < 3; ++less) {
                        const QRect wanted(at, at, available.width() - at - less, available.height() - at - less);
                        const QRect fitted = FitWithin(wanted, available, QSize(300, 200), scale);
                        const QRect pixels = InDevicePixels(fitted, scale);
                        QVERIFY2(available.contains(fitted) && QRect(QPoint(), device).contains(pixels),
                                 qPrintable(Describe(wanted) + QStringLiteral(" at scale %1 became ").arg(scale) +
                                            Describe(fitted) + QStringLiteral(", device ") + Describe(pixels)));
                        QVERIFY(fitted.width() >= wanted.width() - 2 && fitted.height() >= wanted.height() - 2);
                    }
            }
    }

    void initTestCase() {
        QVERIFY(EnterScratchFolder(m_dir));
        qInfo() << "screen" << QGuiApplication::primaryScreen()->geometry() << "scale"
                << QGuiApplication::primaryScreen()->devicePixelRatio();
    }

    // Nothing remembered: the template's size where it fits, else the video area gives way.
    void firstStartFits() {
        const auto dialog = Open();
        QVERIFY(dialog);
        CheckFits(*dialog);
        const QSize free = dialog->screen()->availableGeometry().size();
        if (free.width() >= dialog->defaultSize().width() + 100 &&
            free.height() >= dialog->defaultSize().height() + 100)
            QCOMPARE(dialog->size(), dialog->defaultSize());
        else
            QVERIFY(dialog->videoView()->height() < dialog->defaultSize().height());
    }

    // A geometry remembered from a larger screen is brought within this one.
    void rememberedGeometryTooLargeIsFitted() {
        const QString file = m_dir.filePath(QStringLiteral("large.ini"));
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(QStringLiteral("window/geometry"), QRect(200, 150, 3800, 2100));
        }
        const auto dialog = Open(file);
        QVERIFY(dialog);
        CheckFits(*dialog);
    }

    // A picture with exactly the video area's device pixels keeps every one-pixel column: converted at
    // the logical size and stretched by the scale, neighbouring columns would merge.
    void pictureIsConvertedAtDevicePixels() {
        const auto dialog = Open();
        QVERIFY(dialog);
        MyCStatic* view = dialog->videoView();
        const qreal ratio = view->devicePixelRatioF();
        const QSize device(static_cast<int>(view->width() * ratio), static_cast<int>(view->height() * ratio));
        view->SetPicture(Stripes(device.width(), device.height()));
        view->repaint();
        // What the screen shows (the view paints straight into the window's surface) and what a paint into
        // an image of the view shows (its other path).
        const QImage onScreen = dialog->screen()->grabWindow(dialog->winId()).toImage();
        const QImage grabbed = view->grab().toImage();
        const QRect inWindow(QPoint(static_cast<int>(view->x() * ratio), static_cast<int>(view->y() * ratio)),
                             device);
        for (const auto& [name, image, area] :
             {std::tuple{"screen", onScreen, inWindow}, std::tuple{"grab", grabbed, QRect(QPoint(), device)}}) {
            const QRect inside = area.adjusted(4, 4, -4, -4) & image.rect();
            QVERIFY2(inside.width() > 100, name);
            const int changes = Changes(image, inside);
            QVERIFY2(changes >= inside.width() * 95 / 100,
                     qPrintable(QStringLiteral("%1: %2 changes over %3 pixels at scale %4")
                                    .arg(QLatin1String(name))
                                    .arg(changes)
                                    .arg(inside.width())
                                    .arg(ratio)));
        }
    }
};

QTEST_MAIN(ScreenTest)
#include "ScreenTest.moc"
