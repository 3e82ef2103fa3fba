// vell's option record: defaults, the command-line scan that fills it, and its release.
#include <getopt.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "grabbag/picture.h"
#include "libvell/metadata.h"
#include "options.h"
#include "utils.h"

// Turns the command line into the process-wide option record. options_set_defaults has to run
// first, since it overwrites the whole record and makes the tag object that -T adds to.
// options_parse_command_line then passes what getopt_long returns to options_apply_one, which
// sends long-only options by name to apply_long_only. Options act in command-line order, so a
// later one can undo an earlier one, while encoder settings are appended to a list rather than
// replaced. A bad option is reported and the scan goes on. options_release frees the owned tags,
// pictures and file names.
EncoderDecoderOptions option_values;

namespace {

// A colon after a letter means that the option takes an argument. The digits are option letters
// too, which is how -0 to -9 arrive in options_apply_one, where 9 is turned down with its own
// message.
const char *const kShortOptions = "0123456789aA:b:cdefFhHl:mMo:pP:q:r:sS:tT:vVw";

// Entries with a short letter return it and behave exactly as that letter; long-only entries
// return 0 and are told apart by name. The scanner takes entries that share flag and value for
// one option, so an abbreviation matching several long-only names would silently pick the
// first: each long-only entry gets a value of its own (stored in a scratch flag) to make such
// an abbreviation ambiguous.
int long_only_scratch = 0;
// Fills the last two fields of an entry, flag and val. With a non-null flag getopt_long stores val
// there and returns 0, so the number only has to be unique among the long-only entries; nothing
// reads it back.
#define LONG_ONLY(n) &long_only_scratch, (n)
// An entry with a letter needs a case in options_apply_one, and a long-only one needs an unused
// number here and a branch in apply_long_only that matches its name exactly. Several names may
// share a letter: --best acts as -8 and --fast as -0. The all-zero last entry is what stops
// getopt_long.
const struct option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"explain", no_argument, nullptr, 'H'},
    {"version", no_argument, nullptr, 'v'},
    {"decode", no_argument, nullptr, 'd'},
    {"analyze", no_argument, nullptr, 'a'},
    {"test", no_argument, nullptr, 't'},
    {"stdout", no_argument, nullptr, 'c'},
    {"silent", no_argument, nullptr, 's'},
    {"totally-silent", no_argument, LONG_ONLY(1)},
    {"warnings-as-errors", no_argument, nullptr, 'w'},
    {"force", no_argument, nullptr, 'f'},
    {"delete-input-file", no_argument, LONG_ONLY(2)},
    {"keep-foreign-metadata", no_argument, LONG_ONLY(3)},
    {"output-prefix", required_argument, LONG_ONLY(4)},
    {"output-name", required_argument, nullptr, 'o'},
    {"skip", required_argument, LONG_ONLY(5)},
    {"until", required_argument, LONG_ONLY(6)},
    {"channel-map", required_argument, LONG_ONLY(7)},
    {"decode-through-errors", no_argument, nullptr, 'F'},
    {"cue", required_argument, LONG_ONLY(8)},
    {"apply-replaygain-which-is-not-lossless", optional_argument, LONG_ONLY(9)},
    {"cuesheet", required_argument, LONG_ONLY(10)},
    {"no-cued-seekpoints", no_argument, LONG_ONLY(11)},
    {"picture", required_argument, LONG_ONLY(12)},
    {"tag", required_argument, nullptr, 'T'},
    {"tag-from-file", required_argument, LONG_ONLY(13)},
    {"compression-level-0", no_argument, nullptr, '0'},
    {"compression-level-1", no_argument, nullptr, '1'},
    {"compression-level-2", no_argument, nullptr, '2'},
    {"compression-level-3", no_argument, nullptr, '3'},
    {"compression-level-4", no_argument, nullptr, '4'},
    {"compression-level-5", no_argument, nullptr, '5'},
    {"compression-level-6", no_argument, nullptr, '6'},
    {"compression-level-7", no_argument, nullptr, '7'},
    {"compression-level-8", no_argument, nullptr, '8'},
    {"compression-level-9", no_argument, nullptr, '9'},
    {"best", no_argument, nullptr, '8'},
    {"fast", no_argument, nullptr, '0'},
    {"verify", no_argument, nullptr, 'V'},
    {"force-aiff-format", no_argument, LONG_ONLY(14)},
    {"force-raw-format", no_argument, LONG_ONLY(15)},
    {"lax", no_argument, LONG_ONLY(16)},
    {"replay-gain", no_argument, LONG_ONLY(17)},
    {"ignore-chunk-sizes", no_argument, LONG_ONLY(18)},
    {"sector-align", no_argument, LONG_ONLY(19)},
    {"seekpoint", required_argument, nullptr, 'S'},
    {"padding", required_argument, nullptr, 'P'},
    {"blocksize", required_argument, nullptr, 'b'},
    {"exhaustive-model-search", no_argument, nullptr, 'e'},
    {"max-lpc-order", required_argument, nullptr, 'l'},
    {"apodization", required_argument, nullptr, 'A'},
    {"mid-side", no_argument, nullptr, 'm'},
    {"adaptive-mid-side", no_argument, nullptr, 'M'},
    {"qlp-coeff-precision-search", no_argument, nullptr, 'p'},
    {"qlp-coeff-precision", required_argument, nullptr, 'q'},
    {"rice-partition-order", required_argument, nullptr, 'r'},
    {"endian", required_argument, LONG_ONLY(20)},
    {"channels", required_argument, LONG_ONLY(21)},
    {"bps", required_argument, LONG_ONLY(22)},
    {"sample-rate", required_argument, LONG_ONLY(23)},
    {"sign", required_argument, LONG_ONLY(24)},
    {"input-size", required_argument, LONG_ONLY(25)},
    {"residual-gnuplot", no_argument, LONG_ONLY(26)},
    {"residual-text", no_argument, LONG_ONLY(27)},
    {"no-decode-through-errors", no_argument, LONG_ONLY(28)},
    {"no-silent", no_argument, LONG_ONLY(29)},
    {"no-force", no_argument, LONG_ONLY(30)},
    {"no-seektable", no_argument, LONG_ONLY(31)},
    {"no-delete-input-file", no_argument, LONG_ONLY(32)},
    {"no-keep-foreign-metadata", no_argument, LONG_ONLY(33)},
    {"no-replay-gain", no_argument, LONG_ONLY(34)},
    {"no-ignore-chunk-sizes", no_argument, LONG_ONLY(35)},
    {"no-sector-align", no_argument, LONG_ONLY(36)},
    {"no-utf8-convert", no_argument, LONG_ONLY(37)},
    {"no-lax", no_argument, LONG_ONLY(38)},
    {"no-exhaustive-model-search", no_argument, LONG_ONLY(39)},
    {"no-mid-side", no_argument, LONG_ONLY(40)},
    {"no-adaptive-mid-side", no_argument, LONG_ONLY(41)},
    {"no-qlp-coeff-prec-search", no_argument, LONG_ONLY(42)},
    {"no-padding", no_argument, LONG_ONLY(43)},
    {"no-verify", no_argument, LONG_ONLY(44)},
    {"no-warnings-as-errors", no_argument, LONG_ONLY(45)},
    {"no-residual-gnuplot", no_argument, LONG_ONLY(46)},
    {"no-residual-text", no_argument, LONG_ONLY(47)},
    {"disable-constant-subframes", no_argument, LONG_ONLY(48)},
    {"disable-fixed-subframes", no_argument, LONG_ONLY(49)},
    {"disable-verbatim-subframes", no_argument, LONG_ONLY(50)},
    {"no-md5-sum", no_argument, LONG_ONLY(51)},
    {nullptr, 0, nullptr, 0},
};
#undef LONG_ONLY
// 88 options plus the terminating entry; adding or removing an option means changing this number
// as well.
static_assert(sizeof kLongOptions / sizeof kLongOptions[0] == 88 + 1);

