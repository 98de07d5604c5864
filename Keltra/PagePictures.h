// Pictures that a page paints itself in its expose handler (the fingerprint page's tiles, the
// enrollment window's progress pictures), over its background.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace keltra {

class Keltra;

// A picture of the resource folder, owned by the holder (released when it goes or takes another).
class Picture {
 public:
  Picture() = default;
  ~Picture() { Reset(); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // Loads "<resource folder>/<relative>"; scaled to width x height (bilinear) when both are given.
  // A missing file leaves the picture empty (nothing is painted).
  void Load(const Keltra& app, const std::string& relative, int width = 0, int height = 0);
  void Reset();
  GdkPixbuf* Get() const { return pixbuf_; }

 private:
  GdkPixbuf* pixbuf_ = nullptr;
};

// Paints within an expose event's area of a window.
class ExposePainter {
 public:
  ExposePainter(GtkWidget* widget, const GdkEventExpose* event);
  ~ExposePainter();
  ExposePainter(const ExposePainter&) = delete;
  ExposePainter& operator=(const ExposePainter&) = delete;

  void Paint(const Picture& picture, int x, int y);

 private:
  cairo_t* cr_ = nullptr;
};

// A name as the module keeps it (single bytes), as UTF-8 for an entry.
std::string NameForEntry(const std::string& name);

}  // namespace keltra
