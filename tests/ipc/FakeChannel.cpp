/*
 * A scripted channel: the extern "C" functions act on one process-wide State, which tests set up
 * and inspect through the FakeChannel functions. Events and packets sit in separate queues, so a
 * test can deliver one without the other. One mutex guards everything, and one condition variable
 * wakes both channel waits and the tests that await a counter. Tests call Reset to start from a
 * known state.
 */
#include "tests/ipc/FakeChannel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

namespace {

// packet must stay the first member, because DestroySharePacket casts its address back to the
// whole. packet.data points into bytes, so bytes must not change while a caller holds the packet.
struct OwnedPacket {
  SharePacket packet;
  std::string bytes;
};

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  KivChannel createResult = 100;
  KivChannel nextChannel = 100;
  int32_t nextId = 1;
  std::deque<int32_t> scriptedIds;
  std::deque<int32_t> events;
  // Packets here belong to the fake; ChannelGetRecvPacket moves them to handedOut, where they stay
  // until DestroySharePacket deletes them.
  std::deque<OwnedPacket*> ready;
  std::set<OwnedPacket*> handedOut;
  bool disconnected = false;
  bool hold = false;
  // Reset leaves this alone: each held wait takes itself off the count when it wakes.
  int heldWaiters = 0;
  bool closed = false;
  FakeChannel::Stats stats;
};

// Never deleted, so a thread still inside a channel call while the process ends finds the mutex
// alive.
State& S() {
  static State* state = new State();
  return *state;
}

}  // namespace

namespace FakeChannel {

// Each reset gives a new channel number, 101 after the first, so a handle from an earlier test
// stands out. Packets still handed out are kept, since their holder has yet to return them.
// Clearing hold and notifying frees any held wait.
void Reset() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.createResult = ++s.nextChannel;
  s.nextId = 1;
  s.scriptedIds.clear();
  s.events.clear();
  for (OwnedPacket* p : s.ready) delete p;
  s.ready.clear();
  s.disconnected = false;
  s.hold = false;
  s.closed = false;
  s.stats = Stats();
  s.changed.notify_all();
}

// Zero makes ChannelCreate count a failed create.
void SetCreateResult(KivChannel channel) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().createResult = channel;
}

// Replaces the ids not yet used. They go out first and do not advance nextId: after a reset, {5,
// 5} makes three sends return 5, 5 and 1.
void SetNextSendIds(const std::vector<int32_t>& ids) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().scriptedIds.assign(ids.begin(), ids.end());
}

void PushEvent(int32_t event) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().events.push_back(event);
  S().changed.notify_all();
}

namespace {

// The packet and its event are added under one lock, so a waiter that takes the event finds the
// packet already queued.
void AddPacket(int32_t requestId, const std::string& data, bool withEvent) {
  auto* p = new OwnedPacket();
  std::memset(&p->packet, 0, sizeof p->packet);
  p->bytes = data;
  p->packet.requestId = requestId;
  p->packet.length = static_cast<int32_t>(p->bytes.size());
  p->packet.data = p->bytes.data();
  std::lock_guard<std::mutex> lock(S().mutex);
  S().ready.push_back(p);
  if (withEvent) S().events.push_back(KIV_EVENT_PACKET);
  S().changed.notify_all();
}

}  // namespace

void QueuePacket(int32_t requestId, const std::string& data) { AddPacket(requestId, data, true); }

void QueuePacketWithoutEvent(int32_t requestId, const std::string& data) {
  AddPacket(requestId, data, false);
}

// Needs no notify: no wait looks at this flag, only ChannelGetDisconnect reports it.
void SetDisconnected(bool disconnected) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().disconnected = disconnected;
}

// The notify matters both ways: it moves a wait already under way into the hold, and it releases
// the held ones.
void HoldWaits(bool hold) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().hold = hold;
  S().changed.notify_all();
}

namespace {

// Waits until `reached` holds; after kAwaitLimit the test fails instead of
// hanging.
template <typename Predicate>
void Await(const char* what, Predicate reached) {
  constexpr auto kAwaitLimit = std::chrono::seconds(20);
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mutex);
  // The predicate runs under the mutex, so whatever changes a counter awaited here must also
  // notify changed.
  if (!s.changed.wait_for(lock, kAwaitLimit, [&] { return reached(s); })) {
    ADD_FAILURE() << "the fake channel never got to " << what;
  }
}

}  // namespace

