/*
 * Turns the command line into an EditorOptions record: a list of operations, a list of arguments
 * that qualify them, the file names and some switches. editor_options_parse scans with getopt_long
 * and hands each option to editor_options_apply_one, which finds its action by name and appends
 * cleared records that the value readers then fill. Once scanning ends, the parser checks the
 * combination as a whole and links records that refer to each other. Both lists move when they
 * grow, so a pointer to a record holds only until the next append to its list. The record owns its
 * strings and arrays, and editor_options_free releases them by the kind of each record.
 */
#include "options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"
#include "grabbag/replaygain.h"
#include "utils.h"

namespace {

// Every entry reports through a scratch flag (so the scanner returns 0 for each, and the
// option is told apart by its index) with a value of its own: the scanner takes entries that
// share flag and value for one option, so an abbreviation matching several names would
// silently act as the first of them instead of being reported as ambiguous.
int option_scratch = 0;
// Supplies the last two members of an option entry, its flag and its value.
#define OWN_VALUE(n) &option_scratch, (n)
// The actions are looked up by name, so the order of entries is free. A new entry also needs a
// branch in editor_options_apply_one or a row in one of the tables below; otherwise the option is
// accepted and does nothing.
constexpr option editor_long_options[] = {
    {"preserve-modtime", no_argument, OWN_VALUE(1)},
    {"with-filename", no_argument, OWN_VALUE(2)},
    {"no-filename", no_argument, OWN_VALUE(3)},
    {"no-utf8-convert", no_argument, OWN_VALUE(4)},
    {"dont-use-padding", no_argument, OWN_VALUE(5)},
    {"no-cued-seekpoints", no_argument, OWN_VALUE(6)},
    {"show-md5sum", no_argument, OWN_VALUE(7)},
    {"show-min-blocksize", no_argument, OWN_VALUE(8)},
    {"show-max-blocksize", no_argument, OWN_VALUE(9)},
    {"show-min-framesize", no_argument, OWN_VALUE(10)},
    {"show-max-framesize", no_argument, OWN_VALUE(11)},
    {"show-sample-rate", no_argument, OWN_VALUE(12)},
    {"show-channels", no_argument, OWN_VALUE(13)},
    {"show-bps", no_argument, OWN_VALUE(14)},
    {"show-total-samples", no_argument, OWN_VALUE(15)},
    {"set-md5sum", required_argument, OWN_VALUE(16)},
    {"set-min-blocksize", required_argument, OWN_VALUE(17)},
    {"set-max-blocksize", required_argument, OWN_VALUE(18)},
    {"set-min-framesize", required_argument, OWN_VALUE(19)},
    {"set-max-framesize", required_argument, OWN_VALUE(20)},
    {"set-sample-rate", required_argument, OWN_VALUE(21)},
    {"set-channels", required_argument, OWN_VALUE(22)},
    {"set-bps", required_argument, OWN_VALUE(23)},
    {"set-total-samples", required_argument, OWN_VALUE(24)},
    {"show-vendor-tag", no_argument, OWN_VALUE(25)},
    {"show-tag", required_argument, OWN_VALUE(26)},
    {"remove-all-tags", no_argument, OWN_VALUE(27)},
    {"remove-tag", required_argument, OWN_VALUE(28)},
    {"remove-first-tag", required_argument, OWN_VALUE(29)},
    {"set-tag", required_argument, OWN_VALUE(30)},
    {"set-tag-from-file", required_argument, OWN_VALUE(31)},
    {"import-tags-from", required_argument, OWN_VALUE(32)},
    {"export-tags-to", required_argument, OWN_VALUE(33)},
    {"import-cuesheet-from", required_argument, OWN_VALUE(34)},
    {"export-cuesheet-to", required_argument, OWN_VALUE(35)},
    {"import-picture-from", required_argument, OWN_VALUE(36)},
    {"export-picture-to", required_argument, OWN_VALUE(37)},
    {"add-seekpoint", required_argument, OWN_VALUE(38)},
    {"add-replay-gain", no_argument, OWN_VALUE(39)},
    {"remove-replay-gain", no_argument, OWN_VALUE(40)},
    {"add-padding", required_argument, OWN_VALUE(41)},
    {"help", no_argument, OWN_VALUE(42)},
    {"version", no_argument, OWN_VALUE(43)},
    {"list", no_argument, OWN_VALUE(44)},
    {"append", no_argument, OWN_VALUE(45)},
    {"remove", no_argument, OWN_VALUE(46)},
    {"remove-all", no_argument, OWN_VALUE(47)},
    {"merge-padding", no_argument, OWN_VALUE(48)},
    {"sort-padding", no_argument, OWN_VALUE(49)},
    {"block-number", required_argument, OWN_VALUE(50)},
    {"block-type", required_argument, OWN_VALUE(51)},
    {"except-block-type", required_argument, OWN_VALUE(52)},
    {"data-format", required_argument, OWN_VALUE(53)},
    {"application-data-format", required_argument, OWN_VALUE(54)},
    {"from-file", required_argument, OWN_VALUE(55)},
    {nullptr, 0, nullptr, 0}};
#undef OWN_VALUE

// The 55 options plus the all-zero entry that tells getopt_long where the table ends. The number
// has to be changed together with the table.
static_assert(sizeof editor_long_options / sizeof editor_long_options[0] == 56);

// The shorthand options that need no argument, with the operation each appends.
struct PlainShorthand {
  // Must be spelled exactly as in editor_long_options, because rows are matched with strcmp.
  const char *name;
  EditorOperationKind kind;
};
constexpr PlainShorthand kPlainShorthands[] = {
    {"show-md5sum", OPERATION_SHOW_MD5SUM},
    {"show-min-blocksize", OPERATION_SHOW_MIN_BLOCKSIZE},
    {"show-max-blocksize", OPERATION_SHOW_MAX_BLOCKSIZE},
    {"show-min-framesize", OPERATION_SHOW_MIN_FRAMESIZE},
    {"show-max-framesize", OPERATION_SHOW_MAX_FRAMESIZE},
    {"show-sample-rate", OPERATION_SHOW_SAMPLE_RATE},
    {"show-channels", OPERATION_SHOW_CHANNELS},
    {"show-bps", OPERATION_SHOW_BPS},
    {"show-total-samples", OPERATION_SHOW_TOTAL_SAMPLES},
    {"show-vendor-tag", OPERATION_SHOW_VENDOR_TAG},
    {"remove-all-tags", OPERATION_REMOVE_ALL_TAGS},
    {"add-replay-gain", OPERATION_ADD_REPLAY_GAIN},
};

// These share the record type of the plain shorthands but are kept apart because they are counted
// separately, and a command line may hold just one of them and no shorthand operation beside it.
constexpr PlainShorthand kMajors[] = {
    {"list", OPERATION_LIST},
    {"append", OPERATION_APPEND},
    {"remove", OPERATION_REMOVE},
    {"remove-all", OPERATION_REMOVE_ALL},
    {"merge-padding", OPERATION_MERGE_PADDING},
    {"sort-padding", OPERATION_SORT_PADDING},
};

// The STREAMINFO setters that take a 32-bit decimal value, with their bounds and the message
// that names them when the value is out of range.
enum class RangeMessage { kBetween, kBits, kPositive, kSampleRate };
// One row of the table that lets apply_streaminfo_setter treat these options alike, with message
// selecting both the test and the error text.
struct StreamInfoSetter {
  const char *name;
  EditorOperationKind kind;
  // Both bounds are inclusive. The minimum is consulted for kBetween only, and kSampleRate uses
  // neither, which is why its row holds zeros.
  uint32_t minimum, maximum;
  RangeMessage message;
};
// Serves for both the minimum and the maximum frame size; the largest value that fits n bits is (1
// << n) - 1.
constexpr uint32_t kFrameSizeBits = VELL__STREAM_METADATA_STREAMINFO_MIN_FRAME_SIZE_LEN;
// The MD5 sum and the total sample count are absent because their values do not fit a uint32_t;
// editor_options_apply_one handles them itself.
constexpr StreamInfoSetter kStreamInfoSetters[] = {
    {"set-min-blocksize", OPERATION_SET_MIN_BLOCKSIZE, 16, 65535, RangeMessage::kBetween},
    {"set-max-blocksize", OPERATION_SET_MAX_BLOCKSIZE, 16, 65535, RangeMessage::kBetween},
    {"set-min-framesize", OPERATION_SET_MIN_FRAMESIZE, 0, (1u << kFrameSizeBits) - 1,
     RangeMessage::kBits},
    {"set-max-framesize", OPERATION_SET_MAX_FRAMESIZE, 0, (1u << kFrameSizeBits) - 1,
     RangeMessage::kBits},
    {"set-sample-rate", OPERATION_SET_SAMPLE_RATE, 0, 0, RangeMessage::kSampleRate},
    {"set-channels", OPERATION_SET_CHANNELS, 1, VELL__MAX_CHANNELS, RangeMessage::kPositive},
    {"set-bps", OPERATION_SET_BPS, 4, VELL__MAX_BITS_PER_SAMPLE, RangeMessage::kBetween},
};

// The fields that --remove-replay-gain deletes, each through a tag removal of its own.
constexpr const char *kReplayGainFieldNames[] = {
    GRABBAG__REPLAYGAIN_TAG_REFERENCE_LOUDNESS, GRABBAG__REPLAYGAIN_TAG_TRACK_GAIN,
    GRABBAG__REPLAYGAIN_TAG_TRACK_PEAK, GRABBAG__REPLAYGAIN_TAG_ALBUM_GAIN,
    GRABBAG__REPLAYGAIN_TAG_ALBUM_PEAK};

// Number of records in the first allocation; later ones double it to 100, 200 and so on.
constexpr uint32_t kFirstCapacity = 50;

// Makes room for one more record in a list of records of size record_size, doubling its
// capacity and clearing the new part. Out of memory is fatal.
void grow_list(void **records, uint32_t *capacity, uint32_t used, size_t record_size) {
  // Nothing happens while a free slot remains, so pointers into the list are lost only when the
  // list is full, for example on storing the 51st record.
  if (used < *capacity) return;
  uint32_t new_capacity = kFirstCapacity;
  if (*capacity != 0) {
    // Doubling a larger capacity would wrap around in 32 bits and yield a list smaller than the
    // one in use.
    if (*capacity > 0x7FFFFFFFu) editor_fatal_error("out of memory allocating space for option list");
    new_capacity = *capacity * 2;
  }
  void *grown =
      guarded_realloc_product(*records, new_capacity, static_cast<uint32_t>(record_size));
  if (grown == nullptr) editor_fatal_error("out of memory allocating space for option list");
  // Only the slots from the old capacity onward are cleared; the records before them are in use
  // and were kept by the reallocation.
  std::memset(static_cast<char *>(grown) + static_cast<size_t>(*capacity) * record_size, 0,
              static_cast<size_t>(new_capacity - *capacity) * record_size);
  *records = grown;
  *capacity = new_capacity;
}

// The index must be one that getopt_long reported, as no bounds are checked.
const char *option_name(int option_index) { return editor_long_options[option_index].name; }

bool is_named(int option_index, const char *name) {
  return std::strcmp(option_name(option_index), name) == 0;
}

// The operation is appended before its value is checked, so a refused value still leaves a record
// and still counts as a shorthand operation. The payload is set only once the value has passed.
bool apply_streaminfo_setter(const StreamInfoSetter &setter, const char *argument,
                             EditorOptions *options) {
  EditorOperation *operation = append_shorthand_operation(options, setter.kind);
  uint32_t value = 0;
  // False for empty or non-digit text. An oversized number succeeds with UINT32_MAX, so the bounds
  // below have to catch it.
  const bool read = read_uint32_argument(argument, &value);
  bool ok = false;
  switch (setter.message) {
    case RangeMessage::kBetween:
      // With --set-min-blocksize, 16 and 65535 pass while 15 and 65536 do not.
      ok = read && value >= setter.minimum && value <= setter.maximum;
      if (!ok)
        std::fprintf(stderr, "ERROR (--%s): value must be >= %u and <= %u\n", setter.name,
                     setter.minimum, setter.maximum);
      break;
    case RangeMessage::kBits:
      // No lower test is needed, since an unsigned value cannot be below the minimum of 0.
      ok = read && value <= setter.maximum;
      if (!ok)
        std::fprintf(stderr, "ERROR (--%s): value must be a %u-bit unsigned integer\n",
                     setter.name, kFrameSizeBits);
      break;
    case RangeMessage::kPositive:
      ok = read && value > 0 && value <= setter.maximum;
      if (!ok)
        std::fprintf(stderr, "ERROR (--%s): value must be > 0 and <= %u\n", setter.name,
                     setter.maximum);
      break;
    case RangeMessage::kSampleRate:
      // The valid rates are not one plain range, so the library decides, and the message names no
      // bounds.
      ok = read && VELL__format_sample_rate_is_valid(value);
      if (!ok) std::fprintf(stderr, "ERROR (--%s): invalid sample rate\n", setter.name);
      break;
  }
  if (!ok) return false;
  operation->payload.streaminfo_value = value;
  // The warning comes last, so it appears only for a value that was accepted.
  warn_streaminfo_setter(setter.name);
  return true;
}

// The file name of an import or export option; false (message printed) when it is empty.
bool read_file_name(int option_index, const char *argument, EditorOperation *operation) {
  // An empty name leaves file_name null, as the record was cleared when it was appended. Later
  // checks must therefore test for null before comparing the name.
  if (read_nonempty_argument(argument, &operation->payload.file.file_name)) return true;
  std::fprintf(stderr, "ERROR (--%s): missing filename\n", option_name(option_index));
  return false;
}

// Gathers every use of the option into one operation, closing each item with a semicolon: "X"
// followed by "100x" gives the specification "X;100x;". A malformed item is refused before any
// operation is looked up or created.
bool apply_seekpoint_item(int option_index, const char *argument, EditorOptions *options) {
  char *item = nullptr;
  const char *violation = nullptr;
  if (!read_seekpoint_argument(argument, &item, &violation)) {
    std::fprintf(stderr,
                 "ERROR (--%s): malformed seekpoint specification \"%s\",\n       %s\n",
                 option_name(option_index), argument, violation);
    return false;
  }
  // Reusing the operation found keeps a single specification, which the cue sheet import can also
  // be linked to after parsing.
  EditorOperation *operation = find_operation_of_kind(options, OPERATION_ADD_SEEKPOINT);
  if (operation == nullptr) operation = append_shorthand_operation(options, OPERATION_ADD_SEEKPOINT);
  append_to_growing_string(&operation->payload.specification, item);
  append_to_growing_string(&operation->payload.specification, ";");
  // The item was a temporary copy; the joined specification holds its text from here on.
  std::free(item);
  return true;
}

// Serves both --set-tag and --set-tag-from-file, which differ only in the flag that marks the
// value as coming from a file. The argument is split into field, name and value here.
bool apply_set_tag(int option_index, const char *argument, bool value_from_file,
                   EditorOptions *options) {
  EditorOperation *operation = append_shorthand_operation(options, OPERATION_SET_TAG);
  // This reference points into the operation list, so nothing may be appended while it is in use.
  TagPayload &tag = operation->payload.tag;
  tag.value_from_file = value_from_file;
  const char *violation = nullptr;
  if (split_comment_field(argument, &tag.field, &tag.field_name, &tag.field_value,
                          &tag.value_length, &violation))
    return true;
  std::fprintf(stderr, "ERROR (--%s): malformed vorbis comment field \"%s\",\n       %s\n",
               option_name(option_index), argument, violation);
  return false;
}

// Shared by the options that show or remove tags by name; kind alone tells them apart. A bad name
// leaves a record whose field_name is null.
bool apply_tag_name(int option_index, const char *argument, EditorOperationKind kind,
                    EditorOptions *options) {
  EditorOperation *operation = append_shorthand_operation(options, kind);
  const char *violation = nullptr;
  if (read_field_name_argument(argument, &operation->payload.tag.field_name, &violation))
    return true;
  std::fprintf(stderr, "ERROR (--%s): malformed vorbis comment field name \"%s\",\n       %s\n",
               option_name(option_index), argument, violation);
  return false;
}

bool apply_block_type_list(int option_index, const char *argument, EditorArgumentKind kind,
                           EditorOptions *options) {
  EditorArgument *list = append_argument(options, kind);
  // The flag is raised even if the list turns out malformed, so a conflict between the two options
  // is still reported in the same run.
  if (kind == ARGUMENT_BLOCK_TYPE)
    options->has_block_type = true;
  else
    options->has_except_block_type = true;
  // The reader fills the stored record directly, so a partly read array already belongs to the
  // options when this fails.
  if (read_block_type_list(argument, list)) return true;
  std::fprintf(stderr, "ERROR (--%s): malformed block type specification \"%s\"\n",
               option_name(option_index), argument);
  return false;
}

}  // namespace

