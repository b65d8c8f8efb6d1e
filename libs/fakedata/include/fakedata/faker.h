#pragma once
// A generator of plausible values for one locale with its own random state: two generators seeded alike
// give the same values for the same sequence of calls. Not thread-safe; use one generator per thread.

#include "fakedata/locale_data.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <random>

namespace fakedata {

struct Date {
    int year = 1970;
    int month = 1;
    int day = 1;
    bool operator==(const Date&) const = default;
};

class Faker {
public:
    // Seeded from the operating system's random source until seed_instance is called.
    explicit Faker(std::shared_ptr<const LocaleData> data);

    const QString& locale() const { return data_->locale; }
    void seed_instance(std::uint64_t seed);

    QString first_name();
    QString last_name();
    QString name(); // first name, blank, last name
    QString city();
    QString street_address(); // street and house number in the locale's layout
    QString email();
    QString phone_number(); // in one of the locale's usual national or international layouts
    QString iban();         // the locale's country (en_US: GB, which has IBANs), valid mod-97 check digits
    QString ssn();          // it_IT: a codice fiscale with a valid check character; others: the national form
    QString credit_card_number(); // Visa, Mastercard or American Express number with a valid Luhn digit
    QString ipv4();               // a public unicast address
    QString url();                // "https://www.<domain>/"
    QString company();
    Date date(); // a day from 1970-01-01 to today

    // "#" becomes a digit 0-9, "%" a digit 1-9; other characters stay.
    QString numerify(const QString& pattern);
    // "?" becomes a character drawn from `letters` (ASCII letters when empty); other characters stay.
    QString lexify(const QString& pattern, const QString& letters = {});

    // A uniform integer from lo to hi, both included.
    int random_int(int lo, int hi);

private:
    const QString& pick(const QStringList& list);
    QString domain_word();

    std::shared_ptr<const LocaleData> data_;
    std::mt19937_64 rng_;
};

// Helpers of the identifier formats, exposed for their own tests.
// The two IBAN check digits of a country code and BBAN (letters count A=10 … Z=35), "02" … "98".
QString iban_check_digits(const QString& country, const QString& bban);
bool iban_is_valid(const QString& iban);
// The Luhn check digit to append to `digits`.
int luhn_check_digit(const QString& digits);
bool luhn_is_valid(const QString& number);
// The check character of the first 15 characters of a codice fiscale.
QChar codice_fiscale_check_char(const QString& first15);

} // namespace fakedata
