#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <mutex>

// Runs `pump` on a GLib loop's thread soon after Wake, once for any number of wakes that came meanwhile.
// Wake may come from any thread, even after the loop's owner has let go: once Disable ran, nothing is
// pumped any more.
class LoopWaker : public std::enable_shared_from_this<LoopWaker> {
  public:
    LoopWaker(GMainContext* context, std::function<void()> pump);
    ~LoopWaker();
    LoopWaker(const LoopWaker&) = delete;
    LoopWaker& operator=(const LoopWaker&) = delete;

    void Wake();
    // On the loop's thread.
    void Disable();

  private:
    static gboolean Dispatch(gpointer data);

    GMainContext* context_; // a reference of our own
    std::mutex mutex_;
    std::function<void()> pump_; // guarded by mutex_; empty once disabled
    bool posted_ = false;        // guarded by mutex_
};
