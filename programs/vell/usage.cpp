/*
 * Prints the help screens to standard output: a short help, a long option list and a detailed
 * explanation, each put together from constant tables of lines. Every screen opens with the same
 * header, and the two longer ones then add the usage lines, their option tables and the negative
 * options. The compression levels and the negative options are stored once and shared by both, so
 * an edit there shows in two screens. The order of the calls matters, because several tables start
 * or stop in the middle of an option group or even of one option's description. The tables are
 * plain text and set no option.
 */
#include "usage.h"

#include <cstdio>
#include <cstring>

#include "libvell/format.h"
#include "options.h"

namespace {

// Writes count entries exactly as they stand. fputs adds no line end, so each entry has to bring
// its own '\n', and a '%' in a text would be printed as it is, not read as a format. The count
// must not go past the end of the table, since nothing here can tell where that is; a count of 0
// prints nothing. Passing a pointer and a count also allows a part of a table to be printed, which
// show_explanation needs for the compression levels.
void print_lines(const char *const *lines, size_t count) {
  for (size_t i = 0; i < count; i++) std::fputs(lines[i], stdout);
}

// Takes the table by reference so that the compiler deduces its length N; lines can be added to or
// removed from a table printed whole without a count to maintain. It accepts real arrays only,
// because a pointer no longer carries a length.
template <size_t N>
void print_lines(const char *const (&lines)[N]) {
  // Not a recursion: with two arguments the call goes to the overload above, and the array turns
  // into a pointer to its first entry.
  print_lines(lines, N);
}

// A single string, not a table, so it is written with fputs directly. The header prints it twice,
// as the frame around the version line and the notice.
const char *const kRule = "===============================================================================\n";

// Part of the common header, so a change here shows in all three help screens. The version line is
// printed straight before it, and the first entry continues that line's block without a gap.
const char *const kNotice[] = {
    "Copyright (C) the vell developers\n",
    "\n",
    "This program is free software: you may use, copy, modify and redistribute it\n",
    "under the terms of the licence that comes with its source code.\n",
    "\n",
    "It is provided as it is, without any warranty, to the extent the law allows;\n",
    "whoever uses it does so at their own risk.\n",
    "\n",
    "Keep your original files until you have tested the files made from them,\n",
    "for instance with \"vell -t\".\n",
};

// Used by the long help and the explanation; the short help has command forms of its own, so a
// change in how vell is called has to be made in both tables. The leading blanks line up the
// colons with the longest label, "Analyzing:". The empty line at the end separates the usage from
// what follows, as kLongHelpHead starts with a heading and no gap of its own.
const char *const kUsage[] = {
    "Usage:\n",
    "\n",
    // The encoding form is one column too wide for an 80-column screen; its file part goes on
    // a line of its own.
    " Encoding: vell [<general-options>] [<encoding/format-options>]\n",
    "                [INPUTFILE [...]]\n",
    " Decoding: vell -d [<general-options>] [<format-options>] [VELLFILE [...]]\n",
    "  Testing: vell -t [<general-options>] [VELLFILE [...]]\n",
    "Analyzing: vell -a [<general-options>] [<analysis-options>] [VELLFILE [...]]\n",
    "\n",
};

// Begins with an empty line because it is printed directly below the closing rule of the header,
// with no usage lines in between. The default level -5 is written out here and once more in
// show_explanation, so the two texts have to be changed together.
const char *const kShortHelp[] = {
    "\n",
    "This is the short help; for all options use 'vell --help'; for even more\n",
    "instructions use 'vell --explain'\n",
    "\n",
    "To encode:\n",
    "  vell [-#] [INPUTFILE [...]]\n",
    "\n",
    "  -# is -0 (fastest compression) to -8 (highest compression); -5 is the default\n",
    "\n",
    "To decode:\n",
    "  vell -d [INPUTFILE [...]]\n",
    "\n",
    "To test:\n",
    "  vell -t [INPUTFILE [...]]\n",
};

// The compression levels as the presets of the encoder define them.
const char *const kCompressionLevels[] = {
    "  -0, --compression-level-0, --fast  Synonymous with -l 0 -b 1152 -r 3\n",
    "  -1, --compression-level-1          Synonymous with -l 0 -b 1152 -M -r 3\n",
    "  -2, --compression-level-2          Synonymous with -l 0 -b 1152 -m -r 3\n",
    "  -3, --compression-level-3          Synonymous with -l 6 -b 4096 -r 4\n",
    "  -4, --compression-level-4          Synonymous with -l 8 -b 4096 -M -r 4\n",
    "  -5, --compression-level-5          Synonymous with -l 8 -b 4096 -m -r 5\n",
    "  -6, --compression-level-6          Synonymous with -l 8 -b 4096 -m -r 6\n",
    "  -7, --compression-level-7          Synonymous with -l 8 -b 4096 -m -e -r 6\n",
    "  -8, --compression-level-8, --best  Synonymous with -l 12 -b 4096 -m -e -r 6\n",
};

// The long help prints this table whole, the explanation all but one entry. That entry is found by
// comparing complete strings, so each option needs an entry of its own, with its blanks and line
// end. A comma lost between two lines would make the compiler join them into one string, and the
// comparison would then miss an entry it should match. The order of the entries matters only for
// how the list reads.
const char *const kNegativeOptions[] = {
    "      --no-adaptive-mid-side\n",
    "      --no-decode-through-errors\n",
    "      --no-delete-input-file\n",
    "      --no-keep-foreign-metadata\n",
    "      --no-exhaustive-model-search\n",
    "      --no-lax\n",
    "      --no-mid-side\n",
    "      --no-padding\n",
    "      --no-qlp-coeff-prec-search\n",
    "      --no-replay-gain\n",
    "      --no-residual-gnuplot\n",
    "      --no-residual-text\n",
    "      --no-sector-align\n",
    "      --no-seektable\n",
    "      --no-silent\n",
    "      --no-force\n",
    "      --no-verify\n",
    "      --no-warnings-as-errors\n",
};
// The one negative option the explanation does not list.
const char *const kUnexplainedNegative = "      --no-replay-gain\n";

// The long help up to the compression levels, then the rest up to the negative options.
const char *const kLongHelpHead[] = {
    "general options:\n",
    "  -v, --version                Print the version number and stop\n",
    "  -h, --help                   Show this screen\n",
    "  -H, --explain                Show every option with a detailed explanation\n",
    "  -d, --decode                 Decode (the default is to encode)\n",
    "  -t, --test                   Decode and check, writing no output file\n",
    "  -a, --analyze                Decode and write a frame analysis file\n",
    "  -c, --stdout                 Write the output to standard output\n",
    "  -s, --silent                 Print only errors, warnings and notes\n",
    "      --totally-silent         Print nothing at all, not even errors\n",
    "      --no-utf8-convert        Store tag texts as typed, not as UTF-8\n",
    "  -w, --warnings-as-errors     Let every warning fail the file\n",
    "  -f, --force                  Overwrite existing output files\n",
    "  -o, --output-name=FILENAME   Name of the output file (one input only)\n",
    "      --output-prefix=STRING   Put STRING before every output name\n",
    "      --delete-input-file      Remove each input after it succeeded\n",
    "      --keep-foreign-metadata  Keep non-audio chunks of WAVE and AIFF files\n",
    "      --skip={#|mm:ss.ss}      Start at this sample or time of each input\n",
    "      --until={#|[+|-]mm:ss.ss} Stop at this sample or time of each input\n",
    "analysis options:\n",
    "      --residual-text          Include the residual signal in the analysis file\n",
    "      --residual-gnuplot       Write gnuplot scripts of the residual spread\n",
    "decoding options:\n",
    "  -F, --decode-through-errors  Keep decoding after stream errors\n",
    "      --cue=[#.#][-[#.#]]      Decode only the range between two cue points\n",
    "encoding options:\n",
    "  -V, --verify                 Decode alongside and compare while encoding\n",
    "      --lax                    Allow settings outside the Subset\n",
    "      --sector-align           Align the files of the run on CD sectors\n",
    "      --replay-gain            Calculate ReplayGain & store in VELL tags\n",
    "      --cuesheet=FILENAME      Import a cue sheet into a CUESHEET block\n",
    "      --picture=SPECIFICATION  Add a PICTURE block; may appear multiple times\n",
    "  -T, --tag=FIELD=VALUE        Add a VELL tag; may appear multiple times\n",
    "      --tag-from-file=FIELD=FILENAME Take a tag's value from a file\n",
    "  -S, --seekpoint={#|X|#x|#s}  Request seek points; may appear multiple times\n",
    "  -P, --padding=#              Write a PADDING block of # bytes\n",
};

// Printed right after the compression levels and continues the encoding options that kLongHelpHead
// began, which is why it opens with -b and no heading. Its encoding lines start their descriptions
// in the same, wider column as the compression levels; the format options go back to the narrower
// column of the first table. A new encoding option belongs before the "format options:" line, or
// it would be listed in the wrong group.
const char *const kLongHelpTail[] = {
    "  -b, --blocksize=#                  Block size in samples\n",
    "  -m, --mid-side                     Try every stereo coding\n",
    "  -M, --adaptive-mid-side            Like -m, but searching only now and then\n",
    "  -e, --exhaustive-model-search      Try every model (slower)\n",
    "  -A, --apodization=\"function\"       Windows for the LPC analysis\n",
    "  -l, --max-lpc-order=#              Max LPC order; 0 => only fixed predictors\n",
    "  -p, --qlp-coeff-precision-search   Search the coefficient precision\n",
    "  -q, --qlp-coeff-precision=#        Coefficient precision; 0 => automatic\n",
    "  -r, --rice-partition-order=[#,]#   Set [min,]max residual partition order\n",
    "format options:\n",
    "      --endian={big|little}    Byte order of raw samples\n",
    "      --channels=#             Number of channels of raw samples\n",
    "      --bps=#                  Bits per sample of raw samples\n",
    "      --sample-rate=#          Sample rate of raw samples in Hz\n",
    "      --sign={signed|unsigned} Sign of raw samples\n",
    "      --input-size=#           Bytes of raw samples on standard input\n",
    "      --force-aiff-format      Decode to AIFF whatever the output name\n",
    "      --force-raw-format       Treat input as raw samples; decode to raw\n",
};

// The explanation up to the compression levels, from them to the line of the minimum
// coefficient precision, and from there to the negative options.
const char *const kExplanationHead[] = {
    "  The input file(s) may be a PCM WAVE file, AIFF (or uncompressed AIFF-C)\n",
    "  file, or raw samples.  The output file(s) will be in VELL format, or in Ogg\n",
    "  VELL format where this copy of vell has been built with Ogg support.\n",
    "  Decoding turns VELL files back into WAVE, AIFF or raw samples.\n",
    "\n",
    "  Only one input file may be standard input; an input of \"-\" or no input\n",
    "  file at all means standard input, and the output then goes to standard\n",
    "  output.  Naming the output with -o is better than redirecting standard\n",
    "  output: vell can then seek back in the file it writes to complete the\n",
    "  STREAMINFO block when encoding, or the WAVE/AIFF header when decoding.\n",
    "\n",
    "  When encoding, vell reads the file's header to tell WAVE and AIFF input from\n",
    "  raw samples.  Raw samples carry no description of their own, so with raw\n",
    "  input (see --force-raw-format) the format options --endian, --sign,\n",
    "  --channels, --bps and --sample-rate must all be given.\n",
    "\n",
    "general options:\n",
    "  -v, --version                Print the version number of vell and stop.\n",
    "  -h, --help                   Show the short list of all options and stop.\n",
    "  -H, --explain                Show this detailed explanation and stop.\n",
    "  -d, --decode                 Decode VELL files instead of encoding. Without\n",
    "                               -o, the output name is the input's with its\n",
    "                               extension replaced by .wav (or .aiff or .raw\n",
    "                               with the format options).\n",
    "  -t, --test                   Decode every file and check it, MD5 signature\n",
    "                               included, but write no output file.\n",
    "  -a, --analyze                Decode every file and write a description of\n",
    "                               each frame and subframe into a file named as the\n",
    "                               input with the extension .ana. No audio is\n",
    "                               written.\n",
    "  -c, --stdout                 Write the encoded or decoded data to standard\n",
    "                               output instead of a file.\n",
    "  -s, --silent                 Print no banner, no progress and no statistics;\n",
    "                               errors, warnings and notes are still printed.\n",
    "      --totally-silent         Print nothing whatsoever, not even errors; the\n",
    "                               exit code is the only result.\n",
    "      --no-utf8-convert        Store the texts of -T and --tag-from-file as\n",
    "                               they are typed instead of converting them from\n",
    "                               the local character set to UTF-8. It affects\n",
    "                               only the tag options after it, so it must come\n",
    "                               before any tag option.\n",
    "  -w, --warnings-as-errors     Treat every warning as an error: the file in\n",
    "                               question fails.\n",
    "  -f, --force                  Overwrite an output file that already exists.\n",
    "                               With it a VELL file can also be re-encoded onto\n",
    "                               itself.\n",
    "  -o, --output-name=FILENAME   Write the output to FILENAME instead of the name\n",
    "                               vell chooses. Only allowed with a single input\n",
    "                               file, and not together with --output-prefix.\n",
    "      --output-prefix=STRING   Put STRING in front of every output file name.\n",
    "                               To name a directory, STRING must end with '/'.\n",
    "      --delete-input-file      Remove each input file once it has been encoded\n",
    "                               or decoded without error. After any error, a\n",
    "                               verify error included, the input file is kept.\n",
    "      --keep-foreign-metadata  When encoding, keep the non-audio chunks of WAVE\n",
    "                               and AIFF input in the VELL file; when decoding,\n",
    "                               restore them into the output. Chunks cannot be\n",
    "                               moved between WAVE and AIFF: decode to the\n",
    "                               format the file came from. Input and output must\n",
    "                               be regular files, not standard input or output.\n",
    "      --skip={#|mm:ss.ss}      Begin at the given sample number, or at the\n",
    "                               given time in minutes and seconds, of each\n",
    "                               input.\n",
    "      --until={#|[+|-]mm:ss.ss}\n",
    "                               Stop at the given sample number or time of each\n",
    "                               input. With a leading '+' the position counts\n",
    "                               from the --skip point, with a leading '-' back\n",
    "                               from the end of the audio. The --until sample\n",
    "                               itself is not included.\n",
    "analysis options:\n",
    "      --residual-text          Include the residual signal of every subframe in\n",
    "                               the analysis file. The file grows large.\n",
    "      --residual-gnuplot       Write a gnuplot script for each subframe showing\n",
    "                               the distribution of its residual values.\n",
    "decoding options:\n",
    "  -F, --decode-through-errors  Keep decoding after a stream error, printing\n",
    "                               each error as it is met. By default decoding\n",
    "                               stops at the first error and the partial output\n",
    "                               file is removed.\n",
    "      --cue=[#.#][-[#.#]]      Decode only the range between two cue points of\n",
    "                               the file's CUESHEET, each given as TRACK.INDEX.\n",
    "                               When a point does not exist, the closest\n",
    "                               existing cue point before the start and after\n",
    "                               the end is taken. A missing start means the\n",
    "                               beginning of the audio, a missing end its end.\n",
    "                               The range is turned into --skip and --until, so\n",
    "                               neither may be given with --cue.\n",
    "encoding options:\n",
    "  -V, --verify                 Decode the encoded stream alongside the encoder\n",
    "                               and compare every sample with the input. Slower,\n",
    "                               but any mismatch is reported.\n",
    "      --lax                    Allow encoder settings outside the Subset of the\n",
    "                               format. Such files may not play on every\n",
    "                               decoder.\n",
    "      --sector-align           Align the encoded files on CD sector boundaries\n",
    "                               (588 samples) so that they can be burned\n",
    "                               gaplessly: samples left over at the end of a\n",
    "                               file are carried into the next, and the last\n",
    "                               file is padded with silence. Only for 16-bit\n",
    "                               stereo input at 44100 Hz, and not with --skip,\n",
    "                               --until or --cue.\n",
    "      --replay-gain            Calculate the ReplayGain values of every file\n",
    "                               and of the whole set, and store them in VELL\n",
    "                               tags. All files must have the same resolution,\n",
    "                               sample rate and number of channels, and the\n",
    "                               sample rate must be one of 8, 11.025, 12, 16,\n",
    "                               22.05, 24, 32, 44.1 or 48 kHz. Not with -c.\n",
    "      --cuesheet=FILENAME      Import the cue sheet FILENAME into a CUESHEET\n",
    "                               block. Only for encoding a single file. A seek\n",
    "                               point is added for every index point of the cue\n",
    "                               sheet unless --no-cued-seekpoints is given.\n",
    "      --picture=SPECIFICATION  Import a picture into a PICTURE block. May\n",
    "                               appear multiple times. SPECIFICATION is either a\n",
    "                               file name, or\n",
    "         [TYPE]|[MIME-TYPE]|[DESCRIPTION]|[WIDTHxHEIGHTxDEPTH[/COLORS]]|FILE\n",
    "                               TYPE is optional; it is a number from one of:\n",
    "                                  0: Other\n",
    "                                  1: 32x32 pixels 'file icon' (PNG only)\n",
    "                                  2: Other file icon\n",
    "                                  3: Cover (front)\n",
    "                                  4: Cover (back)\n",
    "                                  5: Leaflet page\n",
    "                                  6: Media (e.g. label side of CD)\n",
    "                                  7: Lead artist/lead performer/soloist\n",
    "                                  8: Artist/performer\n",
    "                                  9: Conductor\n",
    "                                 10: Band/Orchestra\n",
    "                                 11: Composer\n",
    "                                 12: Lyricist/text writer\n",
    "                                 13: Recording Location\n",
    "                                 14: During recording\n",
    "                                 15: During performance\n",
    "                                 16: Movie/video screen capture\n",
    "                                 17: A bright coloured fish\n",
    "                                 18: Illustration\n",
    "                                 19: Band/artist logotype\n",
    "                                 20: Publisher/Studio logotype\n",
    "                               The default is 3 (front cover). At most one\n",
    "                               picture of type 1 and one of type 2 may be\n",
    "                               given.\n",
    "                               MIME-TYPE is optional; when left out, it is\n",
    "                               guessed from the file. With the MIME type \"-->\",\n",
    "                               FILE is a URL: the URL is stored instead of the\n",
    "                               picture, and the resolution must then be given.\n",
    "                               DESCRIPTION is optional.\n",
    "                               WIDTHxHEIGHTxDEPTH[/COLORS] is optional too;\n",
    "                               when left out it is read from the PNG, JPEG or\n",
    "                               GIF file. COLORS is the number of colours of an\n",
    "                               indexed image.\n",
    "  -T, --tag=FIELD=VALUE        Add a tag. The field name must be printable\n",
    "                               ASCII without '='. May appear multiple times.\n",
    "                               The text is converted to UTF-8 unless\n",
    "                               --no-utf8-convert comes before it.\n",
    "      --tag-from-file=FIELD=FILENAME\n",
    "                               Like --tag, but the value is the contents of the\n",
    "                               file FILENAME, which must be below 1 MiB and\n",
    "                               hold no NUL bytes.\n",
    "  -S, --seekpoint={#|X|#x|#s}  Request seek points in the SEEKTABLE. May appear\n",
    "                               multiple times. The forms are:\n",
    "       #  : a specific sample number for a seek point\n",
    "       X  : a placeholder point (always goes at the end of the SEEKTABLE)\n",
    "       #x : # evenly spaced seekpoints, the first being at sample 0\n",
    "       #s : a seekpoint every # seconds; # does not have to be a whole number\n",
    "     With no -S options, vell defaults to '-S 10s'.  Use -S- for no SEEKTABLE.\n",
    "     When the input size is not known (input from standard input without\n",
    "     --input-size), #x and #s requests are ignored; and when the input holds\n",
    "     fewer samples than a # request names, that point is dropped.\n",
    "  -P, --padding=#              Write a PADDING block of # bytes after the other\n",
    "                               metadata, so that tags can later be added\n",
    "                               without rewriting the file. The block header\n",
    "                               adds 4 bytes to the length given. The default is\n",
    "                               8192 bytes, or 65536 bytes when the audio is\n",
    "                               longer than 20 minutes; -P 0 writes no PADDING.\n",
    "  -b, --blocksize=#                  Block size in samples, from 16 to 65535.\n",
    "                                     Subset streams must use one of 192, 576,\n",
    "                                     1152, 2304, 4608, 256, 512, 1024, 2048,\n",
    "                                     4096, 8192 or 16384, and at most 4608 at\n",
    "                                     sample rates up to 48 kHz.\n",
};

// The last entry has to remain the end of the -q description, because show_explanation prints one
// more sentence of that description right after this table. An option appended here would come
// between the two halves, so a new one goes before -q or into kExplanationTail.
const char *const kExplanationMiddle[] = {
    "  -m, --mid-side                     For stereo input, try left-right,\n",
    "                                     left-side, right-side and mid-side coding\n",
    "                                     of every frame and keep the smallest.\n",
    "  -M, --adaptive-mid-side            Like -m, but the search is made only every\n",
    "                                     few frames and its choice kept in between;\n",
    "                                     faster than -m and nearly as good.\n",
    "  -e, --exhaustive-model-search      Encode every frame with every model and\n",
    "                                     keep the smallest. Slower; gains are\n",
    "                                     small.\n",
    "  -A, --apodization=\"function\"       Window function for the LPC analysis, one\n",
    "                                     of bartlett, bartlett_hann, blackman,\n",
    "                                     blackman_harris_4term_92db, connes,\n",
    "                                     flattop, gauss(STDDEV), hamming, hann,\n",
    "                                     kaiser_bessel, nuttall, rectangle,\n",
    "                                     triangle, tukey(P), welch. Several may be\n",
    "                                     given separated by ';'; every one is\n",
    "                                     tried. STDDEV must be above 0 and at most\n",
    "                                     0.5, P from 0 to 1.\n",
    "  -l, --max-lpc-order=#              Highest order of the linear predictor, at\n",
    "                                     most 32; 0 uses only the fixed predictors.\n",
    "                                     Subset streams at sample rates up to 48\n",
    "                                     kHz allow at most 12.\n",
    "  -p, --qlp-coeff-precision-search   Try every coefficient precision and keep\n",
    "                                     the best. Overrides -q; does nothing with\n",
    "                                     -l 0.\n",
    "  -q, --qlp-coeff-precision=#        Precision of the quantized linear\n",
    "                                     prediction coefficients in bits. 0 lets\n",
    "                                     the encoder choose by the block size and\n",
    "                                     resolution.\n",
};

// Takes up the encoding options again at -r, once the sentence that completes -q has been printed,
// and then gives the format options under their own heading. It ends without an empty line, as the
// heading of the negative options follows directly, just as the other headings follow the group
// before them.
const char *const kExplanationTail[] = {
    "  -r, --rice-partition-order=[#,]#   Lowest and highest order, from 0 to 15, of\n",
    "                                     the partitions of the residual coding. One\n",
    "                                     number sets the highest order and a lowest\n",
    "                                     of 0.\n",
    "format options:\n",
    "      --endian={big|little}    Byte order of raw samples: big or little.\n",
    "      --channels=#             Number of channels of raw samples, from 1 to 8.\n",
    "      --bps=#                  Bits per sample of raw samples: 8, 16 or 24.\n",
    "      --sample-rate=#          Sample rate of raw samples in Hz.\n",
    "      --sign={signed|unsigned} Sign of raw samples: signed or unsigned.\n",
    "      --input-size=#           Size in bytes of the raw samples on standard\n",
    "                               input. Needed for --skip, --until and seek\n",
    "                               points when raw samples come from standard\n",
    "                               input, whose size vell cannot find out itself.\n",
    "      --force-aiff-format      When decoding, write AIFF even when the output\n",
    "                               name does not end in .aif or .aiff.\n",
    "      --force-raw-format       When encoding, treat the input as raw samples\n",
    "                               whatever its header. When decoding, write raw\n",
    "                               samples; --endian and --sign must then be given.\n",
};

}  // namespace

