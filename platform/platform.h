// The library's only contact with the operating system: a heap for records
// and buffers, a second heap for codec records, and the default stream
// procedures on the platform's file calls. Each platform has one source file.
#ifndef RASGIF_PLATFORM_H
#define RASGIF_PLATFORM_H

#include <stddef.h>

#include "interface/iff.h"

// Process heap: handle records and every buffer. Yields nullptr on failure;
// freeing nullptr does nothing. Memory is not cleared.
void *PlatformHeapAlloc(size_t bytes);
void PlatformHeapFree(void *block);

// Local heap: the codec record. Same contract as the process heap.
void *PlatformLocalAlloc(size_t bytes);
void PlatformLocalFree(void *block);

// The default stream procedures, working on named files. Open flags:
// IFFO_READWRITE (else read only), IFFO_CREATE (create or replace),
// IFFO_TRUNCATE (empty); other bits are ignored. Streams are buffered for reading, so the reader's
// many small reads and short forward seeks rarely reach the system.
void PlatformDefaultProcs(IffStreamProcs *procs);

// Allocation failures on demand, for tests: after PlatformFailAllocationAt(n)
// the n-th allocation from either heap on the calling thread fails (1 = the
// next one), and every later one succeeds again; 0 disarms. The count is kept
// per thread, so threads working with their own handles do not disturb it.
void PlatformFailAllocationAt(long n);
// Allocations made from either heap on the calling thread since the count
// was last armed or disarmed.
long PlatformAllocationCount();
// Called by each platform's heaps before they allocate: true when this
// allocation is the one to fail.
bool PlatformAllocationFails();

#endif
