#include "standins/kivIPC/src/ChannelState.h"

#include "standins/kivIPC/src/Frame.h"
#include "standins/kivIPC/src/PacketBlocks.h"
#include "standins/kivIPC/src/Waiting.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kivipc {
namespace {

constexpr uint32_t kNoTimeLimit = 0xFFFFFFFFu;  // INFINITE, as on Windows

// What a packet holds against the receive limit: its block.
size_t PacketBytes(const SharePacket* packet) {
  return sizeof(SharePacket) + static_cast<size_t>(packet->length) + 1;
}

}  // namespace

ChannelState::~ChannelState() {
  for (SharePacket* packet : packets_) ReleasePacketBlock(packet);
  for (SharePacket* packet : arrived_) ReleasePacketBlock(packet);
}

int32_t ChannelState::SendRequest(const char* destApp, const void* data, int32_t length,
                                  ImmediateWriter* writer, bool& wake) {
  wake = false;
  if (destApp == nullptr || length < 0 || (data == nullptr && length > 0)) return 0;
  const auto* payload = static_cast<const char*>(data);
  const auto payloadSize = static_cast<size_t>(length);
  std::string head;
  try {
    if (!AppendRequestHead(head, 0, destApp, std::strlen(destApp), payloadSize)) {
      return 0;  // larger than a frame may be
    }
  } catch (...) {
    return 0;
  }
  const size_t size = head.size() + payloadSize;
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_ || disconnected_ || writeFailed_) return 0;
  if (size > KIV_IPC_MAX_SEND_QUEUE - queuedBytes_ - directBytes_) return 0;
  const int32_t id = ids_.Next();
  PatchFrameId(head, 0, id);
  try {
    if (cork_ && !packets_.empty() && corkOwner_ == std::this_thread::get_id() &&
        corked_.size() + size <= kCorkBytes) {
      // The first corked frame starts the I/O thread's wait for the cork.
      if (corked_.empty()) {
        corkedAt_ = ChannelClock::now();
        wake = true;
      }
      corked_.append(head).append(payload, payloadSize);
      queuedBytes_ += size;
      return id;
    }
    if (!corked_.empty() || !MayWriteDirectly(writer)) {
      // The corked frames are older: they go first, in the same write.
      std::string bytes = Uncork();
      if (bytes.empty() && size >= kSpareFrameBytes) {
        bytes.swap(spareFrame_);
        bytes.clear();
      }
      bytes.reserve(bytes.size() + size);
      bytes.append(head).append(payload, payloadSize);
      return WriteOrQueue(lock, std::move(bytes), writer, wake) ? id : 0;
    }
  } catch (...) {
    return 0;  // the id stays used
  }
  // The frame goes from the caller's memory; only what the connection does
  // not take is copied, into the queue.
  const Piece pieces[] = {{head.data(), head.size()}, {payload, payloadSize}};
  std::string rest;
  const size_t written = WriteDirectly(lock, pieces, payloadSize > 0 ? 2 : 1, *writer, &rest);
  if (written < size && !disconnected_ && !writeFailed_) {
    if (rest.size() != size - written) {
      writeFailed_ = true;  // a frame begun on the wire cannot be taken back
      return 0;
    }
    return QueueUnwritten(std::move(rest), 0, wake) ? id : 0;
  }
  wake = !sendQueue_.empty();  // frames queued meanwhile
  return id;
}

std::string ChannelState::Uncork() {
  std::string bytes;
  bytes.swap(corked_);
  queuedBytes_ -= bytes.size();
  return bytes;
}

size_t ChannelState::WriteDirectly(std::unique_lock<std::mutex>& lock, const Piece* pieces,
                                   size_t count, ImmediateWriter& writer, std::string* rest) {
  // Nothing is queued, so the I/O thread is not writing: write here, outside
  // the lock, and spare the queue and the hand-over to that thread when the
  // connection takes it all. Meanwhile other sends queue behind this frame.
  size_t size = 0;
  for (size_t i = 0; i < count; ++i) size += pieces[i].size;
  std::string buffer;
  if (rest != nullptr && size >= kSpareFrameBytes) buffer.swap(spareFrame_);
  directWrite_ = true;
  directBytes_ = size;
  lock.unlock();
  const size_t written = writer.WriteNow(pieces, count);
  if (rest != nullptr && written < size) {
    try {
      // Room for all of it, so that the buffer, kept, fits the rest of a
      // later frame of the same size whatever the socket takes of it.
      buffer.clear();
      buffer.reserve(size);
      size_t skip = written;
      for (size_t i = 0; i < count; ++i) {
        const size_t from = std::min(skip, pieces[i].size);
        buffer.append(pieces[i].data + from, pieces[i].size - from);
        skip -= from;
      }
      rest->swap(buffer);
    } catch (...) {
      rest->clear();
    }
  }
  lock.lock();
  directWrite_ = false;
  directBytes_ = 0;
  KeepSpare(buffer);  // when the rest did not need it
  return written;
}

