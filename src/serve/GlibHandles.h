/*
 * Deleters that let std::unique_ptr own GLib objects, main contexts, errors and sources, each
 * released by its own GLib call.
 */
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <memory>

// Owned GLib objects: each unique_ptr calls the object's own release.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// One deleter for every GObject type, since g_object_unref takes any object.
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GMainContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using MainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GSourceUnref {
    void operator()(GSource* source) const { g_source_unref(source); }
};
using SourcePtr = std::unique_ptr<GSource, GSourceUnref>;
