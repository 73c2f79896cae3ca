#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// Starts args[0] (looked up on PATH) with standard input from /dev/null. Standard output goes to the file
// out ("" leaves ours), or into a pipe when readEnd is given (its read end returned there); standard error
// to /dev/null when quiet. -1 when it cannot be started.
inline pid_t SpawnChild(const std::vector<std::string>& args, const std::string& out = "/dev/null",
                        int* readEnd = nullptr, bool quiet = true)
{
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& text : copy)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (readEnd != nullptr && ::pipe2(pipeFds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        *readEnd = pipeFds[0];
    } else if (!out.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[1] >= 0)
        ::close(pipeFds[1]);
    return pid;
}

// Asks a child to end (SIGTERM) and waits for it.
inline void EndChild(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}