// Makes the PICTURE block of one --picture specification: null with *error set on failure.
VELL__MetadataObject *parse_picture_specification(const char *specification, const char **error) {
  // The new object belongs to this function until it is returned, so the refusal below has to
  // delete it before giving up. On success it passes to the caller.
  VELL__MetadataObject *picture = grabbag__picture_parse_specification(specification, error);
  if (picture == nullptr) return nullptr;
  // A picture the encoder would refuse is refused here, once, instead of failing every file.
  if (!VELL__format_picture_is_legal(&picture->data.picture, error)) {
    VELL__metadata_object_delete(picture);
    return nullptr;
  }
  return picture;
}

// The room is checked before the specification is parsed, so no object is ever made that has no
// slot to go to. Once stored, the picture is owned by the record and is freed by options_release.
int apply_picture(const char *argument) {
  if (option_values.num_pictures == kMaxPictures)
    return report_usage_error("ERROR: too many --picture arguments, only %u allowed\n", kMaxPictures);
  const char *error = nullptr;
  VELL__MetadataObject *picture = parse_picture_specification(argument, &error);
  if (picture == nullptr) return report_usage_error("ERROR: (--picture) %s\n", error);
  option_values.pictures[option_values.num_pictures++] = picture;
  return 0;
}

int apply_tag(const char *argument, bool value_from_file) {
  const char *error = nullptr;
  // The conversion choice is read at this moment, so --no-utf8-convert affects only the tags that
  // come after it on the command line.
  if (add_tag_entry(option_values.tags, argument, value_from_file, !option_values.utf8_convert, &error)) return 0;
  return report_usage_error(value_from_file ? "ERROR: (--tag-from-file) %s\n" : "ERROR: (-T/--tag) %s\n", error);
}

