/*
 * Runs a pump on a GLib context through one high-priority idle source at a time. posted_ marks a
 * source as queued, so further wakes add nothing, and Dispatch clears it before pumping.
 */
#include "serve/LoopWaker.h"

#include "serve/GlibHandles.h"

LoopWaker::LoopWaker(GMainContext* context, std::function<void()> pump)
    : context_(g_main_context_ref(context)), pump_(std::move(pump))
{
}

LoopWaker::~LoopWaker()
{
    g_main_context_unref(context_);
}

void LoopWaker::Wake()
{
    {
        const std::lock_guard lock(mutex_);
        // An empty pump means Disable ran. A set posted_ means a queued source will already pump
        // for this wake too.
        if (!pump_ || posted_)
            return;
        posted_ = true;
    }
    // The source holds the waker until it has run (or the context is gone).
    SourcePtr source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_HIGH);
    g_source_set_callback(source.get(), &LoopWaker::Dispatch, new std::shared_ptr<LoopWaker>(shared_from_this()),
                          [](gpointer data) { delete static_cast<std::shared_ptr<LoopWaker>*>(data); });
    g_source_attach(source.get(), context_);
}

void LoopWaker::Disable()
{
    const std::lock_guard lock(mutex_);
    pump_ = nullptr;
}

gboolean LoopWaker::Dispatch(gpointer data)
{
    LoopWaker& self = **static_cast<std::shared_ptr<LoopWaker>*>(data);
    std::function<void()> pump;
    {
        const std::lock_guard lock(self.mutex_);
        // Cleared before the pump runs, so a Wake during the pump queues a new run instead of
        // being lost.
        self.posted_ = false;
        pump = self.pump_;
    }
    if (pump)
        pump();
    return G_SOURCE_REMOVE;
}
