/*
 * Prints the command-line help of metavell in a short and a long form, optionally headed by an
 * error message. Both forms print the banner and then the option summary; the long one goes on
 * with the shorthand and major operations. The long texts are constants, and the shorthand text is
 * cut in two so that the picture types can be printed from the library's name table in between.
 * Both forms return whether a message was given, so that a caller can tell an error from a plain
 * request for help.
 */
#include <cstdarg>
#include <cstdio>

#include "libvell/format.h"
#include "utils.h"

namespace {

const char kRule[] =
    "=============================================================================="
    "\n";

// Must end with the line that introduces the picture types, because print_long_usage prints the
// numbered list straight after it. The text is written with fputs, not as a format, so a percent
// sign in it needs no doubling. It has to change together with the code it describes:
// run_tag_operation creates the missing tag block for --set-tag and --import-tags-from, and
// --remove-all-tags belongs before an import because run_shorthand_operations_on_file keeps
// command-line order; the other way round the imported tags would be removed too.
const char *const kShorthandParagraphsBeforePictureTypes =
    "--show-md5sum         Show the MD5 signature from the STREAMINFO block.\n"
    "--show-min-blocksize  Show the minimum block size from the STREAMINFO block.\n"
    "--show-max-blocksize  Show the maximum block size from the STREAMINFO block.\n"
    "--show-min-framesize  Show the minimum frame size from the STREAMINFO block.\n"
    "--show-max-framesize  Show the maximum frame size from the STREAMINFO block.\n"
    "--show-sample-rate    Show the sample rate from the STREAMINFO block.\n"
    "--show-channels       Show the number of channels from the STREAMINFO block.\n"
    "--show-bps            Show the # of bits per sample from the STREAMINFO block.\n"
    "--show-total-samples  Show the total # of samples from the STREAMINFO block.\n"
    "\n"
    "--show-vendor-tag     Show the vendor string from the VORBIS_COMMENT block.\n"
    "--show-tag=NAME       Show all tags where the the field name matches 'NAME'.\n"
    "--remove-tag=NAME     Remove all tags whose field name is 'NAME'.\n"
    "--remove-first-tag=NAME  Remove first tag whose field name is 'NAME'.\n"
    "--remove-all-tags     Remove all tags, leaving only the vendor string.\n"
    "--set-tag=FIELD       Add a tag.  The FIELD must comply with the Vorbis comment\n"
    "                      rules, that is have the form \"NAME=VALUE\".  When the file\n"
    "                      has no tag block yet, one is created.\n"
    "--set-tag-from-file=FIELD   Like --set-tag, except the VALUE is a filename\n"
    "                      whose contents are read verbatim and become the value.\n"
    "                      Unless --no-utf8-convert is given, the contents are\n"
    "                      converted to UTF-8 from the local charset.  This can\n"
    "                      store a cuesheet in a tag, for example\n"
    "                      --set-tag-from-file=\"CUESHEET=image.cue\".  Binary data\n"
    "                      does not belong in tags; use APPLICATION blocks for it.\n"
    "--import-tags-from=FILE Import tags from a file.  Use '-' for stdin.  Each line\n"
    "                      has the form NAME=VALUE.  Multi-line comments are not\n"
    "                      supported.  Give --remove-all-tags and/or\n"
    "                      --no-utf8-convert before --import-tags-from if needed.\n"
    "                      With '-' (stdin) only one VELL file may be given.\n"
    "--export-tags-to=FILE Export tags to a file.  Use '-' for stdout.  Each line\n"
    "                      has the form NAME=VALUE.  Give --no-utf8-convert if\n"
    "                      needed.\n"
    "--import-cuesheet-from=FILE  Import a cuesheet from a file.  Use '-' for stdin.\n"
    "                      Only one VELL file may be given.  A seekpoint is added to\n"
    "                      the SEEKTABLE for each index point of the cuesheet unless\n"
    "                      --no-cued-seekpoints is given.\n"
    "--export-cuesheet-to=FILE  Export CUESHEET block to a cuesheet file, suitable\n"
    "                      for CD authoring software.  Use '-' for stdout.  Only one\n"
    "                      VELL file may be given.\n"
    "--import-picture-from=FILENAME|SPECIFICATION  Import a picture and store it in a\n"
    "                      PICTURE metadata block.  Give either the picture file's\n"
    "                      name or a specification whose parts are separated by '|'\n"
    "                      (pipe) characters; parts may be left empty to get their\n"
    "                      defaults.  A FILENAME alone is shorthand for\n"
    "                      \"||||FILENAME\".  The specification reads:\n"
    "         [TYPE]|[MIME-TYPE]|[DESCRIPTION]|[WIDTHxHEIGHTxDEPTH[/COLORS]]|FILE\n"
    "           TYPE is optional; it is a number from one of:\n";

// Takes up right after the last picture type, so its first line carries on the description of
// TYPE. Two passages mirror the code of the shorthand mode: ReplayGain runs after all files are
// written, and repeated --add-seekpoint options add up because the first one inserts a SEEKTABLE
// into the chain if there is none and the later ones find it there. The padding length excludes
// the header: --add-padding=100 takes up 104 bytes.
const char *const kShorthandParagraphsAfterPictureTypes =
    "                      The default is 3 (front cover).  There may only be one\n"
    "                      picture each of type 1 and 2 in a file.\n"
    "                      MIME-TYPE is optional; when left blank it is detected\n"
    "                      from the file.  image/jpeg and image/png are the best\n"
    "                      supported.  The MIME type --> means that FILE is a URL\n"
    "                      of the picture, a use that is discouraged.\n"
    "                      DESCRIPTION is optional; the default is an empty string.\n"
    "                      The resolution part may be left empty for image/jpeg,\n"
    "                      image/png and image/gif, whose files tell it.  Otherwise\n"
    "                      give the width and height in pixels and the colour depth\n"
    "                      in bits per pixel, and for an indexed image also the\n"
    "                      number of colours.\n"
    "                      FILE is the path of the picture file, or the URL when the\n"
    "                      MIME type is -->.\n"
    "--export-picture-to=FILE  Export PICTURE block to a file.  Use '-' for stdout.\n"
    "                      Only one VELL file may be given.  The first PICTURE block\n"
    "                      is exported unless --export-picture-to is preceded by a\n"
    "                      --block-number=# option naming the block to export; the\n"
    "                      block number is the one shown by --list.\n"
    "--add-replay-gain     Calculates the title and album gains/peaks of the given\n"
    "                      VELL files, treated as one album, and stores them in the\n"
    "                      VORBIS_COMMENT block.  Existing ReplayGain tags are\n"
    "                      replaced.  With only one VELL file the album and title\n"
    "                      gains are the same.  The operation needs two passes and\n"
    "                      so runs last, after all other operations are completed\n"
    "                      and written.  All VELL files must have the same\n"
    "                      resolution, sample rate and number of channels.  The\n"
    "                      sample rate must be one of 8, 11.025, 12, 16, 22.05, 24,\n"
    "                      32, 44.1 or 48 kHz.\n"
    "--remove-replay-gain  Removes the ReplayGain tags.\n"
    "--add-seekpoint={#|X|#x|#s}  Add seek points to a SEEKTABLE block\n"
    "       #  : a specific sample number for a seek point\n"
    "       X  : a placeholder point (always goes at the end of the SEEKTABLE)\n"
    "       #x : # evenly spaced seekpoints, the first being at sample 0\n"
    "       #s : a seekpoint every # seconds; # does not have to be a whole number\n"
    "                      When there is no SEEKTABLE block, one is created;\n"
    "                      otherwise the points are added to the existing table and\n"
    "                      duplicates become placeholder points.  The option may be\n"
    "                      given many times; the table is the union of all values.\n"
    "                      Example: --add-seekpoint=100x --add-seekpoint=3.5s adds\n"
    "                      100 evenly spaced seekpoints and a seekpoint every 3.5\n"
    "                      seconds.\n"
    "--add-padding=length  Add a padding block of the given length (in bytes).\n"
    "                      The new block's overall length is 4 + length; the extra\n"
    "                      4 bytes are the metadata block header.\n";

// Covers the major operations, of which the summary allows one per run. In the APPLICATION example
// the first character is the highest byte: a, b, c and d are 0x61, 0x62, 0x63 and 0x64, which
// gives 0x61626364. Each literal carries its own line end; without it two lines of the help would
// run together.
const char *const kMajorParagraphs =
    "--version\n"
    "    Show the metavell version number.\n"
    "--list\n"
    "    List the contents of one or more metadata blocks to stdout.  By default\n"
    "    all metadata blocks are listed in text form.  The following options change\n"
    "    what is listed:\n"
    "\n"
    "    --block-number=#[,#[...]]\n"
    "    An optional comma-separated list of block numbers to show.  The first\n"
    "    block, the STREAMINFO block, is block 0.\n"
    "\n"
    "    --block-type=type[,type[...]]\n"
    "    --except-block-type=type[,type[...]]\n"
    "    An optional comma-separated list of block types to include or to ignore.\n"
    "    Only one of --block-type and --except-block-type may be used.\n"
    "    The valid block types are: STREAMINFO, PADDING, APPLICATION, SEEKTABLE,\n"
    "    VORBIS_COMMENT.  You may narrow down the types of APPLICATION blocks\n"
    "    displayed as follows:\n"
    "        APPLICATION:abcd        The APPLICATION block(s) whose textual repre-\n"
    "                                sentation of the 4-byte ID is \"abcd\"\n"
    "        APPLICATION:0xXXXXXXXX  The APPLICATION block(s) whose hexadecimal big-\n"
    "                                endian representation of the 4-byte ID is\n"
    "                                \"0xXXXXXXXX\".  For the example \"abcd\" above the\n"
    "                                hexadecimal equivalalent is 0x61626364\n"
    "\n"
    "    NOTE: if both --block-number and --[except-]block-type are specified,\n"
    "          the result is the logical AND of both arguments.\n"
    "\n"
    "    --application-data-format=hexdump|text\n"
    "    APPLICATION blocks often hold binary data.  To see their contents as a\n"
    "    hex dump instead of as they are, give --application-data-format=hexdump\n"
    "    (the default is text).\n"
    "\n"
    "--remove\n"
    "    Remove one or more metadata blocks from the metadata.  Unless\n"
    "    --dont-use-padding is given, the blocks are replaced with padding.  The\n"
    "    STREAMINFO block cannot be removed.\n"
    "\n"
    "    --block-number=#[,#[...]]\n"
    "    --block-type=type[,type[...]]\n"
    "    --except-block-type=type[,type[...]]\n"
    "    See --list above for usage.\n"
    "\n"
    "    NOTE: if both --block-number and --[except-]block-type are specified,\n"
    "          the result is the logical AND of both arguments.\n"
    "\n"
    "--remove-all\n"
    "    Remove all metadata blocks except the STREAMINFO block.  Unless\n"
    "    --dont-use-padding is given, the blocks are replaced with padding.\n"
    "\n"
    "--merge-padding\n"
    "    Merge adjacent PADDING blocks into single blocks.\n"
    "\n"
    "--sort-padding\n"
    "    Move all PADDING blocks to the end of the metadata and merge them into a\n"
    "    single block.\n";

}  // namespace