// Reads an optional preamp number followed by flag letters. For example "-3aLn2" gives a preamp of
// -3 dB, album gain, the hard limiter and noise shaping 2. Without an argument only apply is set,
// and the other fields keep what they held, which is the defaults unless an earlier specification
// changed them.
int apply_replaygain_spec(const char *long_name, const char *argument) {
  ReplayGainApplySpec &spec = option_values.replay_gain_apply;
  spec.apply = true;
  if (argument == nullptr) return 0;
  // A specification starts from no limiter and no noise shaping, so the defaults for these two
  // hold only when no argument is given. The album or track choice is not reset and stays as it
  // was unless 'a' or 't' appears.
  spec.limiter = LIMITER_NONE;
  spec.noise_shaping = 0;
  char *rest = nullptr;
  // When the text does not start with a number, strtod returns 0 and leaves rest at the beginning.
  // A specification made of letters alone, such as "tl", therefore means a preamp of 0 dB.
  const double preamp = std::strtod(argument, &rest);
  // An infinite or undefined gain would turn every sample into noise.
  if (!std::isfinite(preamp))
    return report_usage_error("ERROR: bad specification string \"%s\" for --%s\n", argument, long_name);
  spec.preamp_db = preamp;
  for (const char *p = rest; *p != '\0'; p++) {
    switch (*p) {
      case 'a':
        spec.use_album_gain = true;
        break;
      case 't':
        spec.use_album_gain = false;
        break;
      case 'l':
        spec.limiter = LIMITER_PEAK;
        break;
      case 'L':
        spec.limiter = LIMITER_HARD;
        break;
      case 'n':
        // The digit belongs to the 'n', so it is skipped here; otherwise the loop would meet it
        // next and reject it. An 'n' without a digit from 0 to 3 falls through to the error.
        if (p[1] >= '0' && p[1] <= '3') {
          spec.noise_shaping = static_cast<uint32_t>(p[1] - '0');
          p++;
          break;
        }
        [[fallthrough]];
      default:
        return report_usage_error("ERROR: bad specification string \"%s\" for --%s\n", argument, long_name);
    }
  }
  return 0;
}

