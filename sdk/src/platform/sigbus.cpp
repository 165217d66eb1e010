/*
 * Keeps a registry of guarded file ranges that a SIGBUS handler reads without locks. Each range
 * sits in a slot holding a begin address and a length, and slots live in fixed blocks.
 * Registration and unregistration take a mutex and recycle slots through a free list, while the
 * handler scans every slot of each published block. On a fault inside a registered range, the
 * handler maps read-only zero pages over the rest of that range and returns. Any other fault goes
 * to the disposition that was in place before install.
 */
#include "platform/sigbus.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace lumora::platform {
namespace {

// Slots live in blocks that are allocated once and never freed, so the handler can walk them
// without a lock while other threads register more.
constexpr std::size_t kBlockSlots = 4096;
// Caps the registry at kMaxBlocks * kBlockSlots slots in total, which is 4,194,304.
constexpr std::size_t kMaxBlocks = 1024;

struct Slot {
  std::atomic<std::uintptr_t> begin{0};  // 0: free
  std::atomic<std::size_t> length{0};
};

// Each block pointer is stored before g_block_count is raised, so a handler that loads count n
// with acquire sees the first n pointers set.
std::atomic<Slot*> g_blocks[kMaxBlocks];
std::atomic<std::size_t> g_block_count{0};

std::mutex g_registry_mutex;
// These containers are touched only under g_registry_mutex and never from the handler.
std::vector<std::size_t>& free_slots() {
  static std::vector<std::size_t> slots;
  return slots;
}
std::unordered_map<std::uintptr_t, std::size_t>& slot_of() {
  static std::unordered_map<std::uintptr_t, std::size_t> map;
  return map;
}

struct sigaction g_previous;
std::uintptr_t g_page_size = 4096;  // read once at install: sysconf is not async-signal-safe
std::once_flag g_install_once;

// The index is split into a block and a slot within it; for example, index 5000 is block 1, slot
// 904.
Slot& slot_at(std::size_t index) {
  return g_blocks[index / kBlockSlots].load(std::memory_order_acquire)[index % kBlockSlots];
}

// A previous SA_SIGINFO handler is preferred; otherwise a plain handler is called when it is
// neither default nor ignore.
void fall_through(int signo, siginfo_t* info, void* context) {
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(signo, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signo);
    return;
  }
  // Returning re-executes the faulting read, which now meets the default action. An ignored
  // SIGBUS would loop forever on that read, so it dies too.
  signal(SIGBUS, SIG_DFL);
}

void on_sigbus(int signo, siginfo_t* info, void* context) {
  // errno is restored on every path, so the interrupted code never sees a value changed by mmap.
  const int saved_errno = errno;
  const auto fault = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::size_t blocks = g_block_count.load(std::memory_order_acquire);
  for (std::size_t b = 0; b < blocks; ++b) {
    Slot* block = g_blocks[b].load(std::memory_order_acquire);
    for (std::size_t i = 0; i < kBlockSlots; ++i) {
      const std::uintptr_t begin = block[i].begin.load(std::memory_order_acquire);
      if (begin == 0 || fault < begin) continue;
      const std::size_t length = block[i].length.load(std::memory_order_relaxed);
      if (fault - begin >= length) continue;
      const std::uintptr_t page = g_page_size;
      // With 4096-byte pages, begin 0x10000, length 0x2800 and a fault at 0x11010, from is 0x11000
      // and end is 0x13000, so two pages are replaced.
      const std::uintptr_t from = fault & ~(page - 1);
      const std::uintptr_t end = (begin + length + page - 1) & ~(page - 1);
      void* done = mmap(reinterpret_cast<void*>(from), end - from, PROT_READ,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      errno = saved_errno;
      if (done != MAP_FAILED) return;
      fall_through(signo, info, context);
      return;
    }
  }
  errno = saved_errno;
  fall_through(signo, info, context);
}

}  // namespace

void install_truncation_guard() {
  std::call_once(g_install_once, [] {
    g_page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    // SA_ONSTACK runs the handler on the thread's alternate signal stack when one has been set.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
  });
}

bool register_file_mapping(const void* addr, std::size_t length) {
  // A null address or an empty range is refused before the lock is taken.
  if (addr == nullptr || length == 0) return false;
  std::lock_guard lock(g_registry_mutex);
  auto& slots = free_slots();
  if (slots.empty()) {
    const std::size_t count = g_block_count.load(std::memory_order_relaxed);
    if (count == kMaxBlocks) return false;
    g_blocks[count].store(new Slot[kBlockSlots], std::memory_order_release);
    g_block_count.store(count + 1, std::memory_order_release);
    // Indices are pushed in descending order, so back() hands out the lowest index of a new block
    // first.
    for (std::size_t i = kBlockSlots; i-- > 0;) slots.push_back(count * kBlockSlots + i);
  }
  const std::size_t index = slots.back();
  Slot& slot = slot_at(index);
  slots.pop_back();
  slot_of()[reinterpret_cast<std::uintptr_t>(addr)] = index;
  // Length first: the handler trusts a non-zero begin to come with its length.
  slot.length.store(length, std::memory_order_relaxed);
  slot.begin.store(reinterpret_cast<std::uintptr_t>(addr), std::memory_order_release);
  return true;
}

void unregister_file_mapping(const void* addr) {
  const auto begin = reinterpret_cast<std::uintptr_t>(addr);
  if (begin == 0) return;
  std::lock_guard lock(g_registry_mutex);
  const auto found = slot_of().find(begin);
  if (found == slot_of().end()) return;
  // Clearing begin alone is enough, because the handler skips any slot whose begin is 0.
  slot_at(found->second).begin.store(0, std::memory_order_release);
  free_slots().push_back(found->second);
  slot_of().erase(found);
}

}  // namespace lumora::platform
