#pragma once
// The built-in recognizers of the analyzer for "it", "en", "de", "fr" and "es": the named-entity recognizer
// over the pipeline's entities, and DATE_TIME, EMAIL_ADDRESS, PHONE_NUMBER, CREDIT_CARD, URL, IP_ADDRESS
// and IBAN_CODE with context words in each language. A language outside the five gets the English words.

#include "analysis/pattern_recognizer.h"

#include <memory>
#include <vector>

namespace analysis {

// The pipeline's label in the analyzer's entity names: PER/PERSON → PERSON, LOC/GPE/FAC → LOCATION,
// ORG → ORGANIZATION, NORP → NRP, DATE/TIME → DATE_TIME; any other label gives an empty text.
QString map_ner_label(const QString& label);

// Reports the pipeline's named entities (mapped labels) with one fixed score.
class SpacyRecognizer : public EntityRecognizer {
public:
    explicit SpacyRecognizer(QString supported_language, double score = 0.85);
    std::vector<RecognizerResult> analyze(const QString& text, const QStringList& entities,
                                          const NlpArtifacts& artifacts) const override;

private:
    double score_;
};

// Finds the phone numbers that libphonenumber's matcher accepts as valid for the language's regions.
// Numbers written with an international prefix score higher than national ones, which need context.
class PhoneRecognizer : public EntityRecognizer {
public:
    PhoneRecognizer(QString supported_language, QStringList regions, QStringList context);
    bool reads_artifacts() const override { return false; }
    std::vector<RecognizerResult> analyze(const QString& text, const QStringList& entities,
                                          const NlpArtifacts& artifacts) const override;
    // One task per window of about a kilobyte of the text.
    std::unique_ptr<RecognizerWork> plan(const QString& text, const std::vector<qsizetype>& pieces,
                                         const QStringList& entities,
                                         const NlpArtifacts& artifacts) const override;
    const QStringList& context() const { return context_; }

private:
    QStringList regions_;
    QStringList context_;
};

// Candidates are found around an anchor (the "@" of an e-mail, the scheme or "www." of a web address, the
// country code of an IBAN) and checked in a bounded window, so the cost stays linear in the text.
class EmailRecognizer : public EntityRecognizer {
public:
    EmailRecognizer(QString supported_language, QStringList context);
    bool reads_artifacts() const override { return false; }
    std::vector<RecognizerResult> analyze(const QString& text, const QStringList& entities,
                                          const NlpArtifacts& artifacts) const override;

private:
    QStringList context_;
};

class UrlRecognizer : public EntityRecognizer {
public:
    UrlRecognizer(QString supported_language, QStringList context);
    bool reads_artifacts() const override { return false; }
    std::vector<RecognizerResult> analyze(const QString& text, const QStringList& entities,
                                          const NlpArtifacts& artifacts) const override;

private:
    QStringList context_;
};

class IbanRecognizer : public EntityRecognizer {
public:
    IbanRecognizer(QString supported_language, QStringList context);
    bool reads_artifacts() const override { return false; }
    std::vector<RecognizerResult> analyze(const QString& text, const QStringList& entities,
                                          const NlpArtifacts& artifacts) const override;

private:
    QStringList context_;
};

// Checks used by the recognizers, on the significant characters.
bool luhn_valid(const QString& digits);
// Letters and digits only, any case; true when the country's length and the mod-97 check hold.
bool iban_valid(const QString& compact);
// Dotted IPv4 or IPv6 text (with an optional dotted IPv4 tail).
bool ipv4_valid(const QString& text);
bool ipv6_valid(const QString& text);

std::shared_ptr<EntityRecognizer> spacy_recognizer(const QString& language);
std::shared_ptr<PatternRecognizer> date_recognizer(const QString& language);
std::shared_ptr<EntityRecognizer> email_recognizer(const QString& language);
std::shared_ptr<EntityRecognizer> phone_recognizer(const QString& language);
std::shared_ptr<PatternRecognizer> credit_card_recognizer(const QString& language);
std::shared_ptr<EntityRecognizer> url_recognizer(const QString& language);
std::shared_ptr<PatternRecognizer> ip_recognizer(const QString& language);
std::shared_ptr<EntityRecognizer> iban_recognizer(const QString& language);

// All of the above for one language, in that order.
std::vector<std::shared_ptr<const EntityRecognizer>> predefined_recognizers(const QString& language);

} // namespace analysis
