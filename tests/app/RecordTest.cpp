// Recording from the window with the simulator as the camera: Record and Stop, a quick double click,
// closing while recording, and the start-up recovery of a recording whose process was killed. Each test
// runs in a folder of its own with its own TMPDIR and XDG_STATE_HOME, so the recovery never meets another run's files.
#include "AppTestSupport.h"
#include "StreamingWindow.h"

#include "app/StatusLine.h"
#include "camsim/CameraSimulator.h"
#include "camsim/TestPattern.h"
#include "capture/CaptureTestSupport.h"
#include "capture/Recovery.h"
#include "support/FreePort.h"

#include <QMenu>
#include <QRegularExpression>
#include <libyuv.h>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace apptest;

namespace {

// Set in the environment of the child that records until it is killed; holds the recording's path.
constexpr char kRecordingChild[] = "VINDREL_TEST_RECORDING_CHILD";

// The child: a recorder fed by a stand-in for the pipeline at 20 pictures a second, never finishing.

// The frame number of the simulator's test pattern in a picture seen turned and mirrored by o, read after
// undoing o; -1 when unreadable.
int64_t UprightFrameNumber(const uint8_t* bgra, int stride, int width, int height, Orientation o) {
    std::vector<uint8_t> unmirrored(size_t(width) * height * 4);
    if (o.mirror)
        libyuv::ARGBMirror(bgra, stride, unmirrored.data(), width * 4, width, height);
    else
        libyuv::ARGBCopy(bgra, stride, unmirrored.data(), width * 4, width, height);
    const int uw = o.swapsSides() ? height : width;
    const int uh = o.swapsSides() ? width : height;
    std::vector<uint8_t> upright(size_t(uw) * uh * 4);
    const libyuv::RotationMode back[] = {libyuv::kRotate0, libyuv::kRotate270, libyuv::kRotate180, libyuv::kRotate90};
    libyuv::ARGBRotate(unmirrored.data(), width * 4, upright.data(), uw * 4, width, height, back[o.quarterTurns]);
    return camsim::ReadFrameNumber(upright.data(), uw * 4, uw, uh);
}

[[noreturn]] void RecordUntilKilled(const char* finalPath) {
    RecordQueue queue;
    Recorder recorder(queue);
    std::atomic<bool> stop{false};
    size_t maxQueued = 0;
    std::thread producer([&] { ProduceFrames(queue, recorder.recording, 20, stop, maxQueued); });
    recorder.StartRecording(finalPath);
    std::printf("recording\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    // Only reached when the parent is gone; no destructor may finish the file.
    std::_Exit(2);
}

} // namespace

class RecordTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_root;
    fs::path m_work;
    std::unique_ptr<camsim::CameraSimulator> m_camera;
    std::unique_ptr<CVindrelDlg> m_dialog;

    fs::path Media() const { return m_work / "media"; }

    QPushButton* Record() const { return Button(*m_dialog, ControlId::Record); }
    void ClickRecord() { QTest::mouseClick(Record(), Qt::LeftButton); }

    CVindrelDlg& StreamingDialog() {
        m_dialog = OpenStreamingWindow(m_camera);
        return *m_dialog;
    }