// The opening of all three screens. The version line and the tables go through the same stdio
// stream, so they appear in the order of the calls although one uses printf and the others fputs.
void show_help_header() {
  std::fputs(kRule, stdout);
  // The version is the one string of the header that is not fixed in this code: it comes from the
  // library, and show_banner prints the same one. That makes this the header's only formatted
  // line.
  std::printf("vell - Command-line VELL encoder/decoder version %s\n", VELL__library_version_string);
  print_lines(kNotice);
  std::fputs(kRule, stdout);
}

// Kept apart from the header because the short help prints the header without these lines.
void show_usage_lines() { print_lines(kUsage); }

// run_command_line calls this when no input file is named and verbosity is at least 1. It leaves
// out show_usage_lines, since kShortHelp already shows how to encode, decode and test.
void show_short_help() {
  show_help_header();
  print_lines(kShortHelp);
}

// The encoding options of this screen are spread over three tables: kLongHelpHead starts the group
// and ends at -P, the compression levels come next, and kLongHelpTail goes on from -b. No heading
// is printed between them, so changing the order would move options under the wrong heading.
void show_long_help() {
  show_help_header();
  show_usage_lines();
  print_lines(kLongHelpHead);
  // All levels in one go. Unlike the explanation, this screen has no remark on the default level,
  // so the table need not be split.
  print_lines(kCompressionLevels);
  print_lines(kLongHelpTail);
  // The heading is printed on its own, here and in show_explanation, so the table behind it holds
  // nothing but option lines.
  std::fputs("negative options:\n", stdout);
  // Prints all 18 entries, --no-replay-gain included; the explanation shows 17 of them.
  print_lines(kNegativeOptions);
}

