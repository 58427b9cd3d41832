#include "module/HeldResponse.h"

#include <cstdint>

HeldResponse::~HeldResponse() { GiveBackPacket(); }

bool HeldResponse::Fits(const char* data, int length) {
  return data != nullptr && length > 0 && static_cast<uint32_t>(length) <= ByteBuffer::MaxBytes();
}

void HeldResponse::Adopt(SharePacket* adopted) {
  GiveBackPacket();
  copy.Release();
  packet = adopted;
}

void HeldResponse::Copy(const char* data, int length) {
  GiveBackPacket();
  // Over the last copy, whose block is reused; empty when it does not fit or
  // the block cannot grow.
  copy.Assign(data, Fits(data, length) ? static_cast<uint32_t>(length) : 0);
}

const char* HeldResponse::Data() const { return packet != nullptr ? packet->data : copy.Data(); }

size_t HeldResponse::Length() const {
  return packet != nullptr ? static_cast<size_t>(packet->length) : copy.Length();
}

void HeldResponse::GiveBackPacket() {
  if (packet == nullptr) return;
  DestroySharePacket(packet);
  packet = nullptr;
}
