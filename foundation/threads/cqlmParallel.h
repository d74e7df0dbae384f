#pragma once

#include <functional>

// Work split into tasks numbered 0 .. tasks - 1 that may run at once on several threads.
namespace cqlmParallel {

// The processors this process may run on, worked out once; at least 1.
int ProcessorCount();

// Runs task(k) once for each k in [0, tasks) on up to threads threads, the calling thread one of
// them, and returns when all have run. The other threads are helpers started at the first Run
// and kept for the next (as many as the processors but one, at most 7; fewer when some cannot
// be started, none at worst, when the calling thread runs every task). The threads take the
// tasks in order, each the next one not yet taken; a Run whose helpers are busy with another's
// tasks runs its own on the calling thread meanwhile. Safe to call from several threads at once.
// A task that throws ends only itself: once every task has run, Run throws the first exception
// thrown on the calling thread.
void Run(int tasks, int threads, const std::function<void(int)>& task);

// Sets the C library's heaps to grow and shrink in large steps (done once, by the first Run,
// before its helpers start; a program may call it earlier). Threads that fill memory side by side
// are slowed most by changes to the process's memory map: each change waits for every page fault
// in flight, and holds up every fault that follows it meanwhile. By default a thread's heap grows
// by as little as each allocation needs and gives back what is freed at its top, so a decoder
// whose tables grow by doubling changes the map hundreds of times in one decode. Does nothing
// where the C library has no such settings.
void SteadyHeaps();

} // namespace cqlmParallel
