#include "module/HeldResponse.h"

#include <new>

// What a response holds, shared by the holder and its readers' Views; the
// last of them to let go frees it.
struct HeldResponse::Contents {
  int32_t references = 1;
  SharePacket* packet = nullptr;
  ByteBuffer copy;

  void Clear() noexcept {
    if (packet != nullptr) DestroySharePacket(packet);
    packet = nullptr;
  }
  const char* Data() const { return packet != nullptr ? packet->data : copy.Data(); }
  size_t Length() const { return packet != nullptr ? static_cast<size_t>(packet->length) : copy.Length(); }
  static void Drop(Contents* contents) noexcept {
    if (contents == nullptr || --contents->references > 0) return;
    contents->Clear();
    delete contents;
  }
};

HeldResponse::View::View(Contents* held) noexcept : contents(held) {
  if (contents != nullptr) ++contents->references;
}

HeldResponse::View::~View() { Contents::Drop(contents); }

const char* HeldResponse::View::Data() const { return contents != nullptr ? contents->Data() : nullptr; }

size_t HeldResponse::View::Length() const { return contents != nullptr ? contents->Length() : 0; }

HeldResponse::~HeldResponse() { Contents::Drop(contents); }

bool HeldResponse::Fits(const char* data, int length) {
  return data != nullptr && length > 0 && static_cast<uint32_t>(length) <= ByteBuffer::MaxBytes();
}

HeldResponse::Contents* HeldResponse::Refill() noexcept {
  if (contents != nullptr && contents->references == 1) {
    contents->Clear();
    return contents;
  }
  Contents::Drop(contents);  // the readers keep what they read
  contents = new (std::nothrow) Contents;
  return contents;
}

void HeldResponse::Adopt(SharePacket* adopted) noexcept {
  Contents* fresh = Refill();
  if (fresh == nullptr) {
    DestroySharePacket(adopted);
    return;
  }
  fresh->copy.Release();
  fresh->packet = adopted;
}

void HeldResponse::Copy(const char* data, int length) noexcept {
  Contents* fresh = Refill();
  if (fresh == nullptr) return;
  // Over the last copy, whose block is reused; empty when it does not fit or
  // the block cannot grow.
  fresh->copy.Assign(data, Fits(data, length) ? static_cast<uint32_t>(length) : 0);
}

HeldResponse::View HeldResponse::Read() const noexcept { return View(contents); }

size_t HeldResponse::Length() const { return contents != nullptr ? contents->Length() : 0; }
