// Allocation failures on demand, shared by every platform's heaps. The state
// is per thread and costs one thread-local test per allocation; allocations
// happen only when handles open, never per row.
#include "platform/platform.h"

namespace {
thread_local long t_failAt = 0;  // allocation number that fails; 0 = none
thread_local long t_count = 0;   // allocations made since arming
}  // namespace

void PlatformFailAllocationAt(long n) {
  t_failAt = n > 0 ? n : 0;
  t_count = 0;
}

long PlatformAllocationCount() {
  return t_count;
}

bool PlatformAllocationFails() {
  ++t_count;
  if (t_failAt == 0 || t_count != t_failAt) return false;
  t_failAt = 0;
  return true;
}