void AwaitHeldWait() {
  Await("a held wait", [](State& s) { return s.heldWaiters > 0; });
}

void AwaitCloses(int count) {
  Await("its closes", [count](State& s) { return s.stats.closes >= count; });
}

void AwaitEventsTaken(int count) {
  Await("its events taken", [count](State& s) { return s.stats.eventsTaken >= count; });
}

Stats GetStats() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().stats;
}

}  // namespace FakeChannel

extern "C" {

KivChannel ChannelCreate(int32_t) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.stats.creates;
  s.stats.log.push_back("create");
  s.closed = false;
  if (s.createResult == 0) ++s.stats.failedCreates;
  return s.createResult;
}

// Copies the payload, so the record outlives the caller's buffer; length must not be negative.
int32_t ChannelSendRequest(KivChannel channel, const char* destApp, const void* data,
                           int32_t length) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.stats.sends;
  int32_t id = 0;
  if (!s.scriptedIds.empty()) {
    id = s.scriptedIds.front();
    s.scriptedIds.pop_front();
  } else {
    id = s.nextId++;
  }
  s.stats.sent.push_back({channel, destApp != nullptr ? destApp : "(null)",
                          std::string(static_cast<const char*>(data), static_cast<size_t>(length)),
                          id});
  return id;
}

int32_t ChannelWaitForEvent(KivChannel, uint32_t timeoutMs) {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mutex);
  // Fixed once, so wake-ups meant for others do not extend the timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int32_t result = KIV_EVENT_NONE;
  for (;;) {
    // Checked before events, timeout and close, so none of them ends a held wait. Once released it
    // returns KIV_EVENT_NONE, and queued events stay for the next wait.
    if (s.hold) {
      ++s.heldWaiters;
      s.changed.notify_all();
      s.changed.wait(lock, [&] { return !s.hold; });
      --s.heldWaiters;
      s.stats.log.push_back("held-wait-returned");
      break;
    }
    if (!s.events.empty()) {
      result = s.events.front();
      s.events.pop_front();
      ++s.stats.eventsTaken;
      break;
    }
    // Comes after the event check, so events still queued at the close are handed out first.
    if (s.closed) break;
    // An event or a hold may arrive just as the time runs out; then the loop goes round once more
    // instead of losing it.
    if (s.changed.wait_until(lock, deadline) == std::cv_status::timeout && s.events.empty() &&
        !s.hold) {
      break;
    }
  }
  // Counts waits that have finished, not those begun.
  ++s.stats.waits;
  s.changed.notify_all();
  return result;
}

SharePacket* ChannelGetRecvPacket(KivChannel) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.stats.recvCalls;
  s.stats.recvThreads.push_back(GetCurrentThreadId());
  if (s.ready.empty()) return nullptr;
  OwnedPacket* p = s.ready.front();
  s.ready.pop_front();
  s.handedOut.insert(p);
  ++s.stats.livePackets;
  return &p->packet;
}

void DestroySharePacket(SharePacket* packet) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.stats.returnThreads.push_back(GetCurrentThreadId());
  // packet is the first member of its OwnedPacket.
  auto* owned = reinterpret_cast<OwnedPacket*>(packet);
  // Until it is found in handedOut, the pointer serves only as a key; a foreign packet or a second
  // return is counted and not touched.
  if (s.handedOut.erase(owned) == 0) {
    ++s.stats.unknownPacketsReturned;
    return;
  }
  ++s.stats.packetsReturned;
  --s.stats.livePackets;
  // Overwritten before it goes, so that a reader left in it sees the change
  // even where freed memory keeps its bytes.
  owned->bytes.assign(owned->bytes.size(), '#');
  delete owned;
  s.changed.notify_all();
}

bool ChannelGetDisconnect(KivChannel, void* record) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.stats.disconnectCalls;
  // Writes the full record size, so the caller's buffer must hold KIV_DISCONNECT_RECORD_SIZE
  // bytes.
  if (record != nullptr) std::memset(record, 0xAB, KIV_DISCONNECT_RECORD_SIZE);
  s.changed.notify_all();
  return s.disconnected;
}

int32_t ChannelClose(KivChannel) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.stats.closes;
  s.stats.log.push_back("close");
  s.closed = true;
  s.changed.notify_all();
  return 0;
}

// Only counted and logged: the state stays, so packets can still be returned afterwards.
int32_t ChannelDestroy(KivChannel) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.stats.destroys;
  s.stats.log.push_back("destroy");
  return 0;
}

}  // extern "C"
