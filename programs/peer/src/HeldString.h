// A string of the handler's Lua state, kept from the collector by a reference
// in the registry while its bytes are in use outside Lua: the peer writes a
// handler's answer from the string itself. Lua does not move its objects, so
// the bytes stay where they are until the reference goes.
#ifndef TAMO_PEER_HELDSTRING_H
#define TAMO_PEER_HELDSTRING_H

#include <cstddef>

struct lua_State;

class HeldString {
 public:
  HeldString() = default;
  // Takes over `ref`, a reference in L's registry to the string of `size`
  // bytes at `data`.
  HeldString(lua_State* L, int ref, const char* data, size_t size)
      : L_(L), ref_(ref), data_(data), size_(size) {}
  ~HeldString() { Release(); }
  HeldString(HeldString&& other) noexcept { *this = static_cast<HeldString&&>(other); }
  HeldString& operator=(HeldString&& other) noexcept;
  HeldString(const HeldString&) = delete;
  HeldString& operator=(const HeldString&) = delete;

  bool Held() const { return L_ != nullptr; }
  const char* Data() const { return data_; }
  size_t Size() const { return size_; }
  // Lets the string go; it holds nothing after.
  void Release();

 private:
  lua_State* L_ = nullptr;
  int ref_ = 0;
  const char* data_ = "";
  size_t size_ = 0;
};

#endif
