// Truncation guard: a file that another process shortens while we hold it mapped must not kill us.
// Reading a page of a shared file mapping past the file's new end raises SIGBUS; for a fault inside
// one of the registered file mappings the handler swaps the pages from the faulting one to the end
// of that mapping for read-only zero pages and lets the read go on, so vanished bytes read as
// zeros. Faults anywhere else go to the previous handler (or the default action: the process dies).
//
// Thread-safety: every function may be called from any thread. The registry is read from the
// signal handler without locks; registration takes a lock (never inside the handler).
#pragma once

#include <cstddef>

namespace lumora::platform {

// Installs the SIGBUS handler once per process; later calls do nothing.
void install_truncation_guard();

// Registers [addr, addr + length) as one of our file mappings until unregistered. Returns false
// (and the mapping stays unguarded) only when the registry is full.
bool register_file_mapping(const void* addr, std::size_t length);
// Forgets the mapping starting at addr. Must be called before the range is unmapped.
void unregister_file_mapping(const void* addr);

}  // namespace lumora::platform
