// Sets (or, with a null value, clears) an environment variable for one scope.
// On Windows _putenv_s changes the C runtime's copy and the process environment
// that GetEnvironmentVariable reads.
#ifndef TAMO_TESTS_KIVIPC_SCOPEDENV_H
#define TAMO_TESTS_KIVIPC_SCOPEDENV_H

#include <cstdlib>
#include <string>

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(had_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const char* value) {
#if defined(_WIN32)
    // An empty value removes the variable there: Windows has no empty variables.
    ::_putenv_s(name_, value != nullptr ? value : "");
#else
    if (value != nullptr) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
#endif
  }

  const char* name_;
  bool had_ = false;
  std::string old_;
};

#endif
