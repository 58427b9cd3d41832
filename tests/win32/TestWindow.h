// A message-only window of a class of its own, recording what its procedure
// receives. Created and destroyed on the thread that constructs it.
#ifndef TAMO_TESTS_WIN32_TESTWINDOW_H
#define TAMO_TESTS_WIN32_TESTWINDOW_H

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

struct ReceivedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD threadId;
};

class TestWindow {
 public:
  TestWindow();
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  std::vector<ReceivedMessage> Received() const;

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  std::wstring className_;
  HWND hwnd_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<ReceivedMessage> received_;
};

// Dispatches everything the calling thread has ready; returns the count.
int DrainMessages();

#endif
