// Single instance with real processes: a second copy brings the first forward and ends at once; two
// copies started together give one window; a copy that finds only the leftover marker of a killed copy
// takes it over and is guarded again.
#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>

class InstanceTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_dir; // 0700, as a runtime folder must be

    // Each copy gets the offscreen platform and our folder as its runtime and state folders, which hold
    // the marker, so the test never meets a Vindrel that a user runs.
    std::unique_ptr<QProcess> Launch()
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.path() + QStringLiteral("/state"));
        env.insert(QStringLiteral("TMPDIR"), m_dir.path());
        // The copies tell what they did in their diagnostic lines.
        env.insert(QStringLiteral("VINDREL_DEBUG"), QStringLiteral("1"));
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(m_dir.path());
        process->start(QStringLiteral(VINDREL_BINARY), QStringList{});
        return process;
    }

    // True once a copy answers on the marker. Connecting without sending the value activates nothing.
    static bool Answers()
    {
        QLocalSocket probe;
        probe.connectToServer(InstanceMarkerName());
        const bool connected = probe.waitForConnected(200);
        probe.abort();
        return connected;
    }

    static bool StderrContains(QProcess& process, QByteArray& seen, const char* text)
    {
        seen += process.readAllStandardError();
        return seen.contains(text);
    }

    // Starts a second copy against a running first and checks both sides of the activation.
    void ExpectActivation(QProcess& first, QByteArray& firstErr)
    {
        auto second = Launch();
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(second->readAllStandardError().contains("already runs"));
        QTRY_VERIFY_WITH_TIMEOUT(StderrContains(first, firstErr, "ActivateInstance"), 10000);
        QCOMPARE(first.state(), QProcess::Running);
    }

    static void Kill(QProcess& process)
    {
        process.kill(); // SIGKILL: no chance to tidy up
        QVERIFY(process.waitForFinished(10000));
    }

  private slots:
    // Without any display the command line is still checked, and the program says in one line why it
    // cannot show its window, instead of aborting inside Qt.
    void commandLineAnswersWithoutADisplay_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("bad argument") << QStringList{"--bogus"} << 2 << "vindrel: unknown argument '--bogus'";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "";
        QTest::newRow("no display") << QStringList{} << 1
                                    << "vindrel: no display to show the window on (DISPLAY and WAYLAND_DISPLAY "
                                       "are not set)\n";
    }

    void commandLineAnswersWithoutADisplay() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("TMPDIR"), m_dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.path() + QStringLiteral("/state"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VINDREL_BINARY), args);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        if (said.isEmpty() || said.endsWith('\n'))
            QCOMPARE(err, said);
        else
            QVERIFY2(err.startsWith(said), qPrintable(err));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        if (exitCode == 0)
            QVERIFY(!out.isEmpty());
        // The program's own version, from the build.
        if (args == QStringList{"--version"})
            QVERIFY2(out.startsWith(QStringLiteral("Vindrel " VINDREL_VERSION "\n")), qPrintable(out));
    }

    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The probe in this process must look in the same folder as the copies it starts.
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toLocal8Bit());
        QCOMPARE(InstanceMarkerName(),
                 m_dir.path() + QStringLiteral("/vindrel-{ef42fe31-73f8-4894-836e-33d205d2136d}"));
    }

    void secondCopyActivatesTheFirst()
    {
        auto first = Launch();
        QVERIFY(first->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Answers(), 20000);
        QByteArray firstErr;
        ExpectActivation(*first, firstErr);
        QVERIFY(!firstErr.contains("already runs"));
        Kill(*first);
    }

    // Both copies start before either has a window: the lock lets exactly one run.
    void pairsStartedTogetherGiveOneWindow()
    {
        for (int round = 0; round < 10; ++round) {
            auto a = Launch();
            auto b = Launch();
            QTRY_VERIFY_WITH_TIMEOUT(a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning, 20000);
            QProcess& ended = a->state() == QProcess::NotRunning ? *a : *b;
            QProcess& running = &ended == a.get() ? *b : *a;
            QVERIFY2(ended.exitStatus() == QProcess::NormalExit && ended.exitCode() == 0,
                     qPrintable(QStringLiteral("round %1").arg(round)));
            QVERIFY(ended.readAllStandardError().contains("already runs"));
            QTRY_VERIFY_WITH_TIMEOUT(Answers(), 20000);
            QCOMPARE(running.state(), QProcess::Running);
            Kill(running);
        }
    }

    // A killed copy leaves its socket behind; the next copy must take it over every time, so that a
    // third copy is turned away again.
    void killedCopyIsAlwaysTakenOver()
    {
        auto current = Launch();
        QTRY_VERIFY_WITH_TIMEOUT(Answers(), 20000);
        for (int round = 0; round < 10; ++round) {
            Kill(*current);
            QVERIFY(QFile::exists(InstanceMarkerName()));
            QVERIFY(!Answers());
            current = Launch();
            QTRY_VERIFY_WITH_TIMEOUT(Answers(), 20000);
            QCOMPARE(current->state(), QProcess::Running);
            QByteArray err;
            ExpectActivation(*current, err);
            QVERIFY2(!err.contains("cannot listen"), err.constData());
        }
        Kill(*current);
    }

    // A runtime folder that is missing, relative or open to others is not used: the marker goes to
    // Vindrel's own private state folder instead.
    void markerStaysInAFolderOfTheUsersOwn()
    {
        const QString state = m_dir.path() + QStringLiteral("/state");
        qputenv("XDG_STATE_HOME", state.toLocal8Bit());
        const QString open = m_dir.path() + QStringLiteral("/open");
        QVERIFY(QDir().mkpath(open));
        QVERIFY(QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                QFileDevice::WriteOther | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther));
        for (const QString& runtime : {open, QStringLiteral("relative"), QString()}) {
            if (runtime.isEmpty())
                qunsetenv("XDG_RUNTIME_DIR");
            else
                qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
            QCOMPARE(InstanceFolder(), state + QStringLiteral("/vindrel"));
        }
        struct stat info {};
        QCOMPARE(::stat(qPrintable(state + QStringLiteral("/vindrel")), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toLocal8Bit());
    }
};

QTEST_GUILESS_MAIN(InstanceTest)
#include "InstanceTest.moc"
