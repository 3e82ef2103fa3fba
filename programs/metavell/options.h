// The command line of metavell turned into one record: settings, the operations in
// command-line order, the block selection arguments of the major operations and the files.
#ifndef METAVELL_OPTIONS_H
#define METAVELL_OPTIONS_H

#include <cstdint>

#include "libvell/format.h"

// 0..32 are shorthand operations, 33..38 major operations.
enum EditorOperationKind : uint32_t {
  OPERATION_SHOW_MD5SUM = 0,
  OPERATION_SHOW_MIN_BLOCKSIZE,
  OPERATION_SHOW_MAX_BLOCKSIZE,
  OPERATION_SHOW_MIN_FRAMESIZE,
  OPERATION_SHOW_MAX_FRAMESIZE,
  OPERATION_SHOW_SAMPLE_RATE,
  OPERATION_SHOW_CHANNELS,
  OPERATION_SHOW_BPS,
  OPERATION_SHOW_TOTAL_SAMPLES,
  OPERATION_SET_MD5SUM,
  OPERATION_SET_MIN_BLOCKSIZE,
  OPERATION_SET_MAX_BLOCKSIZE,
  OPERATION_SET_MIN_FRAMESIZE,
  OPERATION_SET_MAX_FRAMESIZE,
  OPERATION_SET_SAMPLE_RATE,
  OPERATION_SET_CHANNELS,
  OPERATION_SET_BPS,
  OPERATION_SET_TOTAL_SAMPLES,
  OPERATION_SHOW_VENDOR_TAG,
  OPERATION_SHOW_TAG,
  OPERATION_REMOVE_ALL_TAGS,
  OPERATION_REMOVE_TAG,
  OPERATION_REMOVE_FIRST_TAG,
  OPERATION_SET_TAG,
  OPERATION_IMPORT_TAGS_FROM,
  OPERATION_EXPORT_TAGS_TO,
  OPERATION_IMPORT_CUESHEET_FROM,
  OPERATION_EXPORT_CUESHEET_TO,
  OPERATION_IMPORT_PICTURE_FROM,
  OPERATION_EXPORT_PICTURE_TO,
  OPERATION_ADD_SEEKPOINT,
  OPERATION_ADD_REPLAY_GAIN,
  OPERATION_ADD_PADDING,
  OPERATION_LIST,
  OPERATION_APPEND,
  OPERATION_REMOVE,
  OPERATION_REMOVE_ALL,
  OPERATION_MERGE_PADDING,
  OPERATION_SORT_PADDING
};

// OPERATION_SHOW_TAG, OPERATION_REMOVE_TAG and OPERATION_REMOVE_FIRST_TAG use field_name only.
struct TagPayload {
  char *field_name;
  char *field;        // the whole NAME=VALUE argument as typed
  char *field_value;  // after the first '='; a file name when value_from_file
  uint32_t value_length;
  bool value_from_file;
};

// The tag, cue sheet and picture imports and exports.
struct FilePayload {
  char *file_name;
  // OPERATION_IMPORT_CUESHEET_FROM: the specification of the OPERATION_ADD_SEEKPOINT that
  // receives the cue sheet's index points, or null. Not owned.
  char **seekpoint_spec_link;
  // OPERATION_EXPORT_PICTURE_TO: the ARGUMENT_BLOCK_NUMBER naming the block, or null. Not owned.
  // While options are read it is held as a position in the argument list (which moves as it
  // grows); the pointer is set once parsing ends.
  bool has_block_number_filter;
  uint32_t block_number_argument;
  const struct EditorArgument *block_number_filter;
};

struct EditorOperation {
  EditorOperationKind kind;
  union {
    uint8_t md5[16];
    uint64_t streaminfo_value;  // 32-bit values except for OPERATION_SET_TOTAL_SAMPLES
    TagPayload tag;
    FilePayload file;
    char *specification;  // OPERATION_IMPORT_PICTURE_FROM, OPERATION_ADD_SEEKPOINT
    uint32_t padding_length;
  } payload;
};

