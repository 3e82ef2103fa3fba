// The help texts of vell, all printed on the standard output from fixed lines.
#ifndef VELL_PROGRAM_USAGE_H
#define VELL_PROGRAM_USAGE_H

// The block that opens every help text: rule, title with the library version, notices, rule.
void show_help_header();
// The four command forms.
void show_usage_lines();
// Printed when no file is given.
void show_short_help();
// -h/--help: every documented option on one line each.
void show_long_help();
// -H/--explain: every documented option with its rules.
void show_explanation();

#endif