    // While the record thread finishes the file the button reads "Saving..." and takes no click.
    void ExpectRecordButtonSavingThenIdle() {
        if (Record()->text() == QStringLiteral("Saving..."))
            QVERIFY(!Record()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(Record()->text(), QStringLiteral("Record"), 10000);
        ExpectRecordButtonIdle();
    }

    void ExpectRecordButtonIdle() {
        QCOMPARE(Record()->text(), QStringLiteral("Record"));
        QCOMPARE(Record()->palette().color(QPalette::ButtonText), QColor(0, 0, 0));
        QVERIFY(!m_dialog->timerActive(kBlinkTimer));
    }

    // One H.264 track of 640x480 with more than minSamples samples, all of which decode.
    static void ExpectPlayable(const fs::path& file, size_t minSamples) {
        const Mp4Contents mp4 = ReadMp4(file);
        QVERIFY2(mp4.opened, file.c_str());
        QCOMPARE(mp4.streams, 1);
        QCOMPARE(mp4.codec, AV_CODEC_ID_H264);
        QCOMPARE(mp4.width, 640);
        QCOMPARE(mp4.height, 480);
        QVERIFY2(mp4.samples.size() > minSamples, qPrintable(QString::number(mp4.samples.size())));
        QCOMPARE(DecodeMp4(file).size(), mp4.samples.size());
    }

  private slots:
    void initTestCase() { QVERIFY(m_root.isValid()); }

    void init() {
        m_work = fs::path(m_root.path().toStdString()) / QTest::currentTestFunction();
        fs::create_directories(m_work / "tmp");
        QVERIFY(QDir::setCurrent(QString::fromStdString(m_work.string())));
        qputenv("TMPDIR", QByteArray::fromStdString((m_work / "tmp").string()));
        qputenv("XDG_STATE_HOME", QByteArray::fromStdString((m_work / "tmp").string()));
    }

    void cleanup() {
        m_dialog.reset();
        m_camera.reset();
        QDir::setCurrent(m_root.path());
    }

    // About two seconds of the stream, stopped with the button: one playable file, named by the time,
    // and nothing left in the temporary folder.
    void recordThenStop() {
        CVindrelDlg& dialog = StreamingDialog();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.picturesReceived() >= 3, 10000);
        QTRY_VERIFY(!dialog.recovering());
        ClickRecord();
        QVERIFY(dialog.client()->recorder.recording);
        QCOMPARE(Record()->text(), QStringLiteral("Recording"));
        QVERIFY(dialog.timerActive(kBlinkTimer));
        QTRY_VERIFY_WITH_TIMEOUT(Record()->palette().color(QPalette::ButtonText) == QColor(255, 0, 0), 3000);
        QTest::qWait(2000);

        ClickRecord();
        QVERIFY(!dialog.client()->recorder.recording);
        QCOMPARE(Record()->text(), QStringLiteral("Saving..."));
        QVERIFY(!Record()->isEnabled());
        ExpectRecordButtonSavingThenIdle();
        QVERIFY(Record()->isEnabled());
        QVERIFY(dialog.lastProblem().isEmpty());
        QCOMPARE(FilesIn(Media()).size(), size_t(1));
        QCOMPARE(fs::path(dialog.lastRecordingPath()), FilesIn(Media()).front());
        dialog.client()->FinishRecording(); // the thread has let go of everything
        const fs::path file = FilesIn(Media()).front();
        QVERIFY(QRegularExpression(R"(^\d{4}_\d\d_\d\d_\d{6}\.mp4$)")
                    .match(QString::fromStdString(file.filename().string()))
                    .hasMatch());
        ExpectPlayable(file, 30);
        QVERIFY(FilesIn(UnfinishedRecordingsFolder()).empty());
    }

