#pragma once
// Invents the alias of a finding that the mapping session does not hold yet, in one of four styles fixed per
// provider. Keeping aliases stable per value and unique per session is the session's task, not this one's.

#include "core/detectors/alias_truncator.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace fakedata {
class Faker;
}

namespace velarion {

enum class AliasStyle { PLAUSIBLE, PLACEHOLDER, CHAR_SCRAMBLER, REMOVE };

// "plausible", "placeholder", "char_scrambler", "remove": the value kept under "anon/alias_style".
QString alias_style_value(AliasStyle style);
// Throws std::invalid_argument "'<text>' is not a valid AliasStyle" for any other text.
AliasStyle alias_style_from_value(const QString& value);

class AliasProvider {
public:
    // With a seed, the process-wide random source (date shift, scrambler) and every locale generator are
    // seeded with it, so two providers built with the same seed make the same aliases for the same calls.
    explicit AliasProvider(AliasStyle style = AliasStyle::PLAUSIBLE, std::optional<std::uint64_t> seed = {});
    ~AliasProvider();
    AliasProvider(const AliasProvider&) = delete;
    AliasProvider& operator=(const AliasProvider&) = delete;

    AliasStyle style;

    // The alias for a finding of `entity_type` whose text is `original`; `language_code` picks the locale of
    // plausible values ("it", "en", "de", "fr", "es"; any other code gives Italian values). Throws
    // std::runtime_error when the locale word lists cannot be read.
    QString generate(const QString& entity_type, const QString& original,
                     const QString& language_code = QStringLiteral("it"));

    // The number of days every shifted date moves: from -90 to 90, never 0.
    int date_shift_days() const { return date_shift_days_; }

private:
    fakedata::Faker& get_faker(const QString& language_code);
    QString make_placeholder(const QString& entity_type);
    QString make_char_scrambler(const QString& original);
    QString make_plausible(const QString& entity_type, const QString& original, const QString& language_code);
    QString shift_date(const QString& original, const QString& language_code);

    std::map<QString, std::unique_ptr<fakedata::Faker>> fakers_;
    QString default_locale_ = QStringLiteral("it_IT");
    std::optional<std::uint64_t> seed_;
    AliasTruncator truncator_;
    int date_shift_days_ = 0;
    QHash<QString, int> counters_;
};

} // namespace velarion