// Weaves two separate lines into the tables: the remark on the default level, in the middle of the
// compression levels, and the lowest coefficient precision, at the end of the -q description. Each
// of them belongs to the entry printed just before it, so neither the calls nor the ends of the
// tables around them can be moved on their own.
void show_explanation() {
  show_help_header();
  show_usage_lines();
  // This table ends with -b, so here the block size comes before the compression levels, whereas
  // the long help lists it after them.
  print_lines(kExplanationHead);
  // Entries 0 to 5 are the levels -0 to -5, so the remark that follows lands directly below the
  // line of -5. If another level became the default, this count, the remark and the numbers of the
  // second part would have to change together.
  print_lines(kCompressionLevels, 6);
  // The indentation puts the remark in the description column of the level lines. It is fixed text
  // and does not follow the encoder's settings by itself.
  std::fputs("                                     -5 is the default setting\n", stdout);
  // Starts at entry 6, which is -6, and prints the remaining three up to -8. The two parts have to
  // add up to the size of the table, 6 + 3 = 9: a level added to the table would show in the long
  // help but not here until the 3 is raised, and with fewer entries the call would read past the
  // end of the array.
  print_lines(kCompressionLevels + 6, 3);
  print_lines(kExplanationMiddle);
  // Completes the -q description that kExplanationMiddle leaves open: 0 lets the encoder choose,
  // and any other value has this lower bound. The number is taken from the constant, so the text
  // follows when the limit changes. It is the reason the explanation is cut into separate tables
  // at this point, as the entries are fixed strings that cannot hold a formatted value.
  std::printf("                                     Otherwise at least %u bits.\n", kMinQlpCoeffPrecision);
  print_lines(kExplanationTail);
  std::fputs("negative options:\n", stdout);
  // The texts are compared with strcmp and not by address, because two equal string literals need
  // not be the same object. The match covers the whole line with its leading blanks and '\n', so
  // kUnexplainedNegative has to be changed along with its entry in the table; if the two differ,
  // nothing is filtered out and the option appears in the explanation.
  for (const char *line : kNegativeOptions)
    if (std::strcmp(line, kUnexplainedNegative) != 0) std::fputs(line, stdout);
}