    // Ten Record/Stop cycles in a row, the record thread's report taking each path: as it comes, held back
    // before it reaches the window, and handled by the window while the record thread has not yet ended.
    // The button must come back to "Record" every time and every cycle must leave its file; it once stayed
    // on "Saving..." for good when the window saw the report before the recorder had lowered its flag.
    void manyRecordingsWhicheverThreadFinishesFirst() {
        CVindrelDlg& dialog = StreamingDialog();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.picturesReceived() >= 3, 10000);
        QTRY_VERIFY(!dialog.recovering());
        enum class Report { AsItComes, HeldBack, HandledFirst };
        std::atomic<Report> order{Report::AsItComes};
        auto forward = dialog.client()->recorder.onFinished;
        dialog.client()->recorder.onFinished = [&order, forward](const RecordingOutcome& outcome) {
            const Report now = order.load();
            if (now == Report::HeldBack)
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            forward(outcome);
            if (now == Report::HandledFirst)
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
        };
        constexpr int kCycles = 10;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            order = static_cast<Report>(cycle % 3);
            ClickRecord();
            QVERIFY2(dialog.client()->recorder.recording, qPrintable(QString::number(cycle)));
            // The new recording replaces the last one's "saved" line at once.
            QVERIFY2(QRegularExpression(QStringLiteral(R"(^Recording \S+\.mp4 at 640x480: 0:00, )"))
                         .match(dialog.statusText())
                         .hasMatch(),
                     qPrintable(QStringLiteral("cycle %1: %2").arg(cycle).arg(dialog.statusText())));
            QTest::qWait(700);
            ClickRecord();
            QTRY_VERIFY2_WITH_TIMEOUT(Record()->text() == QStringLiteral("Record") && Record()->isEnabled(),
                                      qPrintable(QStringLiteral("cycle %1: %2").arg(cycle).arg(Record()->text())),
                                      10000);
            QVERIFY2(dialog.statusText().startsWith(QStringLiteral("Recording saved")), qPrintable(dialog.statusText()));
        }
        dialog.client()->FinishRecording();
        QCOMPARE(FilesIn(Media()).size(), size_t(kCycles));
        QVERIFY(dialog.lastProblem().isEmpty());
    }

    // The recording choice: two entries of the context menu, remembered in the settings; the camera's size
    // is taken by the next recording, named on its status line, and its pictures are timed by arrival (the
    // simulator sends 25 a second, where older versions' recordings keep 20).
    void recordSizeFromTheMenu() {
        const QString settings = QString::fromStdString((m_work / "settings.ini").string());
        {
            CVindrelDlg first(CVindrelDlg::Options{NoCameraConfig(), {}, settings, {}});
            QMenu menu;
            first.FillContextMenu(menu);
            QAction* older = nullptr;
            QAction* camera = nullptr;
            for (QAction* action : menu.actions()) {
                if (action->text() == QStringLiteral("640x480, 20 pictures a second: small files that play anywhere"))
                    older = action;
                if (action->text().startsWith(QStringLiteral("The camera's own size")))
                    camera = action;
            }
            QVERIFY(older && camera);
            QVERIFY(older->isChecked() && !camera->isChecked());
            const auto keptBefore = [](QMenu& filled) -> QMenu* {
                for (QAction* action : filled.actions())
                    if (action->menu() != nullptr && action->text().startsWith(QStringLiteral("Seconds kept before")))
                        return action->menu();
                return nullptr;
            };
            QVERIFY(keptBefore(menu) && !keptBefore(menu)->actions().back()->isEnabled());
            camera->trigger();
            QCOMPARE(first.recordSize(), RecordSize::Camera);
            QMenu again;
            first.FillContextMenu(again);
            QMenu* seconds = keptBefore(again);
            QVERIFY(seconds && seconds->actions().back()->isEnabled());
            for (QAction* action : seconds->actions())
                if (action->text() == QStringLiteral("5 s"))
                    action->trigger();
            QCOMPARE(first.preRecord(), 5);
        }
        CVindrelDlg again(CVindrelDlg::Options{NoCameraConfig(), {}, settings, {}});
        QCOMPARE(again.recordSize(), RecordSize::Camera);
        QCOMPARE(again.preRecord(), 5);
        CVindrelDlg::Options given{NoCameraConfig(), {}, settings, {}};
        given.recordSize = "640x480";
        QCOMPARE(CVindrelDlg(std::move(given)).recordSize(), RecordSize::Standard);

        // With two seconds kept before Record, once two seconds of pictures came.
        CVindrelDlg& dialog = StreamingDialog();
        dialog.SetRecordSize(RecordSize::Camera);
        dialog.SetPreRecord(2);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.picturesReceived() >= 60, 15000);
        QTRY_VERIFY(!dialog.recovering());
        ClickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.statusText().contains(QStringLiteral(" at 640x480, the camera's size: ")),
                                 5000);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.statusText().contains(QStringLiteral(" (2 s before Record)")), 5000);
        QTest::qWait(1000);
        ClickRecord();
        ExpectRecordButtonSavingThenIdle();
        dialog.client()->FinishRecording();
        const std::vector<fs::path> files = FilesIn(Media());
        QCOMPARE(files.size(), size_t(1));
        const Mp4Contents mp4 = ReadMp4(files.front());
        QCOMPARE(mp4.width, 640);
        // Two seconds from before Record, at 25 a second, and the second after.
        QVERIFY2(mp4.samples.size() > 70, qPrintable(QString::number(mp4.samples.size())));
        const int64_t average = mp4.samples.back().dts / static_cast<int64_t>(mp4.samples.size() - 1);
        QVERIFY2(average < 4000, qPrintable(QString::number(average)));
    }

    // Turned right and mirrored with the keys, the camera's test pattern reads back upright only after
    // undoing both, in the view's picture, in a photo and in a recording decoded back; without undoing,
    // it does not read, so the turn really happened everywhere.
    void turnedAndMirroredEverywhere() {
        CVindrelDlg& dialog = StreamingDialog();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.picturesReceived() >= 3, 10000);
        QTRY_VERIFY(!dialog.recovering());
        QTest::keyClick(&dialog, Qt::Key_Right, Qt::ControlModifier);
        QTest::keyClick(&dialog, Qt::Key_M);
        const Orientation o{1, true};
        QCOMPARE(dialog.orientation(), o);
        const uint64_t seen = dialog.picturesReceived();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.picturesReceived() >= seen + 3, 10000);
        const BitmapPtr shown = ToBitmap(*dialog.SnapshotImage());
        QCOMPARE(shown->width, 480);
        QCOMPARE(shown->height, 640);
        QVERIFY(UprightFrameNumber(shown->pixels.data(), shown->stride(), 480, 640, o) >= 0);
        QCOMPARE(camsim::ReadFrameNumber(shown->pixels.data(), shown->stride(), 480, 640), int64_t(-1));

        dialog.OnBnClickedTakePhoto();
        const auto photo = DecodeJpegFile(dialog.lastPhotoPath());
        QVERIFY(photo);
        QCOMPARE(photo->width, 480);
        QCOMPARE(photo->height, 640);
        QVERIFY(UprightFrameNumber(photo->bgrx.data(), 480 * 4, 480, 640, o) >= 0);

        ClickRecord();
        QTest::qWait(1500);
        ClickRecord();
        ExpectRecordButtonSavingThenIdle();
        dialog.client()->FinishRecording();
        fs::path recording;
        for (const fs::path& file : FilesIn(Media()))
            if (file.extension() == ".mp4")
                recording = file;
        QVERIFY(!recording.empty());
        const std::vector<FramePtr> pictures = DecodeMp4(recording);
        QVERIFY(pictures.size() > 10);
        // The upright 640x480 file holds the turned picture as a 360x480 column between bars.
        const AVFrame& last = *pictures.back();
        QCOMPARE(last.width, 640);
        QCOMPARE(last.height, 480);
        std::vector<uint8_t> column(size_t(360) * 480 * 4);
        auto convert = last.color_range == AVCOL_RANGE_JPEG ? libyuv::J420ToARGB : libyuv::I420ToARGB;
        convert(last.data[0] + 140, last.linesize[0], last.data[1] + 70, last.linesize[1], last.data[2] + 70,
                last.linesize[2], column.data(), 360 * 4, 360, 480);
        QVERIFY(UprightFrameNumber(column.data(), 360 * 4, 360, 480, o) >= 0);
        QVERIFY(last.data[0][240 * last.linesize[0] + 10] < 20); // the bar
    }

    // A double click in the thread's first 100 ms stops the recording for good and leaves no file (and
    // says so); once that has been told, a click starts a fresh one.
    void quickDoubleClickThenRecordAgain() {
        CVindrelDlg& dialog = StreamingDialog();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.picturesReceived() >= 3, 10000);
        QTRY_VERIFY(!dialog.recovering());
        ClickRecord();
        ClickRecord();
        QVERIFY(!dialog.client()->recorder.recording);
        ExpectRecordButtonSavingThenIdle();
        QTest::qWait(300); // past the moment the thread would have raised the flag itself
        QVERIFY(!dialog.client()->recorder.recording);
        QTRY_VERIFY(dialog.lastProblem().contains(QStringLiteral("no picture")));

        ClickRecord();
        QVERIFY(dialog.client()->recorder.recording);
        QTest::qWait(1500);
        ClickRecord();
        dialog.client()->FinishRecording();
        const std::vector<fs::path> files = FilesIn(Media());
        QCOMPARE(files.size(), size_t(1));
        ExpectPlayable(files.front(), 20);
        QVERIFY(FilesIn(UnfinishedRecordingsFolder()).empty());
    }

    // A recording whose file cannot be created is told in plain words with the folder, and the button
    // does not blink "Recording" over nothing.
    void recordingThatCannotStartIsTold() {
        const fs::path unfinished = UnfinishedRecordingsFolder();
        fs::create_directories(unfinished.parent_path());
        std::ofstream(unfinished) << "a file where the folder should be";
        CVindrelDlg& dialog = StreamingDialog();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.picturesReceived() >= 3, 10000);
        QTRY_VERIFY(!dialog.recovering());
        ClickRecord();
        QTRY_VERIFY(!dialog.lastProblem().isEmpty());
        QVERIFY2(dialog.lastProblem().contains(QString::fromStdString(unfinished.string())),
                 qPrintable(dialog.lastProblem()));
        QVERIFY(!dialog.client()->recorder.recording);
        ExpectRecordButtonSavingThenIdle();
        QVERIFY(Record()->isEnabled());
        QVERIFY(FilesIn(Media()).empty());
    }

    // Closing the window while recording: once it has closed, the file is finished and in place.
    void closeWhileRecording() {
        CVindrelDlg& dialog = StreamingDialog();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.picturesReceived() >= 3, 10000);
        QTRY_VERIFY(!dialog.recovering());
        ClickRecord();
        QTest::qWait(1500);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.client() == nullptr);
        ExpectRecordButtonIdle();
        const std::vector<fs::path> files = FilesIn(Media());
        QCOMPARE(files.size(), size_t(1));
        ExpectPlayable(files.front(), 20);
        QVERIFY(FilesIn(UnfinishedRecordingsFolder()).empty());
    }

    // Two recordings an earlier run left unfinished: a window opened without a camera tells both, with
    // their full paths in the media folder, on its status line and to screen readers.
    void leftRecordingsAreTold() {
        QVERIFY(PrepareUnfinishedFolder().ok());
        QVERIFY(WriteUnfinished(UnfinishedRecordingsFolder() / "first.mp4", 10));
        QVERIFY(WriteUnfinished(UnfinishedRecordingsFolder() / "second.mp4", 10));
        m_dialog = std::make_unique<CVindrelDlg>(CVindrelDlg::Options{NoCameraConfig(), {}});
        m_dialog->show();
        QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->recovering(), 10000);
        QCOMPARE(m_dialog->recoveredRecordings(), 2);
        const QString first = QString::fromStdString((Media() / "first.mp4").string());
        const QString second = QString::fromStdString((Media() / "second.mp4").string());
        // In the order the folder gave them.
        const QString told = QStringLiteral("Recovered 2 recordings left unfinished by an earlier run: %1, %2.");
        auto* status = m_dialog->findChild<StatusLine*>(QStringLiteral("statusLine"));
        QVERIFY2(status->fullText() == told.arg(first, second) || status->fullText() == told.arg(second, first),
                 qPrintable(status->fullText()));
        QCOMPARE(status->lastAnnounced(), status->fullText());
        QVERIFY(fs::exists(Media() / "first.mp4") && fs::exists(Media() / "second.mp4"));
    }

    // A recording process killed three seconds in: the next window finishes its file and moves it into
    // the media folder, while a recording started at once, before the recovery can have ended, comes
    // out whole beside it.
    void startUpRecoversAKilledRecording() {
        // The child is spawned rather than forked through QProcess: the thread sanitizer cannot follow a
        // fork of a process whose threads run. TMPDIR is already this test's.
        int output[2];
        QCOMPARE(::pipe2(output, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        const std::string exe = QCoreApplication::applicationFilePath().toStdString();
        std::string marker = std::string(kRecordingChild) + "=" + (Media() / "killed.mp4").string();
        std::vector<char*> env;
        for (char** entry = environ; *entry != nullptr; ++entry)
            env.push_back(*entry);
        env.push_back(marker.data());
        env.push_back(nullptr);
        char* const args[] = {const_cast<char*>(exe.c_str()), nullptr};
        pid_t child = -1;
        const int spawned = ::posix_spawn(&child, exe.c_str(), &actions, nullptr, args, env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        QCOMPARE(spawned, 0);
        std::string said;
        char chunk[64];
        ssize_t n = 0;
        while (said.find("recording") == std::string::npos &&
               (n = ::read(output[0], chunk, sizeof chunk)) > 0)
            said.append(chunk, static_cast<size_t>(n));
        ::close(output[0]);
        QTest::qWait(3000);
        ::kill(child, SIGKILL);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QVERIFY2(said.find("recording") != std::string::npos, said.c_str());
        const fs::path left = UnfinishedRecordingsFolder() / "killed.mp4";
        QVERIFY(fs::exists(left));
        QVERIFY(!fs::exists(Media()));

        // The event loop must not run before the click, so the handler is called while Start still connects.
        m_dialog = OpenStreamingWindow(m_camera, false);
        CVindrelDlg& dialog = *m_dialog;
        dialog.OnBnClickedRecord();
        QCOMPARE(Record()->text(), QStringLiteral("Recording"));
        // The event loop has not run since the window was made, so the recovery's end cannot have
        // arrived: the start waits for it.
        QVERIFY(dialog.recovering());
        QVERIFY(dialog.recordingPending());
        QVERIFY(!dialog.client()->recorder.recording);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.recovering(), 20000);
        QCOMPARE(dialog.recoveredRecordings(), 1);
        // Told with its place, which a click shows in the file manager.
        QVERIFY2(dialog.statusText().startsWith(
                     QStringLiteral("Recovered 1 recording left unfinished by an earlier run: %1")
                         .arg(QString::fromStdString((Media() / "killed.mp4").string()))),
                 qPrintable(dialog.statusText()));
        QVERIFY(dialog.client()->recorder.recording);
        QVERIFY(!dialog.recordingPending());
        QTest::qWait(1500);
        ClickRecord();
        dialog.client()->FinishRecording();

        QVERIFY(!fs::exists(left));
        ExpectPlayable(Media() / "killed.mp4", 40);
        std::vector<fs::path> files = FilesIn(Media());
        QCOMPARE(files.size(), size_t(2));
        std::erase(files, Media() / "killed.mp4");
        QCOMPARE(files.size(), size_t(1));
        ExpectPlayable(files.front(), 15);
        QVERIFY(FilesIn(UnfinishedRecordingsFolder()).empty());
    }
};

int main(int argc, char** argv) {
    // The same executable serves as the recording process that the recovery test kills.
    if (const char* path = std::getenv(kRecordingChild))
        RecordUntilKilled(path);
    QApplication app(argc, argv);
    RecordTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "RecordTest.moc"
