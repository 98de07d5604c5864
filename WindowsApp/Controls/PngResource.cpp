#include "PngResource.h"

#include <cstring>

namespace {

struct StreamRelease {
  void operator()(IStream* stream) const { stream->Release(); }
};

}  // namespace

int LoadPngResource(int number, std::unique_ptr<Gdiplus::Bitmap>& out) {
  out.reset();
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(number), L"PNG");
  if (info == nullptr) return 0;
  const DWORD size = SizeofResource(module, info);
  HGLOBAL loaded = LoadResource(module, info);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr || size == 0) return 0;

  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == nullptr) return 0;
  void* target = GlobalLock(block);
  if (target == nullptr) {
    GlobalFree(block);
    return 0;
  }
  std::memcpy(target, bytes, size);
  GlobalUnlock(block);

  IStream* raw = nullptr;
  // The stream owns the block from here on and frees it with its last reference.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &raw)) || raw == nullptr) {
    GlobalFree(block);
    return 0;
  }
  std::unique_ptr<IStream, StreamRelease> stream(raw);
  // GDI+ keeps its own reference to the stream for as long as the picture lives.
  std::unique_ptr<Gdiplus::Bitmap> picture(Gdiplus::Bitmap::FromStream(stream.get()));
  if (!picture || picture->GetLastStatus() != Gdiplus::Ok) return 0;
  out = std::move(picture);
  return 1;
}

GdiplusSession::GdiplusSession() {
  Gdiplus::GdiplusStartupInput input;
  started_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
}

GdiplusSession::~GdiplusSession() {
  if (started_) Gdiplus::GdiplusShutdown(token_);
}
