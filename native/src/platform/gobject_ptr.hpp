#pragma once

#include <glib-object.h>

#include <memory>

namespace torvane::platform {

// Owns one reference to a GObject (a GIO handler, a file, the GTK application) and drops it when it
// goes.
struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace torvane::platform
