#include "app/OpenFolder.h"

#include "app/ScreenFit.h"
#include "platform/DebugPrint.h"
#include "platform/UniqueFd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Waits for the opener without blocking the window: its process descriptor becomes readable when it ends,
// and only then is it reaped.
class OpenerWatch : public QObject {
  public:
    OpenerWatch(QObject* owner, pid_t pid, UniqueFd process, std::function<void()> failed)
        : QObject(owner), m_pid(pid), m_process(std::move(process)), m_failed(std::move(failed))
    {
        auto* notifier = new QSocketNotifier(m_process.get(), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
            notifier->setEnabled(false);
            int status = 0;
            const bool reaped = ::waitpid(m_pid, &status, 0) == m_pid;
            m_pid = -1;
            if (!reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                DebugPrint("PlayBack: xdg-open ended with status %d", reaped ? status : -1);
                if (m_failed)
                    m_failed();
            }
            deleteLater();
        });
    }
    ~OpenerWatch() override
    {
        // The window closes first: an opener that has ended by now is reaped, one still running is left to
        // its work.
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, WNOHANG);
    }

  private:
    pid_t m_pid;
    UniqueFd m_process;
    std::function<void()> m_failed;
};

} // namespace

void OpenFolder(QObject* owner, const QString& folder, std::function<void()> failed)
{
    // Spawned, not forked: a fork of a process whose threads run copies their locks half-taken. Nothing of
    // what the opener prints reaches the terminal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    QByteArray program("xdg-open");
    QByteArray path = QFile::encodeName(folder);
    char* const args[] = {program.data(), path.data(), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, program.constData(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        DebugPrint("PlayBack: xdg-open cannot start: %s", std::strerror(error));
        if (failed)
            failed();
        return;
    }
    // Through syscall(): glibc 2.36's header declares pidfd_open without C linkage.
    UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!process.valid()) {
        // A kernel without process descriptors: the opener runs, its outcome is not told.
        DebugPrint("PlayBack: cannot watch xdg-open: %s", std::strerror(errno));
        return;
    }
    new OpenerWatch(owner, pid, std::move(process), std::move(failed));
}

void ShowFolderUnopened(QWidget* window, const QString& folder)
{
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("folderUnopened"));
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QApplication::translate("CVindrelDlg", "PlayBack"));
    box->setTextFormat(Qt::PlainText);
    box->setText(
        QApplication::translate("CVindrelDlg", "No program could open the folder of photos and videos. It is here:") +
        QStringLiteral("\n\n") + folder);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QAbstractButton* copy =
        box->addButton(QApplication::translate("CVindrelDlg", "Copy the path"), QMessageBox::ActionRole);
    copy->setObjectName(QStringLiteral("copyPath"));
    QObject::connect(copy, &QAbstractButton::clicked, box, [folder] { QGuiApplication::clipboard()->setText(folder); });
    box->addButton(QMessageBox::Close);
    FitDialog(box, window);
    box->open();
}
