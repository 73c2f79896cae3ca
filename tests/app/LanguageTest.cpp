// The window in each shipped language: its texts come from the catalogue of the language asked for, the
// caption and the About box stay the original's, and every button and label shows its whole text.
#include "AppTestSupport.h"

#include "app/CAboutDlg.h"
#include "app/CatalogueTranslator.h"
#include "app/StatusLine.h"
#include "platform/Translate.h"
#include "station/StartProblem.h"

#include <QLabel>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <clocale>
#include <cstdlib>

using namespace apptest;

namespace {

const QString kEnglishProblem =
    QStringLiteral("No camera found: the wireless adapter wlan0 has 192.168.1.23, which is no camera network. "
                   "Join the camera's Wi-Fi and press Start.");

// As the desktop would choose it; gettext honours LANGUAGE under any locale but C.
void UseLanguage(const char* language)
{
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANGUAGE", language);
    // A new locale also drops what gettext remembers of the previous language.
    std::setlocale(LC_MESSAGES, "");
}

// A wireless adapter outside every camera network: Start finds no camera and sends nothing.
LinkConfig StrangeNetworkConfig()
{
    LinkConfig config = NoCameraConfig();
    config.adapters = []() -> std::optional<std::vector<AdapterInfo>> {
        return std::vector<AdapterInfo>{{"wlan0", true, "192.168.1.23"}};
    };
    return config;
}

int CaptionRoom(const QPushButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = button->rect();
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
}

// What of text does not fit the button's caption area, empty when it all does.
QString CaptionOverflow(const QPushButton* button, const QString& text)
{
    const int wanted = button->fontMetrics().horizontalAdvance(text);
    const int room = CaptionRoom(button);
    return wanted <= room ? QString() : QStringLiteral("'%1' needs %2 px, has %3 px").arg(text).arg(wanted).arg(room);
}

QString LabelOverflow(const QLabel* label)
{
    const QRect room = label->contentsRect();
    const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    const QRect wanted = label->fontMetrics().boundingRect(room, flags, label->text());
    return room.contains(wanted) ? QString()
                                 : QStringLiteral("'%1' needs %2x%3 px, has %4x%5 px")
                                       .arg(label->text())
                                       .arg(wanted.width())
                                       .arg(wanted.height())
                                       .arg(room.width())
                                       .arg(room.height());
}

// A language whose word for Take Photo is far longer than the template's button.
class LongCaption : public QTranslator {
  public:
    QString translate(const char*, const char* sourceText, const char*, int) const override
    {
        return QByteArray(sourceText) == "Take Photo" ? QStringLiteral("Ein sehr langer Knopftext zum Fotografieren")
                                                      : QString();
    }
    bool isEmpty() const override { return false; }
};

} // namespace

class LanguageTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_dir;
    CatalogueTranslator m_translator;

  private slots:
    void initTestCase()
    {
        // Its own state folder too: the window finishes the unfinished recordings it finds there.
        QVERIFY(EnterScratchFolder(m_dir));
        SetUpTranslations();
        QVERIFY(QCoreApplication::installTranslator(&m_translator));
    }

    void cleanupTestCase() { UseLanguage("en"); }

    void windowInEachLanguage_data()
    {
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QString>("stop"); // the Stop button's caption, which tells the language apart
        QTest::newRow("English") << QByteArray("en") << "Stop";
        QTest::newRow("Simplified Chinese") << QByteArray("zh_CN") << "停止";
        QTest::newRow("German") << QByteArray("de") << "Stopp";
        QTest::newRow("Spanish") << QByteArray("es") << "Detener";
        QTest::newRow("French") << QByteArray("fr") << "Arrêter";
    }

    // A missing catalogue would leave the window English; a translation longer than its button or label
    // would be cut off; a translated caption or About box would no longer be the original's.
    void windowInEachLanguage()
    {
        QFETCH(QByteArray, language);
        QFETCH(QString, stop);
        UseLanguage(language.constData());
        CVindrelDlg dialog(CVindrelDlg::Options{StrangeNetworkConfig(), {}});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Vindrel 2.1"));
        QCOMPARE(Button(dialog, ControlId::Stop)->text(), stop);

        QTest::mouseClick(Button(dialog, ControlId::Start), Qt::LeftButton);
        QTRY_VERIFY(!dialog.connecting());
        QCOMPARE(dialog.statusText() == kEnglishProblem, language == "en");
        QVERIFY2(dialog.statusText().contains(QStringLiteral("192.168.1.23")), qPrintable(dialog.statusText()));

        QStringList overflows;
        for (int id :
             {ControlId::Start, ControlId::Stop, ControlId::TakePhoto, ControlId::Record, ControlId::PlayBack}) {
            QPushButton* button = Button(dialog, id);
            QStringList captions{button->text()};
            // Record's captions while it records and while the file is finished.
            if (id == ControlId::Record)
                captions << CVindrelDlg::tr("Recording") << CVindrelDlg::tr("Saving...");
            for (const QString& caption : captions)
                if (const QString overflow = CaptionOverflow(button, caption); !overflow.isEmpty())
                    overflows << overflow;
        }
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                if (const QString overflow = LabelOverflow(label); !overflow.isEmpty())
                    overflows << overflow;
        QVERIFY2(overflows.isEmpty(), qPrintable(overflows.join(QStringLiteral("; "))));

        CAboutDlg about(&dialog);
        QCOMPARE(about.windowTitle(), QStringLiteral("关于 Vindrel"));
        QStringList aboutTexts;
        for (const QLabel* label : about.findChildren<QLabel*>())
            if (!label->text().isEmpty() && label->objectName() != QStringLiteral("programVersion"))
                aboutTexts << label->text();
        aboutTexts.sort();
        QCOMPARE(aboutTexts,
                 (QStringList{QStringLiteral("Vindrel，1.0 版"), QStringLiteral("版权所有 (C) 2026 Vindrel")}));
        dialog.close();
    }

    // German puts the camera's name in the case its sentence needs: "Stream von der Kamera", never "von
    // die Kamera". The name carries no article; each sentence gives it its own.
    void germanNamesTheCameraInItsCase()
    {
        UseLanguage("de");
        const std::string camera = FamilyCamera(8, "192.168.29.1");
        QCOMPARE(QString::fromStdString(Fill(Tr("Streaming from %1: %2x%3, %4 pictures/s%5"), {camera, "640", "480", "25", ""})),
                 QStringLiteral("Stream von der Kamera der Familie 8 unter 192.168.29.1: 640x480, 25 Bilder/s"));
        const QRegularExpression wrongCase(QStringLiteral(R"(\b(von|zu|mit|bei|aus|nach|seit) die Kamera|\b[Dd]ie die\b|^Kamera)"));
        for (const char* sentence :
             {"Connecting to %1 (attempt %2 of %3)...", "Connection to %1 failed after %2 attempts: it did not answer.",
              "Cannot receive from %1: the local UDP port %2 is taken by another program.",
              "Found %1, whose kind of stream Vindrel cannot show.", "Lost %1: it hung up", "Lost %1: no picture for %2",
              "Pictures from %1 again after %2 without one", "Reconnected to %1: waiting for pictures...",
              "Still no picture from %1 after try %2", "Streaming from %1: waiting for the first picture...",
              "No picture from %1 for %2 s: it may be off, out of range or busy.",
              "no picture from %1 within %2 s", "pictures from %1 are larger than the %2 that can be shown"}) {
            const QString german = QString::fromStdString(Fill(Tr(sentence), {camera, "2", "3"}));
            QVERIFY2(german != QString::fromUtf8(sentence) && !german.contains(wrongCase) &&
                         german.contains(QStringLiteral("Kamera der Familie 8")),
                     qPrintable(german));
        }
        UseLanguage("en");
    }

    // The column of buttons makes room for a caption that needs it, at the video area's cost, and stays
    // inside the window; without it the caption would be cut off.
    void longCaptionWidensTheButtons()
    {
        UseLanguage("en");
        LongCaption longer;
        QCoreApplication::installTranslator(&longer);
        CVindrelDlg dialog(CVindrelDlg::Options{NoCameraConfig(), {}});
        QCoreApplication::removeTranslator(&longer);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QPushButton* photo = Button(dialog, ControlId::TakePhoto);
        QCOMPARE(photo->text(), QStringLiteral("Ein sehr langer Knopftext zum Fotografieren"));
        QVERIFY2(CaptionOverflow(photo, photo->text()).isEmpty(), qPrintable(CaptionOverflow(photo, photo->text())));
        const QWidget* video = dialog.findChild<QWidget*>(QString::number(ControlId::VideoArea));
        for (int id :
             {ControlId::Start, ControlId::Stop, ControlId::TakePhoto, ControlId::Record, ControlId::PlayBack}) {
            const QRect button = Button(dialog, id)->geometry();
            QCOMPARE(button.width(), photo->width());
            QVERIFY(dialog.rect().contains(button));
            QVERIFY(button.left() > video->geometry().right());
        }
    }
};

QTEST_MAIN(LanguageTest)
#include "LanguageTest.moc"