// Collects the requests in one text, each closed by ';': "-S 10x -S 5s" leaves "10x;5s;" and a
// count of 2. The argument "-" drops what was gathered so far and leaves a count of 0, meaning no
// seek table; a later -S starts collecting again.
int apply_seekpoint(const char *argument) {
  if (std::strcmp(argument, "-") == 0) {
    option_values.num_seekpoints = 0;
    option_values.seekpoints[0] = '\0';
    return 0;
  }
  // The count is -1 until the first request, and counting on from there would give 0, the value
  // that means no seek table.
  if (option_values.num_seekpoints < 0) option_values.num_seekpoints = 0;
  option_values.num_seekpoints++;
  const size_t used = std::strlen(option_values.seekpoints);
  const size_t length = std::strlen(argument);
  // The two extra bytes are the ';' and the terminator. The longest text that passes has used +
  // length equal to 4997, which fills 4999 of the 5000 bytes, so the writes below stay inside the
  // array.
  if (used + length + 2 >= kSeekpointsTextSize) return report_usage_error("ERROR: too many seekpoints requested\n");
  std::memcpy(option_values.seekpoints + used, argument, length);
  option_values.seekpoints[used + length] = ';';
  option_values.seekpoints[used + length + 1] = '\0';
  return 0;
}

int apply_padding(const char *argument) {
  int32_t value = 0;
  const bool fits = parse_decimal_int32(argument, &value);
  // The sign is tested before the fit, so a negative number too long for 32 bits, which saturates
  // at the lower end, is still reported as negative and not as too large.
  if (value < 0) return report_usage_error("ERROR: argument to -%c must be >= 0; for no padding use -%c-\n", 'P', 'P');
  if (!fits) return report_usage_error("ERROR: argument to -%c is too large\n", 'P');
  option_values.padding_length = value;
  return 0;
}

// Values beyond the 32-bit range saturate, so they fail the range checks below instead of
// wrapping into them.
int32_t decimal_argument(const char *argument) {
  int32_t value = 0;
  // The result telling whether the number fitted can be dropped, because a saturated value lies
  // outside the ranges checked by the callers: "-b 99999999999" becomes INT32_MAX, well above
  // 65535.
  parse_decimal_int32(argument, &value);
  return value;
}

// Takes either a maximum alone or a pair "min,max". "-r 3" appends minimum 0 and maximum 3; "-r
// 2,6" appends minimum 2 and maximum 6. Both forms write the two settings, so a minimum from an
// earlier -r does not linger.
int apply_rice_partition_order(const char *argument) {
  constexpr uint32_t kMaxOrder = VELL__MAX_RICE_PARTITION_ORDER;
  const char *comma = std::strchr(argument, ',');
  if (comma == nullptr) {
    add_encoder_setting_int(SETTING_MIN_RESIDUAL_PARTITION_ORDER, 0);
    const int32_t max = decimal_argument(argument);
    // The limit is unsigned, so it is cast before comparing; in an unsigned comparison a negative
    // value would turn into a huge one.
    if (max < 0 || max > static_cast<int32_t>(kMaxOrder))
      return report_usage_error(
          "ERROR: invalid value '%d' for residual partition order (-%c), must be between 0 and %u, inclusive\n", max,
          'r', kMaxOrder);
    add_encoder_setting_int(SETTING_MAX_RESIDUAL_PARTITION_ORDER, max);
    return 0;
  }
  // The whole argument is passed, comma included, so this relies on the number parser stopping at
  // the first character that is not part of the number.
  const int32_t min = decimal_argument(argument);
  if (min < 0 || min > static_cast<int32_t>(kMaxOrder))
    return report_usage_error(
        "ERROR: invalid value '%d' for min residual partition order (-%c), must be between 0 and %u, inclusive\n", min,
        'r', kMaxOrder);
  add_encoder_setting_int(SETTING_MIN_RESIDUAL_PARTITION_ORDER, min);
  const int32_t max = decimal_argument(comma + 1);
  if (max < 0 || max > static_cast<int32_t>(kMaxOrder))
    return report_usage_error(
        "ERROR: invalid value '%d' for max residual partition order (-%c), must be between 0 and %u, inclusive\n", max,
        'r', kMaxOrder);
  add_encoder_setting_int(SETTING_MAX_RESIDUAL_PARTITION_ORDER, max);
  return 0;
}

// The argument is a prefix of word, compared over the argument's own length.
bool is_prefix_of(const char *argument, const char *word) {
  // Lets a value be shortened, as in "--endian=b" or "--sign=uns". A longer word fails, since
  // "bigger" is compared over six characters and meets the terminator of "big" at the fourth.
  return std::strncmp(argument, word, std::strlen(argument)) == 0;
}

