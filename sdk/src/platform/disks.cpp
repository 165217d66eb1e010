/*
 * Turns mount-table text into disks. Each line is split on blanks into its MAJ:MIN and unescaped
 * mount point, and a mount whose point appears again further down is dropped. A mount whose
 * MAJ:MIN has an entry in the block-device folder becomes a Disk, classified by its rotational
 * flag. The argument-free list_disks reads the live table and folder and hands them to the parsing
 * overload, which works the same on a given text and a scratch folder.
 */
#include "platform/disks.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace lumora::platform {
namespace {

// Mount points escape blanks, tabs, newlines and backslashes as \ooo.
std::string unescape_octal(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash followed by three octal digits becomes one byte: \040 gives 0*64 + 4*8 + 0 = 32,
    // a blank. A backslash without three digits after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      out.push_back(
          static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// Fields are views into `line`, split on runs of spaces only and never empty, so the line must
// outlive them.
std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) break;
    std::size_t j = line.find(' ', i);
    if (j == std::string_view::npos) j = line.size();
    fields.push_back(line.substr(i, j - i));
    i = j;
  }
  return fields;
}

bool read_first_line(const std::filesystem::path& file, std::string& line) {
  std::ifstream in(file);
  return static_cast<bool>(std::getline(in, line));
}

DiskKind kind_of(const std::filesystem::path& device) {
  std::string value;
  // A partition has no queue of its own; its parent device's folder holds it.
  if (!read_first_line(device / "queue" / "rotational", value) &&
      !read_first_line(device / ".." / "queue" / "rotational", value)) {
    return DiskKind::undetermined;
  }
  // Only the exact texts "1" and "0" decide; anything else, including an empty first line, is
  // undetermined.
  if (value == "1") return DiskKind::hard_disk;
  if (value == "0") return DiskKind::solid_state;
  return DiskKind::undetermined;
}

}  // namespace

std::vector<Disk> list_disks(std::string_view mountinfo, const std::filesystem::path& sys_dev_block) {
  struct Mount {
    std::string device;  // MAJ:MIN
    std::string point;
  };
  std::vector<Mount> mounts;
  std::size_t start = 0;
  while (start < mountinfo.size()) {
    std::size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    const auto fields = split_blanks(mountinfo.substr(start, end - start));
    // This steps past the newline; after a last line without one, start becomes size + 1 and the
    // loop ends.
    start = end + 1;
    // id, parent id, MAJ:MIN, root, mount point, ...
    if (fields.size() < 5 || fields[2].find(':') == std::string_view::npos) continue;
    mounts.push_back(Mount{std::string(fields[2]), unescape_octal(fields[4])});
  }

  std::vector<Disk> disks;
  // Each mount is checked against all later ones, so for /a on 8:1 followed by /a on 8:2 only the
  // 8:2 mount is kept.
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    // A later mount on the same point hides this one: paths there lie on the later one's device.
    const bool hidden = std::any_of(mounts.begin() + static_cast<std::ptrdiff_t>(i) + 1, mounts.end(),
                                    [&](const Mount& later) { return later.point == mounts[i].point; });
    if (hidden) continue;
    const std::filesystem::path device = sys_dev_block / mounts[i].device;
    std::error_code ec;
    // The error_code overload keeps a failed check from throwing; the device then counts as absent
    // and the mount is skipped.
    if (!std::filesystem::exists(device, ec)) continue;
    disks.push_back(Disk{mounts[i].point, kind_of(device)});
  }
  return disks;
}

std::vector<Disk> list_disks() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return list_disks(text.str(), "/sys/dev/block");
}

}  // namespace lumora::platform
