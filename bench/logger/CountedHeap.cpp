// Every operator new of the program goes through here and is counted by the
// size of the block the C runtime gave: what is live is what was given and
// not yet freed.

#include "CountedHeap.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> live{0};

void* Take(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (block) live.fetch_add(static_cast<long long>(_msize(block)), std::memory_order_relaxed);
    return block;
}

void Give(void* block) noexcept {
    if (!block) return;
    live.fetch_sub(static_cast<long long>(_msize(block)), std::memory_order_relaxed);
    std::free(block);
}

}  // namespace

long long LiveHeapBytes() {
    return live.load();
}

void* operator new(std::size_t size) {
    if (void* block = Take(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* block = Take(size)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Take(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Take(size);
}
void operator delete(void* block) noexcept {
    Give(block);
}
void operator delete[](void* block) noexcept {
    Give(block);
}
void operator delete(void* block, std::size_t) noexcept {
    Give(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Give(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    Give(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    Give(block);
}