int apply_input_size(const char *long_name, const char *argument) {
  const char *end = nullptr;
  const int64_t value = parse_int64_decimal(argument, &end);
  // An empty argument needs its own test, because the end pointer then already rests on a
  // terminator and would look like a fully parsed number.
  if (*argument == '\0' || *end != '\0') return report_usage_error("ERROR: --%s must be a number\n", long_name);
  if (value < INT32_MIN || value > INT32_MAX)
    return report_usage_error("ERROR: --%s too large; this build of vell does not support filesizes over 2GB\n",
                              long_name);
  if (value <= 0) return report_usage_error("ERROR: --%s must be > 0\n", long_name);
  // The cast loses nothing after the range check, and the sign check keeps the record's rule that
  // a given size is above 0, with -1 left to mean not given.
  option_values.input_size = static_cast<int32_t>(value);
  return 0;
}

// Reached only for entries that getopt_long reports with code 0. It compares against the full name
// from the table, so an abbreviation typed by the user has been resolved before this point. Most
// branches only set a field; those that parse more return the status of their helper.
int apply_long_only(const char *name, const char *argument) {
  EncoderDecoderOptions &o = option_values;
  auto is = [name](const char *candidate) { return std::strcmp(name, candidate) == 0; };

  if (is("totally-silent")) {
    // Takes effect at once, so usage errors in options further along the command line are no
    // longer printed, though they still make the run fail.
    verbosity = 0;
  } else if (is("delete-input-file")) {
    o.delete_input_file = true;
  } else if (is("keep-foreign-metadata")) {
    o.keep_foreign_metadata = true;
  } else if (is("output-prefix")) {
    o.output_prefix = argument;
  } else if (is("skip")) {
    o.skip = argument;
  } else if (is("until")) {
    o.until = argument;
  } else if (is("channel-map")) {
    if (std::strcmp(argument, "none") != 0)
      return report_usage_error("ERROR: only --channel-map=none currently supported\n");
    o.channel_map_none = true;
  } else if (is("cue")) {
    o.cue = argument;
  } else if (is("apply-replaygain-which-is-not-lossless")) {
    return apply_replaygain_spec(name, argument);
  } else if (is("cuesheet")) {
    o.cuesheet = argument;
  } else if (is("no-cued-seekpoints")) {
    o.cued_seekpoints = false;
  } else if (is("picture")) {
    return apply_picture(argument);
  } else if (is("tag-from-file")) {
    return apply_tag(argument, true);
  } else if (is("force-aiff-format")) {
    o.force_aiff_format = true;
  } else if (is("force-raw-format")) {
    o.force_raw_format = true;
  } else if (is("lax")) {
    o.lax = true;
  } else if (is("replay-gain")) {
    o.replay_gain = true;
  } else if (is("ignore-chunk-sizes")) {
    o.ignore_chunk_sizes = true;
  } else if (is("sector-align")) {
    o.sector_align = true;
  } else if (is("endian")) {
    if (is_prefix_of(argument, "big"))
      o.raw_format.is_big_endian = 1;
    else if (is_prefix_of(argument, "little"))
      o.raw_format.is_big_endian = 0;
    else
      return report_usage_error("ERROR: argument to --endian must be \"big\" or \"little\"\n");
  } else if (is("channels")) {
    // This number and the next two are stored with no range check here; a field left at -1 marks a
    // value that was not given.
    o.raw_format.channels = decimal_argument(argument);
  } else if (is("bps")) {
    o.raw_format.bits_per_sample = decimal_argument(argument);
  } else if (is("sample-rate")) {
    o.raw_format.sample_rate = decimal_argument(argument);
  } else if (is("sign")) {
    if (is_prefix_of(argument, "signed"))
      o.raw_format.is_unsigned = 0;
    else if (is_prefix_of(argument, "unsigned"))
      o.raw_format.is_unsigned = 1;
    else
      return report_usage_error("ERROR: argument to --sign must be \"signed\" or \"unsigned\"\n");
  } else if (is("input-size")) {
    return apply_input_size(name, argument);
  } else if (is("residual-gnuplot")) {
    o.analysis.residual_gnuplot = true;
  } else if (is("residual-text")) {
    o.analysis.residual_text = true;
  } else if (is("no-decode-through-errors")) {
    o.decode_through_errors = false;
  } else if (is("no-silent")) {
    verbosity = 2;
  } else if (is("no-force")) {
    o.force = false;
  } else if (is("no-seektable")) {
    // Zero asks for no seek table, unlike the initial -1, which means that nothing was requested.
    // The text is emptied too so that it agrees with the count.
    o.num_seekpoints = 0;
    o.seekpoints[0] = '\0';
  } else if (is("no-delete-input-file")) {
    o.delete_input_file = false;
  } else if (is("no-keep-foreign-metadata")) {
    o.keep_foreign_metadata = false;
  } else if (is("no-replay-gain")) {
    o.replay_gain = false;
  } else if (is("no-ignore-chunk-sizes")) {
    o.ignore_chunk_sizes = false;
  } else if (is("no-sector-align")) {
    o.sector_align = false;
  } else if (is("no-utf8-convert")) {
    o.utf8_convert = false;
  } else if (is("no-lax")) {
    o.lax = false;
  } else if (is("no-exhaustive-model-search")) {
    // Turning a setting off appends another step instead of removing the earlier one, so its
    // effect depends on its place in the list. It also uses up a slot.
    add_encoder_setting_bool(SETTING_DO_EXHAUSTIVE_MODEL_SEARCH, false);
  } else if (is("no-mid-side") || is("no-adaptive-mid-side")) {
    // Either turns mid-side coding off altogether, not only its adaptive form.
    add_encoder_setting_bool(SETTING_DO_MID_SIDE_STEREO, false);
    add_encoder_setting_bool(SETTING_LOOSE_MID_SIDE_STEREO, false);
  } else if (is("no-qlp-coeff-prec-search")) {
    add_encoder_setting_bool(SETTING_DO_QLP_COEFF_PREC_SEARCH, false);
  } else if (is("no-padding")) {
    // An explicit 0 differs from the initial -1, which leaves the amount to the encoder's default
    // rule.
    o.padding_length = 0;
  } else if (is("no-verify")) {
    o.verify = false;
  } else if (is("no-warnings-as-errors")) {
    o.warnings_as_errors = false;
  } else if (is("no-residual-gnuplot")) {
    o.analysis.residual_gnuplot = false;
  } else if (is("no-residual-text")) {
    o.analysis.residual_text = false;
  } else if (is("disable-constant-subframes")) {
    o.disable_constant_subframes = true;
  } else if (is("disable-fixed-subframes")) {
    o.disable_fixed_subframes = true;
  } else if (is("disable-verbatim-subframes")) {
    o.disable_verbatim_subframes = true;
  } else if (is("no-md5-sum")) {
    o.md5_sum = false;
  }
  return 0;
}

