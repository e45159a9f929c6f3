/*
 * Each alias pairs std::unique_ptr with a stateless deleter for one kind of GLib release, so a
 * pointer put in must carry a reference or allocation the holder may give up.
 */
#pragma once
// Small RAII owners for GLib/GObject references, so unref and free are never forgotten.
#include <glib-object.h>

#include <memory>

namespace velmora::platform::gtk {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
    // g_free itself ignores null, so this needs no check, unlike the unref calls.
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

}  // namespace velmora::platform::gtk
