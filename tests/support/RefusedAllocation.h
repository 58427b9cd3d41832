// While a RefusedAllocation lives, every operator new on its thread throws
// std::bad_alloc (the test binary replaces the global allocation functions).
#ifndef TAMO_TESTS_SUPPORT_REFUSEDALLOCATION_H
#define TAMO_TESTS_SUPPORT_REFUSEDALLOCATION_H

class RefusedAllocation {
 public:
  RefusedAllocation();
  ~RefusedAllocation();
  RefusedAllocation(const RefusedAllocation&) = delete;
  RefusedAllocation& operator=(const RefusedAllocation&) = delete;
};

#endif