// The single place where the list grows, so the bound is kept here. Entry 0 is taken by the
// default level, which leaves 63 slots for the command line; -m, -M and -r use two each.
void add_encoder_setting(EncoderSettingStep step) {
  if (option_values.num_encoder_settings == kMaxEncoderSettings) fatal_error("too many compression settings");
  option_values.encoder_settings[option_values.num_encoder_settings++] = step;
}

}  // namespace

void add_encoder_setting_bool(EncoderSettingKind kind, bool flag) {
  EncoderSettingStep step{kind, {}};
  step.setting_value.flag = flag;
  add_encoder_setting(step);
}

void add_encoder_setting_text(EncoderSettingKind kind, const char *text) {
  EncoderSettingStep step{kind, {}};
  // Only the pointer is stored, so the text must live as long as the record. Command-line
  // arguments do.
  step.setting_value.text = text;
  add_encoder_setting(step);
}

void add_encoder_setting_int(EncoderSettingKind kind, int32_t value) {
  EncoderSettingStep step{kind, {}};
  step.setting_value.integer = value;
  add_encoder_setting(step);
}

// The constant result lets a caller report and fail in one return statement. At verbosity 0
// nothing is printed, but the 1 is still returned, so a silenced run fails just the same.
int report_usage_error(const char *format, ...) {
  if (verbosity >= 1) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::printf("Type \"vell\" for a usage summary or \"vell --help\" for all options\n");
  }
  return 1;
}

