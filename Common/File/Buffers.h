// Owned fixed-size arrays of bytes, characters and wide characters, copied deeply.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>

#include "CommonApi.h"

// Holds a heap array of T together with its element count. A count of zero means nothing is
// allocated and Data() is null. Each copy allocates its own array, so two objects never share
// storage.
template <typename T>
class COwnedArray {
 public:
  // count elements, each set to value when fill is non-zero (zero otherwise).
  explicit COwnedArray(unsigned int aCount = 0, int aFill = 0, T aValue = T())
      : m_Count(aCount), m_Data(aCount != 0 ? std::make_unique<T[]>(aCount) : nullptr) {
    // With a zero fill, make_unique<T[]> has already value-initialised the elements, so
    // COwnedArray<char>(4) holds four zero chars.
    if (aFill != 0) std::fill_n(m_Data.get(), m_Count, aValue);
  }
  COwnedArray(const COwnedArray& aOther)
      : m_Count(aOther.m_Count), m_Data(aOther.m_Count != 0 ? std::make_unique<T[]>(aOther.m_Count) : nullptr) {
    std::copy_n(aOther.m_Data.get(), m_Count, m_Data.get());
  }
  COwnedArray& operator=(const COwnedArray& aOther) {
    if (this != &aOther) {
      // The old array is released and the count is zeroed before the new allocation. If
      // make_unique throws, the object is left empty rather than with a count larger than its
      // data.
      m_Data.reset();
      m_Count = 0;
      if (aOther.m_Count != 0) {
        m_Data = std::make_unique<T[]>(aOther.m_Count);
        std::copy_n(aOther.m_Data.get(), aOther.m_Count, m_Data.get());
      }
      m_Count = aOther.m_Count;
    }
    return *this;
  }
  virtual ~COwnedArray() = default;

  // Same count and the same bytes.
  int operator==(const COwnedArray& aOther) const {
    // Counts are compared first, so memcmp only runs over equal lengths. Two empty arrays compare
    // equal without null pointers ever reaching memcmp.
    return m_Count == aOther.m_Count &&
           (m_Count == 0 || std::memcmp(m_Data.get(), aOther.m_Data.get(), m_Count * sizeof(T)) == 0);
  }
  int operator!=(const COwnedArray& aOther) const { return !(*this == aOther); }

  unsigned int Count() const { return m_Count; }
  T* Data() { return m_Data.get(); }
  const T* Data() const { return m_Data.get(); }
  // Not bounds-checked: aIndex must be below Count().
  T& operator[](unsigned int aIndex) { return m_Data[aIndex]; }
  const T& operator[](unsigned int aIndex) const { return m_Data[aIndex]; }

 private:
  unsigned int m_Count;
  std::unique_ptr<T[]> m_Data;
};

class CBytes : public COwnedArray<unsigned char> {
 public:
  using COwnedArray::COwnedArray;
};

class CChars : public COwnedArray<char> {
 public:
  using COwnedArray::COwnedArray;
};

class CWChars : public COwnedArray<wchar_t> {
 public:
  using COwnedArray::COwnedArray;
};
