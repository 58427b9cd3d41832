// A handler's answer, held outside Lua until it is written: one of up to
// kCopyLimit bytes as a copy, a larger one as the Lua string itself, kept from
// the collector by a reference in the registry, so that its bytes are written
// from where Lua put them. Lua does not move its objects: the bytes stay where
// they are until the reference goes.
#ifndef TAMO_PEER_HELDSTRING_H
#define TAMO_PEER_HELDSTRING_H

#include <cstddef>
#include <string>

struct lua_State;

class HeldString {
 public:
  static constexpr size_t kCopyLimit = 16 * 1024;

  HeldString() = default;
  // Holds a copy.
  explicit HeldString(std::string copy) : copy_(std::move(copy)), held_(true) {}
  // Takes over `ref`, a reference in L's registry to the string of `size`
  // bytes at `data`.
  HeldString(lua_State* L, int ref, const char* data, size_t size)
      : L_(L), ref_(ref), data_(data), size_(size), held_(true) {}
  ~HeldString() { Release(); }
  // Moves are cheap, as the schedule's heap moves its entries often.
  HeldString(HeldString&& other) noexcept { *this = static_cast<HeldString&&>(other); }
  HeldString& operator=(HeldString&& other) noexcept {
    if (this != &other) {
      Release();
      L_ = other.L_;
      ref_ = other.ref_;
      data_ = other.data_;
      size_ = other.size_;
      copy_ = static_cast<std::string&&>(other.copy_);
      held_ = other.held_;
      other.L_ = nullptr;
      other.held_ = false;
    }
    return *this;
  }
  HeldString(const HeldString&) = delete;
  HeldString& operator=(const HeldString&) = delete;

  // Whether it holds an answer at all, and whether as a Lua string.
  bool Held() const { return held_; }
  bool Referenced() const { return L_ != nullptr; }
  const char* Data() const { return L_ != nullptr ? data_ : copy_.data(); }
  size_t Size() const { return L_ != nullptr ? size_ : copy_.size(); }
  // Lets the answer go; it holds nothing after.
  void Release() {
    if (held_) ReleaseHeld();
  }

 private:
  void ReleaseHeld();

  lua_State* L_ = nullptr;
  int ref_ = 0;
  const char* data_ = nullptr;
  size_t size_ = 0;
  std::string copy_;
  bool held_ = false;
};

#endif