// Ends at the closing rule with no blank line after it; both callers add that line themselves. The
// stream is a parameter because the short help goes to stderr while the long help may go to
// stdout.
void print_banner(FILE *stream) {
  std::fputs(kRule, stream);
  // The one part of the banner that needs formatting. The version is taken from
  // VELL__library_version_string, so there is no number here to keep up to date.
  std::fprintf(stream, "metavell - Command-line VELL metadata editor version %s\n",
               VELL__library_version_string);
  std::fputs(
      "vell is free software: you may use, copy, change and pass it on under the\n"
      "terms of the licence that comes with it.\n"
      "\n"
      "It comes without any warranty, not even that it suits a particular purpose.\n",
      stream);
  std::fputs(kRule, stream);
}

// Shared by the short and the long help, so an option described here appears in both, while the
// operations are described only in the long one.
void print_usage_summary(FILE *stream) {
  std::fputs(
      "Usage:\n"
      "  metavell [options] [operations] VELLfile [VELLfile ...]\n"
      "\n"
      "Use metavell to list, add, remove, or edit metadata in one or more VELL files.\n"
      "You may perform one major operation, or many shorthand operations at a time.\n"
      "\n"
      "Options:\n"
      "--preserve-modtime    Preserve the original modification time in spite of edits\n"
      "--with-filename       Prefix each output line with the VELL file name\n"
      "                      (the default if more than one VELL file is specified)\n"
      "--no-filename         Do not prefix each output line with the VELL file name\n"
      "                      (the default if only one VELL file is specified)\n"
      "--no-utf8-convert     Do not convert tags from UTF-8 to local charset,\n"
      "                      or vice versa.  This is useful for scripts, and setting\n"
      "                      tags in situations where the locale is wrong.\n"
      "--dont-use-padding    By default metavell tries to use padding where possible\n"
      "                      to avoid rewriting the entire file if the metadata size\n"
      "                      changes.  Use this option to tell metavell to not take\n"
      "                      advantage of padding this way.\n",
      stream);
}