// Does not free anything, so a record that already holds lists must go through editor_options_free
// instead.
void editor_options_init(EditorOptions *options) {
  // Clearing also zeroes the counts and capacities, on which the first append relies to start a
  // new list.
  std::memset(options, 0, sizeof *options);
  options->preserve_modtime = false;
  // 2 means that neither filename option was given; editor_options_parse replaces it with 1 or 0
  // once the number of files is known.
  options->with_filename = 2;
  options->utf8_convert = true;
  options->use_padding = true;
  options->cued_seekpoints = true;
  options->help = false;
  options->version = false;
  options->application_data_format = 0;
  options->operations = nullptr;
  options->arguments = nullptr;
  options->files = nullptr;
}

// Copies the record into the list and returns the stored copy. Strings inside it are not
// duplicated, so their ownership passes to the list. The result is valid until the next operation
// is stored.
EditorOperation *store_operation(EditorOptions *options, const EditorOperation *operation) {
  // grow_list takes a void pointer by address, so the typed pointer goes through this local
  // variable and is written back afterwards.
  void *records = options->operations;
  grow_list(&records, &options->operations_capacity, options->num_operations,
            sizeof(EditorOperation));
  options->operations = static_cast<EditorOperation *>(records);
  EditorOperation *stored = &options->operations[options->num_operations++];
  *stored = *operation;
  return stored;
}

