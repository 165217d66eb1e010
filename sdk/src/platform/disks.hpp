// The system's disks as the storage probe needs them: each mount backed by a block device, with its
// mount point and whether the device rotates. Read fresh on every call (no cache); never fails (an
// unreadable mount table gives an empty list). Safe from any thread.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace lumora::platform {

enum class DiskKind { hard_disk, solid_state, undetermined };

struct Disk {
  std::filesystem::path mount_point;
  DiskKind kind = DiskKind::undetermined;
};

// From /proc/self/mountinfo and /sys/dev/block, in mount-table order. A mount hidden by a later
// mount on the same point is left out (the later one holds the files seen there).
std::vector<Disk> list_disks();

// The same from a mount table's text and a folder laid out like /sys/dev/block: a mount is a disk
// when `sys_dev_block`/MAJ:MIN exists; its kind comes from queue/rotational there or, for a
// partition, in its parent device's folder ("1" hard disk, "0" solid-state, else undetermined).
std::vector<Disk> list_disks(std::string_view mountinfo, const std::filesystem::path& sys_dev_block);

}  // namespace lumora::platform
