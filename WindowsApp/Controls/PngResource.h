// PNG pictures from the program's resources, and the GDI+ session that drawing needs.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <memory>

// Loads the resource of type "PNG" with this number from the program's module into a new picture.
// 1 with the picture in out; 0 (out emptied) when the resource is missing or its data is no picture.
int LoadPngResource(int number, std::unique_ptr<Gdiplus::Bitmap>& out);

// Starts GDI+ for the lifetime of the object. Pictures must be freed before it ends.
class GdiplusSession {
 public:
  GdiplusSession();
  ~GdiplusSession();
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;
  bool Started() const { return started_; }

 private:
  ULONG_PTR token_ = 0;
  bool started_ = false;
};
