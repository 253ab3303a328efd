/*
 * Creates threads whose given stack size is the reservation; without the added flag CreateThread
 * would commit that much.
 */
#include "launcher/rt/thread_start.h"

namespace rt {

HANDLE start_thread(LPTHREAD_START_ROUTINE routine, void* argument, SIZE_T stack_reserve,
                    DWORD flags) {
  return CreateThread(nullptr, stack_reserve, routine, argument,
                      flags | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

}  // namespace rt