enum EditorArgumentKind : uint32_t {
  ARGUMENT_BLOCK_NUMBER = 0,
  ARGUMENT_BLOCK_TYPE,
  ARGUMENT_EXCEPT_BLOCK_TYPE,
  ARGUMENT_DATA_FORMAT,
  ARGUMENT_FROM_FILE
};

struct BlockTypeFilterEntry {
  VELL__MetadataType type;
  uint8_t application_id[4];  // in stream order
  bool has_application_id;
};

struct EditorArgument {
  EditorArgumentKind kind;
  union {
    struct {
      uint32_t count;
      uint32_t *block_numbers;
    } block_number;
    struct {
      uint32_t count;
      BlockTypeFilterEntry *block_types;
    } block_type;  // ARGUMENT_BLOCK_TYPE and ARGUMENT_EXCEPT_BLOCK_TYPE
    bool is_binary;
    char *file_name;
  } payload;
};

struct EditorOptions {
  bool preserve_modtime;
  int with_filename;  // 1 prefix, 0 not; 2 only until parsing decides by the number of files
  bool utf8_convert;
  bool use_padding;
  bool cued_seekpoints;
  bool help;
  bool version;
  int application_data_format;  // 0 text, 1 hex dump
  EditorOperation *operations;
  uint32_t num_operations;
  uint32_t operations_capacity;
  uint32_t num_shorthand_operations;
  uint32_t num_major_operations;
  bool has_block_type;
  bool has_except_block_type;
  EditorArgument *arguments;
  uint32_t num_arguments;
  uint32_t arguments_capacity;
  uint32_t num_files;
  char **files;
};

void editor_options_init(EditorOptions *options);
// Reads every option and the file names and makes the checks that need the whole line. False
// when anything was refused; the messages and the short usage have been printed.
bool editor_options_parse(int argc, char *argv[], EditorOptions *options);
// Applies option option_index of the table with its argument. False when the value was
// refused (the message has been printed).
bool editor_options_apply_one(int option_index, const char *option_argument,
                              EditorOptions *options);
void editor_options_free(EditorOptions *options);

// Appends a cleared operation of kind, counts it and returns it (valid until the next append).
EditorOperation *append_shorthand_operation(EditorOptions *options, EditorOperationKind kind);
EditorOperation *append_major_operation(EditorOptions *options, EditorOperationKind kind);
EditorOperation *store_operation(EditorOptions *options, const EditorOperation *operation);
EditorArgument *append_argument(EditorOptions *options, EditorArgumentKind kind);
EditorArgument *store_argument(EditorOptions *options, const EditorArgument *argument);
EditorOperation *find_operation_of_kind(const EditorOptions *options, EditorOperationKind kind);
EditorArgument *find_argument_of_kind(const EditorOptions *options, EditorArgumentKind kind);

// Value readers. Each returns false when the text is refused; owned copies come from malloc.
bool read_md5_argument(const char *text, uint8_t md5[16]);
bool read_uint32_argument(const char *text, uint32_t *value);
bool read_uint64_argument(const char *text, uint64_t *value);
// False when the digits do not fit in 64 bits.
bool digits_to_uint64(const char *text, uint64_t *value);
bool read_nonempty_argument(const char *text, char **copy);
bool read_field_name_argument(const char *text, char **copy, const char **violation);
bool read_seekpoint_argument(const char *text, char **copy, const char **violation);
bool read_padding_argument(const char *text, uint32_t *length);
bool read_block_number_list(const char *text, EditorArgument *argument);
bool read_block_type_list(const char *text, EditorArgument *argument);
bool read_data_format(const char *text, bool *is_binary);
bool read_application_data_format(const char *text, int *format);
void warn_streaminfo_setter(const char *option_name);

#endif