// The counterpart for arguments, with the same rule: the next stored argument may move the list
// and invalidate the result.
EditorArgument *store_argument(EditorOptions *options, const EditorArgument *argument) {
  void *records = options->arguments;
  grow_list(&records, &options->arguments_capacity, options->num_arguments,
            sizeof(EditorArgument));
  options->arguments = static_cast<EditorArgument *>(records);
  EditorArgument *stored = &options->arguments[options->num_arguments++];
  *stored = *argument;
  return stored;
}

namespace {

EditorOperation *append_cleared_operation(EditorOptions *options, EditorOperationKind kind) {
  EditorOperation operation;
  // Null pointers in the cleared payload let editor_options_free handle a record whose value was
  // refused before anything was stored.
  std::memset(&operation, 0, sizeof operation);
  operation.kind = kind;
  return store_operation(options, &operation);
}

}  // namespace

// Also counts the operation as shorthand; the parser uses this count to refuse a mix with major
// operations. Going straight to store_operation would bypass that check.
EditorOperation *append_shorthand_operation(EditorOptions *options, EditorOperationKind kind) {
  options->num_shorthand_operations++;
  return append_cleared_operation(options, kind);
}

// Counted apart from the shorthand operations, so that the parser can detect a second major
// operation.
EditorOperation *append_major_operation(EditorOptions *options, EditorOperationKind kind) {
  options->num_major_operations++;
  return append_cleared_operation(options, kind);
}

