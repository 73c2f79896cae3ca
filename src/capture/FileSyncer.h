#pragma once

#include "platform/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Puts a file on the disk on a thread of its own, at most once per minimum gap, so that the writer
// never waits for the disk: Request() only raises a flag. Requests that come while a sync runs or
// within the gap after it are served by one later sync.
class FileSyncer {
public:
    explicit FileSyncer(std::chrono::milliseconds minimumGap = std::chrono::seconds(1));
    ~FileSyncer();
    FileSyncer(const FileSyncer&) = delete;
    FileSyncer& operator=(const FileSyncer&) = delete;

    // Starts syncing the file open at fd (a duplicate is kept, so the caller may close its own);
    // false when no duplicate or no thread could be had.
    bool Start(int fd);
    void Request();
    // Ends the thread; a request still waiting is dropped (the caller's close syncs the file itself).
    void Stop();
    // The errno of the first failed sync since Start, 0 while all went well.
    int error() const { return error_.load(); }

private:
    void Run();

    const std::chrono::milliseconds minimumGap_;
    UniqueFd fd_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_.
    bool requested_ = false;
    bool stopping_ = false;
    std::atomic<int> error_{0};
};
