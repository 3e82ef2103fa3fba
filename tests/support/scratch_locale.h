// A locale the tests need but a machine may not have installed: the POSIX locale with a chosen
// character map and decimal point, compiled with the platform's localedef into a scratch
// directory. LOCPATH points at that directory for the life of the object, so setlocale and the
// LC_ALL environment variable find the locale by name(). ok() is false, and why() says so, when
// localedef is missing or cannot build it; a test may skip then, naming why().
#ifndef TESTS_SUPPORT_SCRATCH_LOCALE_H
#define TESTS_SUPPORT_SCRATCH_LOCALE_H

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/scratch_dir.h"

class ScratchLocale {
 public:
  // charmap names one of the platform's character maps ("UTF-8", "ISO-8859-1").
  ScratchLocale(const std::string &charmap, char decimal_point) : name_("vell." + charmap) {
    if (const char *path = std::getenv("LOCPATH")) previous_locpath_ = path;
    if (!dir_.ok()) {
      why_ = "no scratch directory";
      return;
    }
    std::string source;
    for (const char *category : {"CTYPE", "COLLATE", "MONETARY", "TIME", "MESSAGES", "PAPER", "NAME", "ADDRESS",
                                 "TELEPHONE", "MEASUREMENT", "IDENTIFICATION"}) {
      source += std::string("LC_") + category + "\ncopy \"POSIX\"\nEND LC_" + category + "\n";
    }
    source += std::string("LC_NUMERIC\ndecimal_point \"<U") + (decimal_point == ',' ? "002C" : "002E") +
              ">\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n";
    const std::string input = dir_.write("locale.def", source);
    const std::string log = dir_.path("localedef.log");
    const std::string command = "localedef -c -i '" + input + "' -f '" + charmap + "' '" + dir_.path(name_) +
                                "' >'" + log + "' 2>&1";
    // localedef warns with a non-zero status on a minimal source; whether the locale loads tells.
    if (std::system(command.c_str()) == -1) {
      why_ = "localedef could not be run";
      return;
    }
    // Loading the locale here to prove it would leave glibc's path list behind under the leak
    // checker; the compiled categories being there is proof enough.
    std::error_code ignored;
    if (!std::filesystem::exists(dir_.path(name_ + "/LC_CTYPE"), ignored) ||
        !std::filesystem::exists(dir_.path(name_ + "/LC_NUMERIC"), ignored)) {
      why_ = "localedef could not build a " + charmap + " locale (is the platform's locale data installed?)";
      return;
    }
    setenv("LOCPATH", dir_.path("").c_str(), 1);
    ok_ = true;
  }
  ~ScratchLocale() { restore_locpath(); }
  ScratchLocale(const ScratchLocale &) = delete;
  ScratchLocale &operator=(const ScratchLocale &) = delete;

  bool ok() const { return ok_; }
  const char *name() const { return name_.c_str(); }
  const std::string &why() const { return why_; }

 private:
  void restore_locpath() {
    if (previous_locpath_) {
      setenv("LOCPATH", previous_locpath_->c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
  }

  ScratchDir dir_;
  std::string name_;
  std::optional<std::string> previous_locpath_;
  std::string why_;
  bool ok_ = false;
};

#endif