// Arguments have no counter by class, because they qualify operations and take no part in the
// check on mixing them.
EditorArgument *append_argument(EditorOptions *options, EditorArgumentKind kind) {
  EditorArgument argument;
  std::memset(&argument, 0, sizeof argument);
  argument.kind = kind;
  return store_argument(options, &argument);
}

// Returns the first match in command-line order, or null if there is none. The result points into
// the list and must not be kept across an append.
EditorOperation *find_operation_of_kind(const EditorOptions *options, EditorOperationKind kind) {
  for (uint32_t i = 0; i < options->num_operations; i++)
    if (options->operations[i].kind == kind) return &options->operations[i];
  return nullptr;
}

// When an option is repeated, the earliest one is found.
EditorArgument *find_argument_of_kind(const EditorOptions *options, EditorArgumentKind kind) {
  for (uint32_t i = 0; i < options->num_arguments; i++)
    if (options->arguments[i].kind == kind) return &options->arguments[i];
  return nullptr;
}

namespace {

// An import whose file name is "-" (one whose name was refused has none).
bool reads_standard_input(const EditorOperation &operation) {
  // The kind is tested first because the file payload has meaning only for operations that take a
  // file name.
  return (operation.kind == OPERATION_IMPORT_TAGS_FROM ||
          operation.kind == OPERATION_IMPORT_CUESHEET_FROM) &&
         operation.payload.file.file_name != nullptr &&
         std::strcmp(operation.payload.file.file_name, "-") == 0;
}

}  // namespace