void ChannelState::KeepSpare(std::string& frame) {
  if (frame.capacity() < kSpareFrameBytes || frame.capacity() <= spareFrame_.capacity()) return;
  frame.clear();
  spareFrame_.swap(frame);
  spareAt_ = ChannelClock::now();
}

bool ChannelState::QueueUnwritten(std::string&& frame, size_t offset, bool& wake) {
  // After a lost connection or a failed write the queue is gone: the rest
  // of the frame goes with it, as a queued frame would.
  if (offset < frame.size() && !disconnected_ && !writeFailed_) {
    const size_t unwritten = frame.size() - offset;
    try {
      sendQueue_.push_front(std::move(frame));  // before frames queued meanwhile
    } catch (...) {
      // A frame begun on the wire cannot be taken back: the stream is out of step.
      writeFailed_ = true;
      return false;
    }
    sendOffset_ = offset;
    queuedBytes_ += unwritten;
  }
  wake = !sendQueue_.empty();
  return true;
}

bool ChannelState::WriteOrQueue(std::unique_lock<std::mutex>& lock, std::string&& bytes,
                                ImmediateWriter* writer, bool& wake) {
  std::string frame(std::move(bytes));
  const size_t size = frame.size();
  if (MayWriteDirectly(writer)) {
    const Piece piece{frame.data(), size};
    const size_t written = WriteDirectly(lock, &piece, 1, *writer, nullptr);
    return QueueUnwritten(std::move(frame), written, wake);
  }
  const bool wasEmpty = sendQueue_.empty() && !directWrite_;
  try {
    sendQueue_.push_back(std::move(frame));
  } catch (...) {
    return false;
  }
  queuedBytes_ += size;
  wake = wasEmpty;
  return true;
}

void ChannelState::NotifyWaiters() {
  events_.notify_all();
  NoteWaitersChange();
}

int32_t ChannelState::WaitForEvent(uint32_t timeoutMs, Receiver* receiver) {
  using Clock = ChannelClock;
  const bool unlimited = timeoutMs == kNoTimeLimit;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
  const auto ready = [this, receiver] {
    return closed_ || unreported_ > 0 || (disconnected_ && !disconnectReported_) ||
           (MayRead(receiver) && undeliveredBytes_ < receiveLimit_);
  };
  std::unique_lock<std::mutex> lock(mutex_);
  // Even a wait without time reads what has come already.
  bool tried = false;
  for (;;) {
    if (closed_) return KIV_EVENT_NONE;
    if (unreported_ > 0) {
      --unreported_;
      return KIV_EVENT_PACKET;
    }
    if (disconnected_ && !disconnectReported_) {
      disconnectReported_ = true;
      return KIV_EVENT_DISCONNECT;
    }
    if (tried && !unlimited && Clock::now() >= deadline) break;
    tried = true;
    if (MayRead(receiver)) {
      const bool heldBack = undeliveredBytes_ >= receiveLimit_;
      if (heldBack != readingHeldBack_) {
        readingHeldBack_ = heldBack;
        NotifyWaiters();  // for AwaitReadingHeldBack
      }
      if (!heldBack) {
        ReadFor(lock, deadline, unlimited, *receiver);
        continue;
      }
    }
    AwaitUntil(lock, events_, deadline, unlimited, ready, Deadline::Soft);
  }
  // An idle channel lets go of the large buffers kept for it.
  if (spareFrame_.capacity() > 0 &&
      ChannelClock::now() - spareAt_ >= PacketBlockCache::kIdleRelease) {
    std::string().swap(spareFrame_);
  }
  lock.unlock();
  PacketBlockCache::ReleaseIdle();
  return KIV_EVENT_NONE;
}

void ChannelState::ReadFor(std::unique_lock<std::mutex>& lock,
                           ChannelClock::time_point deadline, bool unlimited,
                           Receiver& receiver) {
  reading_ = true;
  ++ioPasses_;
  lock.unlock();
  std::string reason;
  bool ok = receiver.Receive(deadline, unlimited, arrived_, reason);
  lock.lock();
  reading_ = false;
  size_t queued = 0;
  try {
    for (SharePacket* packet : arrived_) {
      packets_.push_back(packet);
      undeliveredBytes_ += PacketBytes(packet);
      ++unreported_;
      ++queued;
    }
  } catch (...) {
    for (size_t i = queued; i < arrived_.size(); ++i) ReleasePacketBlock(arrived_[i]);
    reason = "out of memory";
    ok = false;
  }
  arrived_.clear();
  // The packets, or the turn to read, for the other waiters.
  NotifyWaiters();
  if (ok) return;
  lock.unlock();
  Lose(reason);
  receiver.ConnectionLost();
  lock.lock();
}

