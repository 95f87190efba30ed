#include "platform/ui/DecoderThreads.h"

// GObject's own interface only (Qt Multimedia's build brings its headers): the pipeline's
// elements are GObjects, and what is asked of them here is a property by its name.
#include <glib-object.h>

namespace uikit {

namespace {

// Emitted on a bin for each element put into it: a decoder is put into its decoding bin
// before it opens its codec, when the count of threads is taken.
gboolean onElementAdded(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2 || !G_VALUE_HOLDS_OBJECT(&values[1])) return TRUE;
  auto* element = static_cast<GObject*>(g_value_get_object(&values[1]));
  if (!element || !g_str_has_prefix(G_OBJECT_TYPE_NAME(element), "avdec_")) return TRUE;
  // Only the video decoders have the property.
  GParamSpec* threads = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads");
  if (threads && threads->value_type == G_TYPE_INT)
    g_object_set(element, "max-threads", 1, nullptr);
  return TRUE;  // stays for every later element
}

}  // namespace

void decodeVideoOnOneThread() {
  static bool installed = false;
  if (installed) return;
  const GType bin = g_type_from_name("GstBin");
  if (bin == 0) return;
  installed = true;
  // The class holds the signal; kept for the process, as the hook is.
  g_type_class_ref(bin);
  if (const guint added = g_signal_lookup("element-added", bin); added != 0)
    g_signal_add_emission_hook(added, 0, onElementAdded, nullptr, nullptr);
}

}  // namespace uikit
