// Starts a detached thread with a given stack size, for the connection, timer and scheduler
// threads whose stacks hold large message buffers.
#pragma once

#include <cstddef>
#include <functional>

inline constexpr size_t CONNECTION_THREAD_STACK = 512000;

// 0 when the thread was started, -1 otherwise (the work is then not run).
int startDetachedThread(std::function<void()> work, size_t stackSize = CONNECTION_THREAD_STACK);