// Works in three stages: scan all options, check the combination, then resolve links between
// records. Errors are collected rather than ending the work at once, so one run can report
// several. Even when it returns false, the options hold records and file names that need
// editor_options_free.
bool editor_options_parse(int argc, char *argv[], EditorOptions *options) {
  bool error = false;
  int option_index = 0;
  for (;;) {
    // The empty string means that no short options exist.
    const int result = getopt_long(argc, argv, "", editor_long_options, &option_index);
    if (result == -1) break;
    // Every table entry has a flag pointer, for which getopt_long returns 0; option_index then
    // says which entry matched.
    if (result == 0) {
      if (!editor_options_apply_one(option_index, optarg, options)) error = true;
    } else if (result == '?' || result == ':') {
      // getopt_long prints its own message for an unknown, ambiguous or incomplete option, so only
      // the outcome is recorded here.
      error = true;
    }
  }

  // After the scan, optind is the index of the first argument that is not an option, and the rest
  // are file names.
  const int remaining = argc - optind;
  // Without an explicit choice, names are shown for two or more files and left out for one.
  if (options->with_filename == 2) options->with_filename = remaining > 1 ? 1 : 0;

  if (remaining == 0 && !options->help && !options->version) {
    std::fprintf(stderr, "ERROR: you must specify at least one VELL file;\n");
    std::fprintf(stderr, "       metavell cannot be used as a pipe\n");
    error = true;
  }

  options->num_files = static_cast<uint32_t>(remaining);
  // With --help or --version there may be no file at all, in which case files stays null.
  if (options->num_files != 0) {
    options->files =
        static_cast<char **>(guarded_malloc_product(options->num_files, sizeof(char *)));
    if (options->files == nullptr)
      editor_fatal_error("out of memory allocating space for file names list");
    for (uint32_t i = 0; i < options->num_files; i++)
      options->files[i] = strdup_or_die(argv[optind + static_cast<int>(i)]);
  }

  if (options->num_major_operations != 0) {
    // The second test is reached only with exactly one major operation, so at most one of the two
    // messages appears.
    if (options->num_major_operations > 1) {
      std::fprintf(stderr, "ERROR: you may only specify one major operation at a time\n");
      error = true;
    } else if (options->num_shorthand_operations != 0) {
      std::fprintf(stderr, "ERROR: you may not mix shorthand and major operations\n");
      error = true;
    }
  }

  if (options->num_files > 1) {
    // A cue sheet describes one particular file, and an export to one name would be repeated for
    // each file, so these operations are limited to a single input.
    if (find_operation_of_kind(options, OPERATION_IMPORT_CUESHEET_FROM) != nullptr) {
      std::fprintf(stderr,
                   "ERROR: you may only specify one VELL file when using '--import-cuesheet-from'\n");
      error = true;
    }
    if (find_operation_of_kind(options, OPERATION_EXPORT_CUESHEET_TO) != nullptr) {
      std::fprintf(stderr,
                   "ERROR: you may only specify one VELL file when using '--export-cuesheet-to'\n");
      error = true;
    }
    if (find_operation_of_kind(options, OPERATION_EXPORT_PICTURE_TO) != nullptr) {
      std::fprintf(stderr,
                   "ERROR: you may only specify one VELL file when using '--export-picture-to'\n");
      error = true;
    }
    // Any of them, not just the first: standard input is read up by the first file.
    for (uint32_t i = 0; i < options->num_operations; i++) {
      const EditorOperation &operation = options->operations[i];
      // The kind is tested as well because reads_standard_input also accepts cue sheet imports,
      // which were already refused above for several files.
      if (operation.kind == OPERATION_IMPORT_TAGS_FROM && reads_standard_input(operation)) {
        std::fprintf(stderr,
                     "ERROR: you may only specify one VELL file when using '--import-tags-from=-'\n");
        error = true;
        break;
      }
    }
    // Every file would be exported to the same named file, each overwriting the one before.
    for (uint32_t i = 0; i < options->num_operations; i++) {
      const EditorOperation &operation = options->operations[i];
      // The name "-" is allowed with several files, and a null name belongs to an option already
      // reported as lacking one.
      if (operation.kind == OPERATION_EXPORT_TAGS_TO && operation.payload.file.file_name != nullptr &&
          std::strcmp(operation.payload.file.file_name, "-") != 0) {
        std::fprintf(stderr,
                     "ERROR: you may only specify one VELL file when using '--export-tags-to' "
                     "with a file name\n");
        error = true;
        break;
      }
    }
  }

  // The first import would read standard input to its end and leave nothing for the next.
  uint32_t standard_input_readers = 0;
  // Tag and cue sheet imports count together: --import-tags-from=- with --import-cuesheet-from=-
  // gives 2 and is refused, even for a single file.
  for (uint32_t i = 0; i < options->num_operations; i++)
    if (reads_standard_input(options->operations[i])) standard_input_readers++;
  if (standard_input_readers > 1) {
    std::fprintf(stderr, "ERROR: you may only specify '-' (stdin) for one import\n");
    error = true;
  }

  if (options->has_block_type && options->has_except_block_type) {
    std::fprintf(stderr,
                 "ERROR: you may not specify both '--block-type' and '--except-block-type'\n");
    error = true;
  }

  if (error) print_short_usage(nullptr);

  // The argument list is complete: positions can become references.
  for (uint32_t i = 0; i < options->num_operations; i++) {
    FilePayload &file = options->operations[i].payload.file;
    // The flag must be tested first: without it the stored position is just the zero of the
    // cleared record and would wrongly select the first argument.
    if (options->operations[i].kind == OPERATION_EXPORT_PICTURE_TO && file.has_block_number_filter)
      file.block_number_filter = &options->arguments[file.block_number_argument];
  }

  if (options->cued_seekpoints &&
      find_operation_of_kind(options, OPERATION_IMPORT_CUESHEET_FROM) != nullptr) {
    // A cue sheet import needs a seekpoint operation to receive its points, so one with an empty
    // specification is added unless the user already gave one or chose --no-cued-seekpoints.
    EditorOperation *seekpoints = find_operation_of_kind(options, OPERATION_ADD_SEEKPOINT);
    if (seekpoints == nullptr)
      seekpoints = append_shorthand_operation(options, OPERATION_ADD_SEEKPOINT);
    // Looked up after the append, which may have moved the list.
    EditorOperation *cuesheet = find_operation_of_kind(options, OPERATION_IMPORT_CUESHEET_FROM);
    // The link is the address of a member inside the operation list. No operation may be appended
    // after this, or the link would point into released memory.
    cuesheet->payload.file.seekpoint_spec_link = &seekpoints->payload.specification;
  }

  return !error;
}

