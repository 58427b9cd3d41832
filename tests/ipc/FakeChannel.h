// A channel library under test control: implements the eight kivIPC.h
// operations in-process and records every call. The transport tests link it
// in place of the real channel library.
#ifndef TAMO_TESTS_IPC_FAKECHANNEL_H
#define TAMO_TESTS_IPC_FAKECHANNEL_H

#include <windows.h>

#include "kivIPC.h"

#include <cstdint>
#include <string>
#include <vector>

namespace FakeChannel {

struct SentRequest {
  KivChannel channel;
  std::string destApp;
  std::string data;
  int32_t id;  // what the send returned
};

struct Stats {
  int creates = 0;
  int failedCreates = 0;     // creates that returned 0
  int sends = 0;
  int waits = 0;             // waits that returned
  int eventsTaken = 0;       // waits that returned 0 or 1
  int recvCalls = 0;
  int packetsReturned = 0;   // DestroySharePacket of a packet handed out
  int unknownPacketsReturned = 0;
  int livePackets = 0;
  int disconnectCalls = 0;
  int closes = 0;
  int destroys = 0;
  std::vector<DWORD> recvThreads;
  std::vector<DWORD> returnThreads;
  std::vector<std::string> log;  // "create", "close", "held-wait-returned", "destroy"
  std::vector<SentRequest> sent;
};

// Back to a fresh channel: ChannelCreate succeeds, ids count up from 1, no
// events, not disconnected, waits not held. Packets still handed out stay valid.
void Reset();
// What ChannelCreate returns next (0: failure).
void SetCreateResult(KivChannel channel);
// Ids the next sends return, in order; afterwards ids count on.
void SetNextSendIds(const std::vector<int32_t>& ids);
// Makes a wait return `event` (in order).
void PushEvent(int32_t event);
// A packet for `requestId` becomes fetchable and a wait returns 0 for it.
void QueuePacket(int32_t requestId, const std::string& data);
// A packet becomes fetchable, but no wait reports it: the test posts the
// window's packet message itself.
void QueuePacketWithoutEvent(int32_t requestId, const std::string& data);
// What ChannelGetDisconnect answers.
void SetDisconnected(bool disconnected);
// While held, a wait that starts or is in progress blocks, ignoring close and
// its time limit, until released.
void HoldWaits(bool hold);
// Blocks until a wait is blocked by HoldWaits. Each Await fails the test,
// and returns, when what it waits for has not come within 20 s.
void AwaitHeldWait();
// Blocks until at least `count` closes / events taken happened.
void AwaitCloses(int count);
void AwaitEventsTaken(int count);

Stats GetStats();

}  // namespace FakeChannel

#endif
