/*
 * Loads resource pictures into pixbufs the holder owns and paints them inside an expose event's
 * area with cairo. It also turns names the module keeps as single bytes into UTF-8 for entries. A
 * page loads its Picture objects once. In each expose it creates an ExposePainter on the stack,
 * whose cairo context lasts for that one event.
 */
#include "PagePictures.h"

#include "Keltra.h"

namespace keltra {

void Picture::Load(const Keltra& app, const std::string& relative, int width, int height) {
  // Reset comes first, so a failed load leaves the picture empty rather than keeping the previous
  // one.
  Reset();
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(app.Resource(relative).c_str(), nullptr);
  if (loaded == nullptr) return;
  // The picture is scaled only when both sizes are given and differ from the file's; otherwise the
  // loaded pixbuf is kept as it is.
  if (width > 0 && height > 0 &&
      (gdk_pixbuf_get_width(loaded) != width || gdk_pixbuf_get_height(loaded) != height)) {
    pixbuf_ = gdk_pixbuf_scale_simple(loaded, width, height, GDK_INTERP_BILINEAR);
    g_object_unref(loaded);
  } else {
    pixbuf_ = loaded;
  }
}

void Picture::Reset() {
  if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
  pixbuf_ = nullptr;
}

ExposePainter::ExposePainter(GtkWidget* widget, const GdkEventExpose* event)
    : cr_(gdk_cairo_create(gtk_widget_get_window(widget))) {
  // Clipping to the damaged region limits painting to the part that needs redrawing.
  gdk_cairo_region(cr_, event->region);
  cairo_clip(cr_);
}

ExposePainter::~ExposePainter() { cairo_destroy(cr_); }

void ExposePainter::Paint(const Picture& picture, int x, int y) {
  if (picture.Get() == nullptr) return;
  gdk_cairo_set_source_pixbuf(cr_, picture.Get(), x, y);
  cairo_paint(cr_);
}

std::string NameForEntry(const std::string& name) {
  // Valid UTF-8 is returned unchanged; otherwise, for example, the lone byte 0xE9 becomes "é". A
  // failed conversion gives an empty string.
  if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return name;
  // Bytes above 127 that do not form UTF-8: shown as the single-byte characters they are.
  gchar* converted = g_convert_with_fallback(name.data(), static_cast<gssize>(name.size()), "UTF-8", "ISO-8859-1",
                                             "?", nullptr, nullptr, nullptr);
  std::string text = converted != nullptr ? converted : std::string();
  g_free(converted);
  return text;
}

}  // namespace keltra
