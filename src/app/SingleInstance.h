#pragma once

#include "platform/UniqueFd.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

// The marker that tells a starting copy that Vindrel already runs: a local socket named from the marker
// GUID in a folder only the user can reach. A second copy connects and sends 9527; the first activates
// its window. Which copy is the first is decided by an exclusive lock on a file beside the socket, taken
// before the socket is made: two copies started together cannot both win, and a socket left behind by a
// dead copy is taken over by the next one, since the dead copy's lock went with it.
inline constexpr int kInstanceMarkerValue = 9527;

// The folder of the marker and its lock: $XDG_RUNTIME_DIR when it is the user's own and nobody else can
// write to it, else Vindrel's private state folder ($XDG_STATE_HOME/vindrel, mode 0700). Empty when
// neither can be had.
QString InstanceFolder();

// The marker's socket path in InstanceFolder(); empty when there is no folder.
QString InstanceMarkerName();

// The lock file beside the marker.
QString InstanceLockPath(const QString& markerName);

// Holds the lock that makes this process the first copy; released when the process ends or the object
// goes. The holder removes the lock file when it lets go, still holding the lock; a copy that then gets
// the lock on the removed file sees that the path no longer names it and locks the path's file anew, so
// two copies never hold two different files.
class InstanceLock {
  public:
    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();
    // Opens the lock file at path: created 0600 when missing, never through a link, never truncated.
    bool Open(const QString& path);
    // Takes the lock without waiting; false while another process holds it.
    bool TryLock();
    bool held() const { return held_; }

  private:
    QString path_;
    UniqueFd fd_;
    bool held_ = false;
};

// Connects to a running copy's marker and asks it to come forward. True when a copy answered.
bool ActivateRunningCopy(const QString& name, int timeoutMs = 1000);

enum class InstanceClaim {
    First,      // this process holds the lock: it runs, and makes the marker
    Activated,  // another copy runs and was asked to come forward
    Unanswered, // another copy holds the lock but never answered on its marker
};

// Start-up: takes the lock, or asks the copy that holds it to come forward. A copy that holds the lock
// but has not made its marker yet (it started at the same moment) is asked again until it answers, or
// until it is gone and the lock is free, for up to timeoutMs. Without a lock file (no folder, or it
// cannot be opened) the process runs unguarded: First, with `lock` not held.
InstanceClaim ClaimFirstCopy(const QString& name, InstanceLock& lock, int timeoutMs = 10000);

// Owned by the main window from its initialisation until it closes, in the copy that holds the lock.
class InstanceMarker : public QObject {
    Q_OBJECT
  public:
    // Takes over a socket left at name (only the lock holder makes markers, so whatever is there is a
    // dead copy's). onActivate runs on the GUI thread each time a second copy asks.
    InstanceMarker(const QString& name, std::function<void()> onActivate, QObject* parent = nullptr);
    ~InstanceMarker() override;

    bool listening() const;

  private:
    void OnNewConnection();

    QLocalServer* m_server = nullptr;
    std::function<void()> m_onActivate;
};