SharePacket* ChannelState::TakePacket(ImmediateWriter* writer, bool& wake) {
  wake = false;
  std::unique_lock<std::mutex> lock(mutex_);
  SharePacket* packet = nullptr;
  if (!packets_.empty()) {
    packet = packets_.front();
    packets_.pop_front();
    corkOwner_ = std::this_thread::get_id();
    const bool wasFull = undeliveredBytes_ >= receiveLimit_;
    undeliveredBytes_ -= PacketBytes(packet);
    // Reading goes on: a waiter held back starts it.
    if (wasFull && undeliveredBytes_ < receiveLimit_) NotifyWaiters();
  }
  // No packet waits any more, so the batch is over: its frames go now.
  if (packets_.empty() && !corked_.empty() && !closed_) {
    bool writerWake = false;
    if (!WriteOrQueue(lock, Uncork(), writer, writerWake)) writeFailed_ = true;
    wake = writerWake;
  }
  return packet;
}

bool ChannelState::Disconnected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return disconnected_;
}

bool ChannelState::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    closed_ = true;
  }
  NotifyWaiters();
  return true;
}

bool ChannelState::Ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_ || disconnected_;
}

void ChannelState::AwaitNoReader() {
  std::unique_lock<std::mutex> lock(mutex_);
  events_.wait(lock, [this] { return !reading_; });
}

uint32_t ChannelState::IdleWaitMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++ioPasses_;
  if (corked_.empty()) return kNoTimeLimit;
  const auto left = corkedAt_ + std::chrono::milliseconds(kCorkWaitMs) - ChannelClock::now();
  return left.count() <= 0
             ? 0
             : static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

size_t ChannelState::UndeliveredBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return undeliveredBytes_;
}

size_t ChannelState::SpareFrameBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return spareFrame_.capacity() >= kSpareFrameBytes ? spareFrame_.capacity() : 0;
}

uint64_t ChannelState::IoPasses() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ioPasses_;
}

bool ChannelState::ReadingHeldBack() {
  std::lock_guard<std::mutex> lock(mutex_);
  return readingHeldBack_;
}

bool ChannelState::AwaitReadingHeldBack(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return events_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return readingHeldBack_; });
}

bool ChannelState::NextToWrite(const char*& data, size_t& size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!corked_.empty() &&
      ChannelClock::now() - corkedAt_ >= std::chrono::milliseconds(kCorkWaitMs)) {
    // Younger than everything queued: they go behind it, and count already.
    std::string bytes;
    bytes.swap(corked_);
    try {
      sendQueue_.push_back(std::move(bytes));
    } catch (...) {
      corked_.swap(bytes);  // left corked; tried again on the next pass
    }
  }
  // While a sender writes, the frames queued behind it wait: its sender queues
  // what the connection did not take, and wakes this thread.
  if (sendQueue_.empty() || directWrite_) return false;
  const std::string& front = sendQueue_.front();
  data = front.data() + sendOffset_;
  size = front.size() - sendOffset_;
  return true;
}

void ChannelState::Written(size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sendQueue_.empty()) return;
  sendOffset_ += n;
  queuedBytes_ -= n;
  if (sendOffset_ >= sendQueue_.front().size()) {
    KeepSpare(sendQueue_.front());
    sendQueue_.pop_front();
    sendOffset_ = 0;
  }
}

void ChannelState::StopWriting() {
  std::lock_guard<std::mutex> lock(mutex_);
  writeFailed_ = true;
  sendQueue_.clear();
  corked_.clear();
  sendOffset_ = 0;
  queuedBytes_ = 0;
}

void ChannelState::Lose(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || losing_) return;
    losing_ = true;
  }
  // Reported before the disconnect becomes visible, so that the report is out
  // by the time a waiter hears of the disconnect.
  if (!reason.empty()) {
    std::string text = "kivIPC: " + reason + "; connection closed";
    OutputDebugStringA(text.c_str());
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnected_ = true;
    sendQueue_.clear();
    corked_.clear();
    sendOffset_ = 0;
    queuedBytes_ = 0;
  }
  NotifyWaiters();
}

}  // namespace kivipc
