#include "app/SingleInstance.h"

#include "capture/UnfinishedFolder.h"
#include "platform/DebugPrint.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

const char kMarkerGuid[] = "{ef42fe31-73f8-4894-836e-33d205d2136d}";
constexpr qint64 kMaxMessage = 16;
constexpr int kRetryMs = 50;

// The runtime folder counts only when it is what the XDG rules promise: ours, and closed to others.
bool IsOwnRuntimeFolder(const char* folder)
{
    struct stat info {};
    return folder != nullptr && folder[0] == '/' && ::stat(folder, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

QString InstanceFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (IsOwnRuntimeFolder(runtime))
        return QString::fromLocal8Bit(runtime);
    const StorageResult state = PreparePrivateFolder(VindrelStateFolder());
    if (!state) {
        DebugPrint("single instance: %s", state.message.c_str());
        return {};
    }
    return QString::fromStdString(VindrelStateFolder().string());
}

QString InstanceMarkerName()
{
    const QString folder = InstanceFolder();
    if (folder.isEmpty())
        return {};
    return folder + QStringLiteral("/vindrel-") + QString::fromLatin1(kMarkerGuid);
}

QString InstanceLockPath(const QString& markerName)
{
    return markerName + QStringLiteral(".lock");
}

bool InstanceLock::Open(const QString& path)
{
    UniqueFd fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    path_ = path;
    fd_ = std::move(fd);
    held_ = false;
    return true;
}

bool InstanceLock::TryLock()
{
    // A few rounds at most: each one means that a holder removed the file in between.
    for (int round = 0; !held_ && fd_.valid() && round < 4; ++round) {
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0)
            return false;
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd_.get(), &locked) == 0 && ::stat(path_.toLocal8Bit().constData(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            held_ = true;
            break;
        }
        // The file we locked was removed by the copy that let go of it: the path's file is the lock now.
        if (!Open(path_))
            return false;
    }
    return held_;
}

InstanceLock::~InstanceLock()
{
    // Removed while still locked, so no copy can lock it and believe itself first once it is gone.
    if (held_)
        ::unlink(path_.toLocal8Bit().constData());
}

bool ActivateRunningCopy(const QString& name, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(QByteArray::number(kInstanceMarkerValue) + '\n');
    socket.waitForBytesWritten(timeoutMs);
    // Wait for the running copy to close the connection, so that it has read the request.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

InstanceClaim ClaimFirstCopy(const QString& name, InstanceLock& lock, int timeoutMs)
{
    const QString lockPath = InstanceLockPath(name);
    if (!lock.Open(lockPath)) {
        DebugPrint("single instance: cannot open %s; running unguarded", qPrintable(lockPath));
        return InstanceClaim::First;
    }
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (lock.TryLock())
            return InstanceClaim::First;
        if (ActivateRunningCopy(name, 500))
            return InstanceClaim::Activated;
        if (clock.elapsed() >= timeoutMs)
            return InstanceClaim::Unanswered;
        QThread::msleep(kRetryMs);
    }
}

InstanceMarker::InstanceMarker(const QString& name, std::function<void()> onActivate, QObject* parent)
    : QObject(parent), m_server(new QLocalServer(this)), m_onActivate(std::move(onActivate))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(name);
    if (!m_server->listen(name))
        DebugPrint("InstanceMarker: cannot listen on %s: %s", qPrintable(name), qPrintable(m_server->errorString()));
    connect(m_server, &QLocalServer::newConnection, this, &InstanceMarker::OnNewConnection);
}

InstanceMarker::~InstanceMarker()
{
    m_server->close();
}

bool InstanceMarker::listening() const
{
    return m_server->isListening();
}

void InstanceMarker::OnNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // Anything longer than the marker is not a copy of ours.
                if (socket->bytesAvailable() > kMaxMessage)
                    socket->disconnectFromServer();
                return;
            }
            const QByteArray line = socket->readLine(kMaxMessage).trimmed();
            socket->disconnectFromServer();
            if (line == QByteArray::number(kInstanceMarkerValue) && m_onActivate)
                m_onActivate();
        });
    }
}
