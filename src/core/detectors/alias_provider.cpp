/*
 * Makes one alias per call: an empty text, a numbered label, a character-by-character scramble or
 * an invented value from locale word lists. Two kinds of randomness feed it: one mutex-guarded
 * engine shared by the process, for the date shift and the scrambler, and one generator per locale
 * owned by the provider. The shift is drawn once at construction, so dates moved by one provider
 * keep their distances. Counters and generators advance as they are used, so the order of calls
 * affects the aliases.
 */
#include "core/detectors/alias_provider.h"

#include "core/utils/paths.h"
#include "core/utils/pytime.h"
#include "pytext/text.h"

#include <fakedata/faker.h>

#include <QStringList>

#include <mutex>
#include <random>
#include <stdexcept>

namespace velarion {

namespace {

const QHash<QString, QString>& placeholder_labels() {
    static const QHash<QString, QString> labels{
        {"PERSON", "PERSONA"},       {"LOCATION", "LUOGO"},        {"DATE_TIME", "DATA"},
        {"EMAIL_ADDRESS", "EMAIL"},  {"PHONE_NUMBER", "TELEFONO"}, {"IBAN_CODE", "IBAN"},
        {"IT_IBAN", "IBAN"},         {"IT_CODICE_FISCALE", "CF"},  {"IT_PARTITA_IVA", "PIVA"},
        {"IT_TARGA", "TARGA"},       {"IT_ADDRESS", "INDIRIZZO"},  {"IT_PHONE", "TELEFONO"},
        {"CREDIT_CARD", "CARTA"},    {"IP_ADDRESS", "IP"},         {"URL", "URL"},
        {"ORGANIZATION", "AZIENDA"}, {"NRP", "NAZIONALITA"}};
    return labels;
}

const QHash<QString, QString>& lang_to_faker_locale() {
    static const QHash<QString, QString> locales{
        {"it", "it_IT"}, {"en", "en_US"}, {"de", "de_DE"}, {"fr", "fr_FR"}, {"es", "es_ES"}};
    return locales;
}

// Tried in this order: an ambiguous day and month is read day first.
const QStringList& date_formats() {
    static const QStringList formats{"%d/%m/%Y", "%d-%m-%Y",  "%d.%m.%Y", "%Y-%m-%d", "%d/%m/%y",
                                     "%m/%d/%Y", "%B %d, %Y", "%d %B %Y", "%Y/%m/%d"};
    return formats;
}

// I, O, Q and U are left out, since Italian plates do not use them.
const QString kPlateLetters = QStringLiteral("ABCDEFGHJKLMNPRSTVWXYZ");
const QString kUpper = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
const QString kLower = QStringLiteral("abcdefghijklmnopqrstuvwxyz");

// The process-wide pseudo-random source: the date shift and the scrambler draw from it, and a seeded
// provider reseeds it for the whole process.
struct SharedRandom {
    std::mutex mutex;
    std::mt19937_64 engine{std::random_device{}()};
};

SharedRandom& shared_random() {
    static SharedRandom source;
    return source;
}

// Both bounds are included, so indexing a 26-letter alphabet takes 0 and 25. It locks the mutex
// itself, so a caller must not already hold it.
int shared_uniform(int lo, int hi) {
    SharedRandom& source = shared_random();
    std::lock_guard lock(source.mutex);
    return std::uniform_int_distribution<int>(lo, hi)(source.engine);
}

QString fakedata_dir() {
    return application_dir() + QStringLiteral("/resources/fakedata");
}

} // namespace

QString alias_style_value(AliasStyle style) {
    switch (style) {
    case AliasStyle::PLAUSIBLE:
        return QStringLiteral("plausible");
    case AliasStyle::PLACEHOLDER:
        return QStringLiteral("placeholder");
    case AliasStyle::CHAR_SCRAMBLER:
        return QStringLiteral("char_scrambler");
    case AliasStyle::REMOVE:
        return QStringLiteral("remove");
    }
    return QStringLiteral("plausible");
}

// Searches through alias_style_value, so the two directions cannot drift apart. The match is
// exact, and a new style has to join this list or its text is rejected.
AliasStyle alias_style_from_value(const QString& value) {
    for (AliasStyle style :
         {AliasStyle::PLAUSIBLE, AliasStyle::PLACEHOLDER, AliasStyle::CHAR_SCRAMBLER, AliasStyle::REMOVE})
        if (alias_style_value(style) == value)
            return style;
    throw std::invalid_argument(QStringLiteral("'%1' is not a valid AliasStyle").arg(value).toStdString());
}

AliasProvider::AliasProvider(AliasStyle style, std::optional<std::uint64_t> seed)
    : style(style), seed_(seed) {
    if (seed_) {
        SharedRandom& source = shared_random();
        // The lock ends with this block, before shared_uniform below takes the same mutex.
        std::lock_guard lock(source.mutex);
        source.engine.seed(*seed_);
    }
    date_shift_days_ = shared_uniform(-90, 90);
    // A shift of zero would leave dates unchanged, so it becomes 7.
    if (date_shift_days_ == 0)
        date_shift_days_ = 7;
}

// Defined here because the header only declares Faker, and destroying the unique_ptr map needs the
// full type.
AliasProvider::~AliasProvider() = default;

// Creates a locale's generator on first use and keeps it, so its random sequence continues across
// calls. Codes with no entry share the Italian generator. If loading throws, nothing is stored and
// the next call tries again.
fakedata::Faker& AliasProvider::get_faker(const QString& language_code) {
    const QString locale = lang_to_faker_locale().value(language_code, default_locale_);
    auto it = fakers_.find(locale);
    if (it == fakers_.end()) {
        auto faker = std::make_unique<fakedata::Faker>(fakedata::load_locale(fakedata_dir(), locale));
        if (seed_)
            faker->seed_instance(*seed_);
        it = fakers_.emplace(locale, std::move(faker)).first;
    }
    return *it->second;
}

QString AliasProvider::generate(const QString& entity_type, const QString& original,
                                const QString& language_code) {
    switch (style) {
    case AliasStyle::REMOVE:
        // DeAnonymizer skips empty aliases, so removed values are not put back.
        return QString();
    case AliasStyle::PLACEHOLDER:
        return make_placeholder(entity_type);
    case AliasStyle::CHAR_SCRAMBLER:
        return make_char_scrambler(original);
    case AliasStyle::PLAUSIBLE:
        break;
    }
    return make_plausible(entity_type, original, language_code);
}

QString AliasProvider::make_placeholder(const QString& entity_type) {
    const QString label = placeholder_labels().value(entity_type, entity_type);
    // Counting by label, not by entity type, keeps types with a common label apart: an IBAN_CODE
    // and then an IT_IBAN give [IBAN_1] and [IBAN_2]. A new label starts from 0 and is raised
    // before use.
    const int number = ++counters_[label];
    return QLatin1Char('[') + label + QLatin1Char('_') + QString::number(number) + QLatin1Char(']');
}

// Keeps the shape of the text: "AB-12" may become "QX-07". Accented letters turn into plain A to Z
// letters, with upper case kept.
QString AliasProvider::make_char_scrambler(const QString& original) {
    QString out;
    out.reserve(original.size());
    for (qsizetype i = 0; i < original.size();) {
        // A surrogate pair is taken as one character, so it is classified whole and never split.
        const qsizetype next =
            (original[i].isHighSurrogate() && i + 1 < original.size() && original[i + 1].isLowSurrogate())
                ? i + 2
                : i + 1;
        const QString ch = original.mid(i, next - i);
        if (pytext::is_digit(ch))
            out += QChar(u'0' + shared_uniform(0, 9));
        else if (pytext::is_alpha(ch))
            out += pytext::is_upper(ch) ? kUpper[shared_uniform(0, 25)] : kLower[shared_uniform(0, 25)];
        else
            out += ch;
        i = next;
    }
    return out;
}

QString AliasProvider::make_plausible(const QString& entity_type, const QString& original,
                                      const QString& language_code) {
    // Fetched before the type is looked at, so unreadable word lists throw even for unknown types.
    fakedata::Faker& faker = get_faker(language_code);
    if (entity_type == QLatin1String("PERSON")) {
        QString alias = faker.first_name();
        // A single word gets a first name alone; two or more words get a first and a last name.
        if (pytext::split(pytext::strip(original)).size() >= 2) {
            const QString last = faker.last_name();
            alias += QLatin1Char(' ') + last;
        }
        return truncator_.intelligently_truncate(alias).truncated_alias;
    }
    if (entity_type == QLatin1String("LOCATION"))
        return faker.city();
    if (entity_type == QLatin1String("DATE_TIME"))
        return shift_date(original, language_code);
    if (entity_type == QLatin1String("EMAIL_ADDRESS"))
        return faker.email();
    if (entity_type == QLatin1String("PHONE_NUMBER") || entity_type == QLatin1String("IT_PHONE"))
        return faker.phone_number();
    if (entity_type == QLatin1String("IBAN_CODE") || entity_type == QLatin1String("IT_IBAN"))
        return faker.iban();
    if (entity_type == QLatin1String("IT_CODICE_FISCALE"))
        return faker.ssn();
    if (entity_type == QLatin1String("IT_PARTITA_IVA"))
        return faker.numerify(QStringLiteral("###########"));
    if (entity_type == QLatin1String("IT_TARGA")) {
        // Separate statements fix the order of the draws; the operands of + have no set order, and
        // a seeded provider must repeat its values.
        const QString head = faker.lexify(QStringLiteral("??"), kPlateLetters);
        const QString digits = faker.numerify(QStringLiteral("###"));
        const QString tail = faker.lexify(QStringLiteral("??"), kPlateLetters);
        return head + digits + tail;
    }
    if (entity_type == QLatin1String("IT_ADDRESS"))
        return faker.street_address();
    if (entity_type == QLatin1String("CREDIT_CARD"))
        return faker.credit_card_number();
    if (entity_type == QLatin1String("IP_ADDRESS"))
        return faker.ipv4();
    if (entity_type == QLatin1String("URL"))
        return faker.url();
    if (entity_type == QLatin1String("ORGANIZATION"))
        return faker.company();
    return make_placeholder(entity_type);
}

// Writes the moved date in the format that read it. With a shift of 7, "28/02/2023" becomes
// "07/03/2023", while "02/28/2023" fails the day-first formats, as 28 is no month, and becomes
// "03/07/2023".
QString AliasProvider::shift_date(const QString& original, const QString& language_code) {
    const QString text = pytext::strip(original);
    for (const QString& format : date_formats()) {
        const auto date = pytime::strptime_date(text, format);
        if (!date)
            continue;
        // A shift past year 1 or 9999 cannot be written; such a date gets a random one like an unreadable
        // text instead of failing the whole anonymization.
        if (const auto shifted = pytime::add_days(*date, date_shift_days_))
            return pytime::strftime(*shifted, format);
        // The first format that reads the text decides; later ones are not tried.
        break;
    }
    const fakedata::Date random = get_faker(language_code).date();
    return pytime::strftime(pytime::Date{random.year, random.month, random.day}, QStringLiteral("%d/%m/%Y"));
}

} // namespace velarion
