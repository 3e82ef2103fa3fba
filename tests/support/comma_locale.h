// Switches the process to a locale whose decimal point is ',' for the life of the object, to
// prove that text meant for files does not follow the user's locale. An installed locale is
// used when there is one; otherwise one is made in a scratch directory. active() is false when
// neither works (why() says why); the test should then skip.
#ifndef TESTS_SUPPORT_COMMA_LOCALE_H
#define TESTS_SUPPORT_COMMA_LOCALE_H

#include <clocale>
#include <cstring>
#include <memory>
#include <string>

#include "support/scratch_locale.h"

class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    const char *previous = std::setlocale(LC_ALL, nullptr);
    previous_locale_ = previous ? previous : "C";
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr && has_comma()) {
        active_ = true;
        return;
      }
    }
    made_ = std::make_unique<ScratchLocale>("UTF-8", ',');
    active_ = made_->ok() && std::setlocale(LC_ALL, made_->name()) != nullptr && has_comma();
  }
  // The previous locale comes back before the made one's directory goes.
  ~CommaDecimalLocale() { std::setlocale(LC_ALL, previous_locale_.c_str()); }
  CommaDecimalLocale(const CommaDecimalLocale &) = delete;
  CommaDecimalLocale &operator=(const CommaDecimalLocale &) = delete;

  bool active() const { return active_; }
  std::string why() const {
    if (active_) return "";
    return made_ && !made_->ok() ? made_->why() : "the made locale has no decimal comma";
  }

 private:
  static bool has_comma() { return std::strcmp(std::localeconv()->decimal_point, ",") == 0; }

  std::string previous_locale_;
  std::unique_ptr<ScratchLocale> made_;
  bool active_ = false;
};

#endif