// Returns false after printing a message if the value is unusable; the parser then carries on with
// the next option. The argument is null for options that take none, so only the branches of
// options with a required argument may read it.
bool editor_options_apply_one(int option_index, const char *argument, EditorOptions *options) {
  const char *name = option_name(option_index);

  if (is_named(option_index, "preserve-modtime")) {
    // Switches just set a field, so repeating one is harmless, and of --with-filename and
    // --no-filename the later wins.
    options->preserve_modtime = true;
  } else if (is_named(option_index, "with-filename")) {
    options->with_filename = 1;
  } else if (is_named(option_index, "no-filename")) {
    options->with_filename = 0;
  } else if (is_named(option_index, "no-utf8-convert")) {
    options->utf8_convert = false;
  } else if (is_named(option_index, "dont-use-padding")) {
    options->use_padding = false;
  } else if (is_named(option_index, "no-cued-seekpoints")) {
    options->cued_seekpoints = false;
  } else if (is_named(option_index, "help")) {
    options->help = true;
  } else if (is_named(option_index, "version")) {
    options->version = true;
  } else if (is_named(option_index, "set-md5sum")) {
    EditorOperation *operation = append_shorthand_operation(options, OPERATION_SET_MD5SUM);
    if (!read_md5_argument(argument, operation->payload.md5)) {
      std::fprintf(stderr, "ERROR (--%s): bad MD5 sum\n", name);
      return false;
    }
    warn_streaminfo_setter(name);
  } else if (is_named(option_index, "set-total-samples")) {
    EditorOperation *operation = append_shorthand_operation(options, OPERATION_SET_TOTAL_SAMPLES);
    constexpr uint32_t bits = VELL__STREAM_METADATA_STREAMINFO_TOTAL_SAMPLES_LEN;
    uint64_t value = 0;
    // The reader refuses what does not fit 64 bits, and the second test narrows that to the width
    // of the STREAMINFO field.
    if (!read_uint64_argument(argument, &value) || value >= (uint64_t{1} << bits)) {
      std::fprintf(stderr, "ERROR (--%s): value must be a %u-bit unsigned integer\n", name, bits);
      return false;
    }
    operation->payload.streaminfo_value = value;
    warn_streaminfo_setter(name);
  } else if (is_named(option_index, "show-tag")) {
    return apply_tag_name(option_index, argument, OPERATION_SHOW_TAG, options);
  } else if (is_named(option_index, "remove-tag")) {
    return apply_tag_name(option_index, argument, OPERATION_REMOVE_TAG, options);
  } else if (is_named(option_index, "remove-first-tag")) {
    return apply_tag_name(option_index, argument, OPERATION_REMOVE_FIRST_TAG, options);
  } else if (is_named(option_index, "set-tag")) {
    return apply_set_tag(option_index, argument, false, options);
  } else if (is_named(option_index, "set-tag-from-file")) {
    return apply_set_tag(option_index, argument, true, options);
  } else if (is_named(option_index, "import-tags-from")) {
    return read_file_name(option_index, argument,
                          append_shorthand_operation(options, OPERATION_IMPORT_TAGS_FROM));
  } else if (is_named(option_index, "export-tags-to")) {
    return read_file_name(option_index, argument,
                          append_shorthand_operation(options, OPERATION_EXPORT_TAGS_TO));
  } else if (is_named(option_index, "export-cuesheet-to")) {
    return read_file_name(option_index, argument,
                          append_shorthand_operation(options, OPERATION_EXPORT_CUESHEET_TO));
  } else if (is_named(option_index, "import-cuesheet-from")) {
    // The second import is still appended and its file name still read, so a missing name is
    // reported too; ok then makes the result false regardless.
    bool ok = true;
    if (find_operation_of_kind(options, OPERATION_IMPORT_CUESHEET_FROM) != nullptr) {
      std::fprintf(stderr, "ERROR (--%s): may be specified only once\n", name);
      ok = false;
    }
    EditorOperation *operation = append_shorthand_operation(options, OPERATION_IMPORT_CUESHEET_FROM);
    return read_file_name(option_index, argument, operation) && ok;
  } else if (is_named(option_index, "import-picture-from")) {
    EditorOperation *operation = append_shorthand_operation(options, OPERATION_IMPORT_PICTURE_FROM);
    if (!read_nonempty_argument(argument, &operation->payload.specification)) {
      std::fprintf(stderr, "ERROR (--%s): missing specification\n", name);
      return false;
    }
  } else if (is_named(option_index, "export-picture-to")) {
    // Only a --block-number given earlier on the command line is seen, so it has to precede
    // --export-picture-to to select the picture. If there are several, the first is used.
    const EditorArgument *numbers = find_argument_of_kind(options, ARGUMENT_BLOCK_NUMBER);
    EditorOperation *operation = append_shorthand_operation(options, OPERATION_EXPORT_PICTURE_TO);
    if (numbers != nullptr) {
      operation->payload.file.has_block_number_filter = true;
      // Stored as a position because later arguments may move the list; the parser turns it into a
      // pointer when the list is complete.
      operation->payload.file.block_number_argument =
          static_cast<uint32_t>(numbers - options->arguments);
    }
    return read_file_name(option_index, argument, operation);
  } else if (is_named(option_index, "add-seekpoint")) {
    return apply_seekpoint_item(option_index, argument, options);
  } else if (is_named(option_index, "remove-replay-gain")) {
    // One option expands into five tag removals, each with its own copy of the name, since
    // editor_options_free releases field_name for every such operation.
    for (const char *field_name : kReplayGainFieldNames)
      append_shorthand_operation(options, OPERATION_REMOVE_TAG)->payload.tag.field_name =
          strdup_or_die(field_name);
  } else if (is_named(option_index, "add-padding")) {
    EditorOperation *operation = append_shorthand_operation(options, OPERATION_ADD_PADDING);
    if (!read_padding_argument(argument, &operation->payload.padding_length)) {
      std::fprintf(stderr,
                   "ERROR (--%s): illegal length \"%s\", length must be >= 0 and < 2^%u\n", name,
                   argument, VELL__STREAM_METADATA_LENGTH_LEN);
      return false;
    }
  } else if (is_named(option_index, "block-number")) {
    // The list is appended before it is read, so the array allocated by the reader has an owner
    // even if the text is malformed.
    EditorArgument *list = append_argument(options, ARGUMENT_BLOCK_NUMBER);
    if (!read_block_number_list(argument, list)) {
      std::fprintf(stderr, "ERROR: malformed block number specification \"%s\"\n", argument);
      return false;
    }
  } else if (is_named(option_index, "block-type")) {
    return apply_block_type_list(option_index, argument, ARGUMENT_BLOCK_TYPE, options);
  } else if (is_named(option_index, "except-block-type")) {
    return apply_block_type_list(option_index, argument, ARGUMENT_EXCEPT_BLOCK_TYPE, options);
  } else if (is_named(option_index, "data-format")) {
    // Each use adds a record instead of overwriting a switch, so find_argument_of_kind returns the
    // first format given.
    EditorArgument *format = append_argument(options, ARGUMENT_DATA_FORMAT);
    if (!read_data_format(argument, &format->payload.is_binary)) {
      std::fprintf(stderr, "ERROR (--%s): illegal data format \"%s\"\n", name, argument);
      return false;
    }
  } else if (is_named(option_index, "application-data-format")) {
    if (!read_application_data_format(argument, &options->application_data_format)) {
      std::fprintf(stderr, "ERROR (--%s): illegal application data format \"%s\"\n", name,
                   argument);
      return false;
    }
  } else if (is_named(option_index, "from-file")) {
    // The name is copied unchecked, so an empty one is stored as it is.
    append_argument(options, ARGUMENT_FROM_FILE)->payload.file_name = strdup_or_die(argument);
  } else {
    // Whatever has no branch of its own is searched for in the three tables. The setters come
    // first, as they alone need the argument.
    for (const StreamInfoSetter &setter : kStreamInfoSetters)
      if (std::strcmp(name, setter.name) == 0)
        return apply_streaminfo_setter(setter, argument, options);
    for (const PlainShorthand &plain : kPlainShorthands)
      if (std::strcmp(name, plain.name) == 0) {
        append_shorthand_operation(options, plain.kind);
        return true;
      }
    for (const PlainShorthand &major : kMajors)
      if (std::strcmp(name, major.name) == 0) {
        // Must not go through append_shorthand_operation, or the parser would see a shorthand
        // operation here and not notice the major one.
        append_major_operation(options, major.kind);
        return true;
      }
  }
  return true;
}

