#pragma once
// The pattern recognizers of the detector's languages: the country sets followed by the generic ones.

#include "core/detectors/recognizer_support.h"

#include <QStringList>

namespace velarion {

// New recognizers for one language code, compared exactly: "it" 12, "en" 10, "de" 7, "fr" 7, "es" 8;
// any other code (an upper-case or regional one included) gives an empty list.
RecognizerList recognizers_for_language(const QString& language_code);

// The sets of every code in the order given, codes given twice contributing twice.
RecognizerList recognizers_for_languages(const QStringList& language_codes);

} // namespace velarion
