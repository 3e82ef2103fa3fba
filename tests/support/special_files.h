// Files that are not regular files, made in a scratch folder to stand where a stream is expected:
// a FIFO nobody writes to, a device node (the null device, made with mknod, never the system's
// own) and a directory.
#ifndef TESTS_SUPPORT_SPECIAL_FILES_H
#define TESTS_SUPPORT_SPECIAL_FILES_H

#include <string>

enum class SpecialFile { kFifo, kDevice, kDirectory };
inline constexpr SpecialFile kAllSpecialFiles[] = {SpecialFile::kFifo, SpecialFile::kDevice,
                                                   SpecialFile::kDirectory};
const char *special_file_text(SpecialFile kind);

// Makes one at path; false when it cannot be made here (a device needs the right to make
// devices, which root has).
bool make_special_file(SpecialFile kind, const std::string &path);
// True when path itself (not followed) is still one of that kind.
bool is_special_file(SpecialFile kind, const std::string &path);

#endif