// Only prints to standard error; the setter stays in effect and parsing does not fail.
void warn_streaminfo_setter(const char *option_name) {
  std::fprintf(stderr,
               "WARNING: undocmented option --%s should be used with caution,\n"
               "         only for repairing a damaged STREAMINFO block\n",
               option_name);
}

// Releases everything the options own and returns them to their initial state. The kind of each
// record decides which payload pointers are freed, so a new kind that owns memory needs a case
// here.
void editor_options_free(EditorOptions *options) {
  for (uint32_t i = 0; i < options->num_operations; i++) {
    EditorOperation &operation = options->operations[i];
    switch (operation.kind) {
      case OPERATION_SHOW_TAG:
      case OPERATION_REMOVE_TAG:
      case OPERATION_REMOVE_FIRST_TAG:
        std::free(operation.payload.tag.field_name);
        break;
      case OPERATION_SET_TAG:
        // The whole field, its name and its value are three separate allocations.
        std::free(operation.payload.tag.field);
        std::free(operation.payload.tag.field_name);
        std::free(operation.payload.tag.field_value);
        break;
      case OPERATION_IMPORT_TAGS_FROM:
      case OPERATION_EXPORT_TAGS_TO:
      case OPERATION_IMPORT_CUESHEET_FROM:
      case OPERATION_EXPORT_CUESHEET_TO:
      case OPERATION_EXPORT_PICTURE_TO:
        // The other pointers in this payload, block_number_filter and seekpoint_spec_link, refer
        // to records in the two lists and own nothing.
        std::free(operation.payload.file.file_name);
        break;
      case OPERATION_IMPORT_PICTURE_FROM:
      // The joined seekpoint specification is freed once, here, although a cue sheet import may
      // also point to it.
      case OPERATION_ADD_SEEKPOINT:
        std::free(operation.payload.specification);
        break;
      // The remaining kinds keep their values inside the record itself, or have none.
      default:
        break;
    }
  }
  for (uint32_t i = 0; i < options->num_arguments; i++) {
    EditorArgument &argument = options->arguments[i];
    switch (argument.kind) {
      case ARGUMENT_BLOCK_NUMBER:
        std::free(argument.payload.block_number.block_numbers);
        break;
      // Application IDs are stored within the entries, so freeing the array is enough.
      case ARGUMENT_BLOCK_TYPE:
      case ARGUMENT_EXCEPT_BLOCK_TYPE:
        std::free(argument.payload.block_type.block_types);
        break;
      case ARGUMENT_FROM_FILE:
        std::free(argument.payload.file_name);
        break;
      default:
        break;
    }
  }
  // The lists go last, because the loops above still read the records to find what they own.
  std::free(options->operations);
  std::free(options->arguments);
  for (uint32_t i = 0; i < options->num_files; i++) std::free(options->files[i]);
  std::free(options->files);
  // Resets the pointers and counts, so a second call finds nothing to free and the record can be
  // used again.
  editor_options_init(options);
}