void show_version() { std::printf("vell %s\n", VELL__library_version_string); }

bool options_set_defaults() {
  EncoderDecoderOptions &o = option_values;
  // Clears every field, including owned pointers, without freeing them. Calling this on a filled
  // record needs options_release first, or the file names, tags and pictures would leak.
  o = EncoderDecoderOptions{};
  // These replay gain values count when the option is given without a specification; apply itself
  // stays false until then.
  o.replay_gain_apply.use_album_gain = true;
  o.replay_gain_apply.limiter = LIMITER_HARD;
  o.replay_gain_apply.noise_shaping = 1;
  o.replay_gain_apply.preamp_db = 0.0;
  o.utf8_convert = true;
  o.padding_length = -1;
  // Level 5 sits at the head of the list, so a level or single setting from the command line is
  // applied after it and builds on it.
  o.num_encoder_settings = 1;
  o.encoder_settings[0].kind = SETTING_COMPRESSION_LEVEL;
  o.encoder_settings[0].setting_value.integer = 5;
  o.raw_format = RawFormatOptions{-1, -1, -1, -1, -1};
  o.input_size = -1;
  o.num_seekpoints = -1;
  o.cued_seekpoints = true;
  o.md5_sum = true;
  o.tags = VELL__metadata_object_new(VELL__METADATA_TYPE_VORBIS_COMMENT);
  return o.tags != nullptr;
}

// Letters and the long names that share them end up in the same case. Cases that only set a field
// or append a setting break to the common return of 0, while those with an argument to check may
// return an error that has already been printed.
int options_apply_one(int short_code, const char *long_name, const char *argument) {
  EncoderDecoderOptions &o = option_values;
  switch (short_code) {
    case 0:
      return apply_long_only(long_name, argument);
    case 'h':
      o.help = true;
      break;
    case 'H':
      o.explain = true;
      break;
    case 'v':
      o.version = true;
      break;
    case 'd':
      o.decode = true;
      break;
    case 'a':
      // Analysis, like testing below, is a form of decoding, so code that looks only at decode
      // treats both correctly.
      o.decode = true;
      o.analyze = true;
      break;
    case 't':
      o.decode = true;
      o.test = true;
      break;
    case 'c':
      o.to_stdout = true;
      break;
    case 's':
      verbosity = 1;
      break;
    case 'w':
      o.warnings_as_errors = true;
      break;
    case 'f':
      o.force = true;
      break;
    case 'o':
      o.output_name = argument;
      break;
    case 'F':
      o.decode_through_errors = true;
      break;
    case 'T':
      return apply_tag(argument, false);
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
      // The digits are consecutive in the character set, so '5' - '0' gives 5. Each use adds a
      // step, and earlier levels stay in the list.
      add_encoder_setting_int(SETTING_COMPRESSION_LEVEL, short_code - '0');
      break;
    case '9':
      return report_usage_error("ERROR: compression level '9' is reserved\n");
    case 'V':
      o.verify = true;
      break;
    case 'S':
      return apply_seekpoint(argument);
    case 'P':
      return apply_padding(argument);
    case 'b': {
      const int32_t value = decimal_argument(argument);
      if (value < kMinBlocksize || value > kMaxBlocksize)
        return report_usage_error("ERROR: invalid blocksize (-%c) '%d', must be >= %u and <= %u\n", 'b', value,
                                  static_cast<unsigned>(kMinBlocksize), static_cast<unsigned>(kMaxBlocksize));
      add_encoder_setting_int(SETTING_BLOCKSIZE, value);
      break;
    }
    case 'e':
      add_encoder_setting_bool(SETTING_DO_EXHAUSTIVE_MODEL_SEARCH, true);
      break;
    case 'l': {
      const int32_t value = decimal_argument(argument);
      if (value < 0 || value > static_cast<int32_t>(VELL__MAX_LPC_ORDER))
        return report_usage_error("ERROR: invalid LPC order (-%c) '%d', must be >= %u and <= %u\n", 'l', value, 0u,
                                  VELL__MAX_LPC_ORDER);
      add_encoder_setting_int(SETTING_MAX_LPC_ORDER, value);
      break;
    }
    case 'A':
      add_encoder_setting_text(SETTING_APODIZATION, argument);
      break;
    case 'm':
      add_encoder_setting_bool(SETTING_DO_MID_SIDE_STEREO, true);
      // Both settings are written each time, so -m after -M switches the adaptive form off again
      // instead of inheriting it.
      add_encoder_setting_bool(SETTING_LOOSE_MID_SIDE_STEREO, false);
      break;
    case 'M':
      add_encoder_setting_bool(SETTING_DO_MID_SIDE_STEREO, true);
      add_encoder_setting_bool(SETTING_LOOSE_MID_SIDE_STEREO, true);
      break;
    case 'p':
      add_encoder_setting_bool(SETTING_DO_QLP_COEFF_PREC_SEARCH, true);
      break;
    case 'q': {
      const int32_t value = decimal_argument(argument);
      // Zero is accepted although it lies below the minimum of 5; 1 to 4 and negative values are
      // refused. The casts keep the comparison signed.
      if (value != 0 &&
          (value < static_cast<int32_t>(kMinQlpCoeffPrecision) || value > static_cast<int32_t>(VELL__MAX_QLP_COEFF_PRECISION)))
        return report_usage_error(
            "ERROR: invalid value '%d' for qlp coeff precision (-%c), must be 0 or between %u and %u, inclusive\n",
            value, 'q', kMinQlpCoeffPrecision, VELL__MAX_QLP_COEFF_PRECISION);
      add_encoder_setting_int(SETTING_QLP_COEFF_PRECISION, value);
      break;
    }
    case 'r':
      return apply_rice_partition_order(argument);
    default:
      break;
  }
  return 0;
}

