#pragma once
// Standard-number checks for the identifiers the recognizers validate: each answers whether a text is a
// well-formed number of its kind with a correct check character. Every check first reduces the text to its
// significant characters the way such numbers are usually written (separators such as blanks, hyphens or
// dots removed, surrounding white space dropped, letters upper-cased, typographic dashes, spaces and
// full-width digits read as their plain forms) and never throws.

#include <QString>

namespace velarion::stdnum {

// Italian codice fiscale: 16 characters (omocodia letters accepted in the digit places), a valid birth date
// and the check letter; an 11-digit text is judged as a partita IVA.
bool it_codicefiscale_is_valid(const QString& number);
// Italian partita IVA: 11 digits, optionally led by "IT", a known province office and the Luhn check digit.
bool it_iva_is_valid(const QString& number);
// IBAN of any registered country: the country's BBAN layout (and so its length), the ISO 7064 mod-97
// check, and the national account check where one is known: Spain (CCC check digits), Belgium (account
// check digits and an allocated bank code), Montenegro (mod 97 of the account) and Norway (kontonummer).
bool iban_is_valid(const QString& number);
// BIC (SWIFT code): 8 or 11 characters, a bank code of letters and a known country code.
bool bic_is_valid(const QString& number);
// French TVA intracommunautaire: "FR" optional, a two-character key and a SIREN (Luhn); old numeric and new
// alphanumeric keys; Monaco numbers (SIREN part starting "000") skip the SIREN check.
bool fr_tva_is_valid(const QString& number);
// German USt-IdNr: "DE" optional, nine digits not starting with 0, ISO 7064 mod 11,10.
bool de_vat_is_valid(const QString& number);
// Spanish CIF: organisation letter, seven digits, a check digit or the matching check letter.
bool es_cif_is_valid(const QString& number);
// Spanish DNI: eight digits and the control letter.
bool es_dni_is_valid(const QString& number);
// Spanish NIE: X, Y or Z, seven digits and the control letter.
bool es_nie_is_valid(const QString& number);

} // namespace velarion::stdnum
