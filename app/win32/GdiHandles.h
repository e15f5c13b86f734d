/*
 * Gives a GDI handle a single, move-only owner, so that it gets one DeleteObject; null means
 * empty.
 */
#pragma once

#include <windows.h>

// Owns one GDI object (a font, a brush) and deletes it on every way out.
template <class Object>
class UniqueGdiObject {
 public:
  UniqueGdiObject() = default;
  explicit UniqueGdiObject(Object object) : object_(object) {}
  ~UniqueGdiObject() { Reset(); }
  UniqueGdiObject(const UniqueGdiObject&) = delete;
  UniqueGdiObject& operator=(const UniqueGdiObject&) = delete;
  // The source is emptied, or both destructors would delete the same handle.
  UniqueGdiObject(UniqueGdiObject&& other) noexcept : object_(other.object_) {
    other.object_ = nullptr;
  }
  UniqueGdiObject& operator=(UniqueGdiObject&& other) noexcept {
    // Without this check a self-move would delete the handle and leave the object empty.
    if (this != &other) {
      Reset();
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }

  Object Get() const { return object_; }
  void Reset() {
    if (object_ != nullptr) DeleteObject(object_);
    object_ = nullptr;
  }

 private:
  Object object_ = nullptr;
};

using UniqueFont = UniqueGdiObject<HFONT>;
using UniqueBrush = UniqueGdiObject<HBRUSH>;
