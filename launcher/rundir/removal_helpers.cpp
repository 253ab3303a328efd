// The removal's helper threads and their queue, all in static storage: the
// removal needs no heap. One walk at a time uses them; a second one, on the
// console handler's thread for instance, deletes on its own.
#include "launcher/rundir/removal_helpers.h"
#include "launcher/rt/thread_start.h"

namespace {

constexpr int max_helpers = 3;
constexpr unsigned queue_capacity = 16;

struct Entry {
  wchar_t path[removal_path_capacity];
  FILE_ID_BOTH_DIR_INFO listed;  // the fixed part: attributes and id
};

// Zero-initialised: a zero SRWLOCK and CONDITION_VARIABLE are initialised.
struct Helpers {
  volatile LONG claimed;
  SRWLOCK lock;
  CONDITION_VARIABLE work;
  CONDITION_VARIABLE progress;
  int thread_count;
  Entry queue[queue_capacity];
  unsigned head, tail;
  int pending;  // queued or being deleted
};

Helpers helpers;

// Under the lock: takes the next entry out of the queue and deletes it with
// the lock released.
void delete_next() {
  Entry entry = helpers.queue[helpers.head++ % queue_capacity];
  ReleaseSRWLockExclusive(&helpers.lock);
  remove_listed_entry(entry.path, &entry.listed);
  AcquireSRWLockExclusive(&helpers.lock);
  --helpers.pending;
  WakeAllConditionVariable(&helpers.progress);
}

DWORD WINAPI helper_main(void*) {
  AcquireSRWLockExclusive(&helpers.lock);
  for (;;) {
    while (helpers.head == helpers.tail)
      SleepConditionVariableSRW(&helpers.work, &helpers.lock, INFINITE, 0);
    delete_next();
  }
}

int helpers_for_this_machine() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const int others = static_cast<int>(info.dwNumberOfProcessors) - 1;
  return others < 1 ? 1 : others > max_helpers ? max_helpers : others;
}

}  // namespace

bool claim_removal_helpers() {
  if (InterlockedCompareExchange(&helpers.claimed, 1, 0) != 0) return false;
  if (helpers.thread_count == 0) {
    const int wanted = helpers_for_this_machine();
    for (int i = 0; i < wanted; ++i) {
      HANDLE thread = rt::start_thread(helper_main, nullptr, rt::own_code_stack);
      if (!thread) break;
      CloseHandle(thread);
      ++helpers.thread_count;
    }
  }
  if (helpers.thread_count > 0) return true;
  InterlockedExchange(&helpers.claimed, 0);
  return false;
}

void hand_out_entry(const wchar_t* path, const FILE_ID_BOTH_DIR_INFO* listed) {
  AcquireSRWLockExclusive(&helpers.lock);
  // A full queue is worked off here as well.
  while (helpers.tail - helpers.head >= queue_capacity) {
    if (helpers.head != helpers.tail) {
      delete_next();
    } else {
      SleepConditionVariableSRW(&helpers.progress, &helpers.lock, INFINITE, 0);
    }
  }
  Entry* entry = &helpers.queue[helpers.tail % queue_capacity];
  int i = 0;
  for (; path[i] && i < removal_path_capacity - 1; ++i) entry->path[i] = path[i];
  entry->path[i] = 0;
  entry->listed = *listed;
  ++helpers.tail;
  ++helpers.pending;
  WakeConditionVariable(&helpers.work);
  ReleaseSRWLockExclusive(&helpers.lock);
}

void wait_for_handed_out_entries() {
  AcquireSRWLockExclusive(&helpers.lock);
  while (helpers.pending > 0) {
    if (helpers.head != helpers.tail) {
      delete_next();
    } else {
      SleepConditionVariableSRW(&helpers.progress, &helpers.lock, INFINITE, 0);
    }
  }
  ReleaseSRWLockExclusive(&helpers.lock);
}

void release_removal_helpers() { InterlockedExchange(&helpers.claimed, 0); }
