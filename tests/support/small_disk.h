// A 1 MiB tmpfs mounted on a directory for the life of the object, and always unmounted again:
// a disk that fills up, for the tests of writes that fail. mounted() is false where mounting is
// not allowed (the caller skips).
#ifndef VELL_TESTS_SUPPORT_SMALL_DISK_H
#define VELL_TESTS_SUPPORT_SMALL_DISK_H

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>

class SmallDisk {
 public:
  explicit SmallDisk(const std::string &dir) : dir_(dir) {
    mounted_ = mkdir(dir.c_str(), 0700) == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;
  bool mounted() const { return mounted_; }
  // Fills the disk so that exactly free_bytes (a multiple of the page size) stay free.
  bool leave_free(size_t free_bytes) const {
    const std::string filler = dir_ + "/filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'f');
    bool ok = true;
    for (size_t left = (1u << 20) - free_bytes; ok && left > 0; left -= block.size())
      ok = write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    return close(fd) == 0 && ok;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

#endif
