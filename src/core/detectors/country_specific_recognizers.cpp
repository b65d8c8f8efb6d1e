/*
 * Assembles the recognizer list for an analysis from the factories of the single languages. A
 * language code selects one branch, whose country recognizers come first and the generic ones,
 * built for the same code, last. The variant for several codes joins these lists in the order of
 * the codes and removes no repeats.
 */
#include "core/detectors/country_specific_recognizers.h"

#include "core/detectors/english_recognizers.h"
#include "core/detectors/french_recognizers.h"
#include "core/detectors/generic_recognizers.h"
#include "core/detectors/german_recognizers.h"
#include "core/detectors/it_payment_recognizers.h"
#include "core/detectors/italian_recognizers.h"
#include "core/detectors/spanish_recognizers.h"

namespace velarion {
namespace {

// Takes `from` by value and moves its elements out, so callers can pass a factory's result
// directly.
void append(RecognizerList& to, RecognizerList from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

} // namespace

RecognizerList recognizers_for_language(const QString& language_code) {
    RecognizerList out;
    if (language_code == u"it") {
        append(out, all_italian_recognizers());
        append(out, all_it_payment_recognizers());
    } else if (language_code == u"en") {
        append(out, all_english_recognizers());
    } else if (language_code == u"de") {
        append(out, all_german_recognizers());
    } else if (language_code == u"fr") {
        append(out, all_french_recognizers());
    } else if (language_code == u"es") {
        append(out, all_spanish_recognizers());
    } else {
        // Returning here skips the generic recognizers too, so an unknown code gets nothing at
        // all.
        return out;
    }
    append(out, all_generic_recognizers(language_code));
    return out;
}

RecognizerList recognizers_for_languages(const QStringList& language_codes) {
    RecognizerList out;
    for (const QString& code : language_codes)
        append(out, recognizers_for_language(code));
    return out;
}

} // namespace velarion
