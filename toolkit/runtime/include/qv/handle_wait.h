// Waiting for a kernel object (a process, an event of an overlapped read) without a
// thread of one's own. whenSignalled(h) completes on the loop's thread once h is
// signalled; until then the system's wait service watches h, which multiplexes many
// waits on one thread, so neither a worker of the pool nor a new thread waits for it.
// A wait that is under way counts as outstanding work of the loop (Loop::workStarted),
// so a loop that waits for outstanding work also waits for it.
//
// The handle must stay open until the task completes. There is no cancellation: a
// wait for a handle that is never signalled stays registered (and counted) for the
// life of the process, so the caller ends what it waits for, or signals it.
#pragma once
#include "qv/task.h"

namespace qv {

// Starts eagerly: the wait is registered before whenSignalled returns. Throws
// std::system_error, without waiting, when the wait service refuses the registration.
Task<void> whenSignalled(void* handle);

}  // namespace qv
