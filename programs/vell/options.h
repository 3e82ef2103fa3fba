// The process-wide option record of vell, the ordered list of encoder settings, and the
// command-line parsing that fills them. The record is filled once before the first file and is
// read-only afterwards (the run driver alone may raise padding_length for --replay-gain).
#ifndef VELL_PROGRAM_OPTIONS_H
#define VELL_PROGRAM_OPTIONS_H

#include <cstdint>

#include "libvell/format.h"

constexpr uint32_t kMaxEncoderSettings = 64;
constexpr uint32_t kMaxPictures = 64;
// Capacity of the seek point request text, terminator included.
constexpr uint32_t kSeekpointsTextSize = 5000;
// Limits of the numeric encoder options.
constexpr int32_t kMinBlocksize = 16;
constexpr int32_t kMaxBlocksize = 65535;
constexpr uint32_t kMinQlpCoeffPrecision = 5;

enum ReplayGainLimiter : uint32_t { LIMITER_NONE = 0, LIMITER_PEAK = 1, LIMITER_HARD = 2 };

struct ReplayGainApplySpec {
  bool apply;
  bool use_album_gain;
  ReplayGainLimiter limiter;
  uint32_t noise_shaping;  // 0 none, 1 low, 2 medium, 3 high
  double preamp_db;        // always finite
};

struct AnalysisOptions {
  bool residual_text;
  bool residual_gnuplot;
};

// Raw PCM format given on the command line; each field is -1 when not given.
struct RawFormatOptions {
  int32_t is_big_endian;
  int32_t is_unsigned;
  int32_t channels;
  int32_t bits_per_sample;
  int32_t sample_rate;
};

enum EncoderSettingKind : uint32_t {
  SETTING_BLOCKSIZE = 0,
  SETTING_COMPRESSION_LEVEL = 1,
  SETTING_DO_MID_SIDE_STEREO = 2,
  SETTING_LOOSE_MID_SIDE_STEREO = 3,
  SETTING_APODIZATION = 4,
  SETTING_MAX_LPC_ORDER = 5,
  SETTING_QLP_COEFF_PRECISION = 6,
  SETTING_DO_QLP_COEFF_PREC_SEARCH = 7,
  SETTING_DO_ESCAPE_CODING = 8,
  SETTING_DO_EXHAUSTIVE_MODEL_SEARCH = 9,
  SETTING_MIN_RESIDUAL_PARTITION_ORDER = 10,
  SETTING_MAX_RESIDUAL_PARTITION_ORDER = 11,
  SETTING_RICE_PARAMETER_SEARCH_DIST = 12
};

// One encoder setting. Which member of setting_value is meant follows from the kind:
// text for SETTING_APODIZATION (the option's argument, borrowed from the command line), flag
// for the SETTING_DO_* and SETTING_LOOSE_* kinds, integer for the others.
struct EncoderSettingStep {
  EncoderSettingKind kind;
  union {
    int32_t integer;
    bool flag;
    const char *text;
  } setting_value;
};

// Texts are borrowed from the command line unless said otherwise.
struct EncoderDecoderOptions {
  bool help;
  bool explain;
  bool version;
  bool decode;  // also set by test and analysis modes
  bool verify;
  bool warnings_as_errors;
  bool force;
  bool decode_through_errors;
  ReplayGainApplySpec replay_gain_apply;
  bool lax;
  bool test;
  bool analyze;
  bool to_stdout;
  bool force_aiff_format;
  bool force_raw_format;
  bool delete_input_file;
  bool keep_foreign_metadata;
  bool replay_gain;
  bool ignore_chunk_sizes;
  bool sector_align;
  bool utf8_convert;
  const char *output_name;    // -o, or null
  const char *output_prefix;  // or null
  AnalysisOptions analysis;
  int32_t padding_length;  // -1: the encoder's default rule
  // Applied in order by the encoder set-up; entry 0 is always compression level 5.
  uint32_t num_encoder_settings;
  EncoderSettingStep encoder_settings[kMaxEncoderSettings];
  const char *skip;   // parsed per file, or null
  const char *until;  // parsed per file, or null
  const char *cue;    // parsed per file, or null
  RawFormatOptions raw_format;
  int32_t input_size;  // -1 when not given, else > 0
  // The seek point requests, each followed by ';'. NUL-terminated, always shorter than
  // kSeekpointsTextSize.
  char seekpoints[kSeekpointsTextSize];
  int32_t num_seekpoints;  // -1 no request, 0 no seek table, else the number of requests
  const char *cuesheet;    // cue sheet file to import, or null
  bool cued_seekpoints;
  bool channel_map_none;
  uint32_t num_files;
  char **files;  // owned copies of the file arguments, null when there are none
  // Owned VORBIS_COMMENT object: the tags of -T and --tag-from-file. Shared by every file of
  // the run, so per-file additions belong in a per-file copy, never in this object.
  VELL__MetadataObject *tags;
  VELL__MetadataObject *pictures[kMaxPictures];  // owned PICTURE objects
  uint32_t num_pictures;
  bool disable_constant_subframes;
  bool disable_fixed_subframes;
  bool disable_verbatim_subframes;
  bool md5_sum;
};

extern EncoderDecoderOptions option_values;

// Fills the record with its defaults; false when the empty tag object cannot be made.
bool options_set_defaults();
// Scans the command line into the record: 0 when every option was accepted, else 1 (every bad
// option has been reported). The file arguments are copied only on success.
int options_parse_command_line(int argc, char **argv);
// Applies one option: short_code is the scanner's result (0 for a long-only option, named by
// long_name; otherwise long_name is null); argument is the option's argument or null. 0 when
// accepted, nonzero on an error already reported.
int options_apply_one(int short_code, const char *long_name, const char *argument);
// Append one encoder setting; the 65th setting ends the program through fatal_error.
void add_encoder_setting_bool(EncoderSettingKind kind, bool flag);
void add_encoder_setting_text(EncoderSettingKind kind, const char *text);
void add_encoder_setting_int(EncoderSettingKind kind, int32_t value);
// Prints a usage error (at verbosity 1 and above) and the usage-summary line; returns 1.
int report_usage_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Prints "vell <library version>" on the standard output.
void show_version();
// Frees the file copies, the tag object and the pictures.
void options_release();

#endif