// The message is a printf format and the further arguments must match it; a literal percent sign
// has to be written as %%. No line end is added, so the message must bring its own or the banner
// starts on the same line. Everything goes to stderr, with or without a message.
bool print_short_usage(const char *message, ...) {
  // A null message means there is no error text; it has to be caught here because vfprintf must
  // not be given a null format.
  if (message != nullptr) {
    va_list values;
    // Starts after the last named parameter, message; va_end has to follow in this same function
    // before it returns.
    va_start(values, message);
    std::vfprintf(stderr, message, values);
    va_end(values);
  }
  print_banner(stderr);
  std::fputs("\n", stderr);
  std::fputs("This is the short help; for full help use 'metavell --help'\n", stderr);
  std::fputs("\n", stderr);
  print_usage_summary(stderr);
  // True after an error message, false for plain help. The value says nothing about whether the
  // printing itself worked.
  return message != nullptr;
}

// Same rules for the message as in print_short_usage, but the stream depends on it: help that was
// asked for goes to stdout, where it can be piped into a pager, and help after an error goes to
// stderr as a whole, so that stdout holds none of it.
bool print_long_usage(const char *message, ...) {
  FILE *stream = stdout;
  if (message != nullptr) {
    stream = stderr;
    va_list values;
    va_start(values, message);
    std::vfprintf(stderr, message, values);
    va_end(values);
  }
  print_banner(stream);
  std::fputs("\n", stream);
  print_usage_summary(stream);
  std::fputs("\n", stream);
  std::fputs("Shorthand operations:\n", stream);
  // This text, the loop and the second text belong together in this order: the first ends in the
  // line that announces the list, the loop prints the list, and the second goes on with the
  // default type.
  std::fputs(kShorthandParagraphsBeforePictureTypes, stream);
  // Types 0 to 20. The bound is fixed, so VELL__PictureTypeNames must hold at least 21 names, and
  // a type added to the table shows up here only when the bound is raised. The number is
  // right-aligned in 15 columns: type 3 is preceded by 14 spaces and type 20 by 13, which keeps
  // the colons in line.
  for (unsigned type = 0; type < 21; type++)
    std::fprintf(stream, "%15u: %s\n", type, VELL__PictureTypeNames[type]);
  std::fputs(kShorthandParagraphsAfterPictureTypes, stream);
  std::fputs("\n", stream);
  std::fputs("Major operations:\n", stream);
  std::fputs(kMajorParagraphs, stream);
  return message != nullptr;
}
