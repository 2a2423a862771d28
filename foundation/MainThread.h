// Posting work to the main thread through the Qt event loop; posted tasks run in order.
#pragma once

#include <functional>

// Runs task on the main thread's event loop, without waiting for it.
void PostToMainThread(std::function<void()> task);
