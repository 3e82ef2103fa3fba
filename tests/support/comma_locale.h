// Switches the process to a locale whose decimal point is ',' for the life of the object, to
// prove that text meant for files does not follow the user's locale. An installed locale is
// used when there is one; otherwise a minimal one (the POSIX locale with a ',' decimal point)
// is compiled with the platform's localedef into a scratch directory. active() is false when
// neither works; the test should then skip.
#ifndef TESTS_SUPPORT_COMMA_LOCALE_H
#define TESTS_SUPPORT_COMMA_LOCALE_H

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "support/scratch_dir.h"

class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    const char *previous = std::setlocale(LC_ALL, nullptr);
    previous_locale_ = previous ? previous : "C";
    if (const char *path = std::getenv("LOCPATH")) previous_locpath_ = path;
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr && has_comma()) {
        active_ = true;
        return;
      }
    }
    if (!dir_.ok()) return;
    std::string source;
    for (const char *category : {"CTYPE", "COLLATE", "MONETARY", "TIME", "MESSAGES", "PAPER", "NAME", "ADDRESS",
                                 "TELEPHONE", "MEASUREMENT", "IDENTIFICATION"}) {
      source += std::string("LC_") + category + "\ncopy \"POSIX\"\nEND LC_" + category + "\n";
    }
    source += "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n";
    const std::string input = dir_.write("comma.def", source);
    const std::string command =
        "localedef -c -i '" + input + "' -f UTF-8 '" + dir_.path("comma.UTF-8") + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());  // warnings give a non-zero status; the switch below tells
    setenv("LOCPATH", dir_.path("").c_str(), 1);
    active_ = std::setlocale(LC_ALL, "comma.UTF-8") != nullptr && has_comma();
  }
  ~CommaDecimalLocale() {
    std::setlocale(LC_ALL, previous_locale_.c_str());
    if (previous_locpath_) {
      setenv("LOCPATH", previous_locpath_->c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
  }
  CommaDecimalLocale(const CommaDecimalLocale &) = delete;
  CommaDecimalLocale &operator=(const CommaDecimalLocale &) = delete;

  bool active() const { return active_; }

 private:
  static bool has_comma() { return std::strcmp(std::localeconv()->decimal_point, ",") == 0; }

  ScratchDir dir_;
  std::string previous_locale_;
  std::optional<std::string> previous_locpath_;
  bool active_ = false;
};

#endif