// Works in two stages: options first, then file arguments. A bad option sets failed but does not
// stop the loop, so one run reports every mistake. File names are copied only after a clean scan,
// so on failure the list stays null and the count 0.
int options_parse_command_line(int argc, char **argv) {
  bool failed = false;
  for (;;) {
    // The scanner's own diagnostics obey --totally-silent given before them.
    opterr = verbosity >= 1 ? 1 : 0;
    int option_index = 0;
    const int code = getopt_long(argc, argv, kShortOptions, kLongOptions, &option_index);
    if (code == -1) break;
    if (code == ':' || code == '?') {
      failed = true;
      continue;
    }
    // getopt_long sets the index only for a long option, so the name is looked up just for code 0,
    // which only the long-only entries return.
    const char *long_name = code == 0 ? kLongOptions[option_index].name : nullptr;
    if (options_apply_one(code, long_name, optarg) != 0) failed = true;
  }
  if (failed) return 1;

  // By the end of the scan optind is the index of the first argument that is not an option.
  // getopt_long normally moves such arguments behind the options, so files may be mixed with
  // options on the command line.
  const int remaining = argc - optind;
  option_values.num_files = static_cast<uint32_t>(remaining);
  if (remaining == 0) return 0;
  option_values.files = static_cast<char **>(std::calloc(static_cast<size_t>(remaining), sizeof(char *)));
  if (option_values.files == nullptr) fatal_error("out of memory allocating space for file names list");
  for (int i = 0; i < remaining; i++) option_values.files[i] = strdup_or_die(argv[optind + i]);
  return 0;
}

// Called by main on every path, including after a failed scan, so it must cope with a partly
// filled record: the file list may be null, and only the first num_pictures slots are in use.
// Borrowed texts such as output_name are left alone because they belong to the command line.
void options_release() {
  EncoderDecoderOptions &o = option_values;
  if (o.files != nullptr) {
    for (uint32_t i = 0; i < o.num_files; i++) std::free(o.files[i]);
    std::free(o.files);
    o.files = nullptr;
  }
  VELL__metadata_object_delete(o.tags);
  o.tags = nullptr;
  for (uint32_t i = 0; i < o.num_pictures; i++) VELL__metadata_object_delete(o.pictures[i]);
  o.num_pictures = 0;
}
