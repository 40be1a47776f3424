#pragma once
// Between the threads and the dispatcher (internal to platform/).

namespace platform {

// On the main thread: runs the calls workers queued for it and returns
// whether there were any; elsewhere it does nothing. A main thread that
// joins a worker serves it this way, so a worker waiting in RunOnMainThread
// cannot dead-lock the join (as the class library's thread wait does).
bool ServeQueuedCallsOnMainThread();

}  // namespace platform
