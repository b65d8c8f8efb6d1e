// The delivered catalogs: the same keys in every language, every key the program asks for, no empty text,
// and the same placeholders in every translation of a key.

#include "pytext/text.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <iterator>

namespace {

// Each code is both the file stem of a catalog, so "it" is read from locales/it.json, and the
// label that failures carry. All three tests below loop over this array, so a catalog whose code
// is not listed here is checked by none of them.
const char* const LANGUAGES[] = {"en", "it", "de", "fr", "es"};

// The keys the program asks for, with the placeholders each one is called with.
const std::pair<const char*, const char*> KEYS[] = {
    {"app.title", ""},
    {"btn.add", ""},
    {"btn.add_language", ""},
    {"btn.anonymize", ""},
    {"btn.apply_variations", ""},
    {"btn.browse", ""},
    {"btn.cancel", ""},
    {"btn.continue_without_ocr", ""},
    {"btn.copy_output", ""},
    {"btn.deanonymize", ""},
    {"btn.download_portable", ""},
    {"btn.export_mappings", ""},
    {"btn.import_mappings", ""},
    {"btn.manual_path", ""},
    {"btn.merge", ""},
    {"btn.ok", ""},
    {"btn.remove_selected", ""},
    {"btn.replace_all", ""},
    {"btn.save", ""},
    {"btn.save_as", ""},
    {"dialog.about.desc", "version"},
    {"dialog.about.title", ""},
    {"dialog.anon_warnings.title", ""},
    {"dialog.export.filter_all", ""},
    {"dialog.export.filter_csv", ""},
    {"dialog.export.filter_json", ""},
    {"dialog.export.title", ""},
    {"dialog.forced_anonymizations.desc", ""},
    {"dialog.import_preview.confirm_merge", ""},
    {"dialog.import_preview.confirm_replace", ""},
    {"dialog.import_preview.conflicts", "count"},
    {"dialog.import_preview.duplicates", "count"},
    {"dialog.import_preview.new", "count"},
    {"dialog.import_preview.nothing_new", ""},
    {"dialog.import_preview.title", ""},
    {"dialog.language_models.desc", ""},
    {"dialog.load_session.title", ""},
    {"dialog.model_download.failed_title", ""},
    {"dialog.permanent_exclusions.desc", ""},
    {"dialog.save_preserved.title", ""},
    {"dialog.save_session.filter", ""},
    {"dialog.save_session.title", ""},
    {"dialog.tesseract.desc", ""},
    {"dialog.tesseract.file_dialog", ""},
    {"dialog.tesseract.select_exe", ""},
    {"dialog.tesseract.select_tessdata", ""},
    {"dialog.working_languages.desc", ""},
    {"dialog.working_languages.note", ""},
    {"dialog.working_languages.status_download", ""},
    {"dialog.working_languages.status_installed", ""},
    {"empty.step1", ""},
    {"empty.step2", ""},
    {"empty.step3", ""},
    {"empty.subtitle", ""},
    {"empty.title", ""},
    {"label.active_map", ""},
    {"label.ai_response", ""},
    {"label.anonymized_output", ""},
    {"label.deanonymized_output", ""},
    {"label.drop_ai_response", ""},
    {"label.force_plain_text", ""},
    {"label.in_progress", "name"},
    {"label.input", ""},
    {"label.language", ""},
    {"label.large_preview", ""},
    {"label.mappings", ""},
    {"label.ner_language", ""},
    {"label.preview_mode", ""},
    {"label.source_document", "name"},
    {"label.source_documents", "count"},
    {"label.source_free_text", ""},
    {"label.total_progress", ""},
    {"label.waiting_start", ""},
    {"main.busy.anonymize", ""},
    {"main.busy.cancel", ""},
    {"main.busy.deanonymize", ""},
    {"main.busy.read_documents", ""},
    {"main.busy.read_response", ""},
    {"main.busy.reload_models", ""},
    {"main.busy.save_docx", ""},
    {"main.busy.save_pdf", ""},
    {"main.cleanup_failed", "error"},
    {"main.close.discard", ""},
    {"main.close.unsaved", "count"},
    {"main.language_not_recognized", "error,language"},
    {"main.load.unsaved", "count"},
    {"main.log_not_opened", "path"},
    {"main.nothing_to_save", ""},
    {"main.pdf_saved.text", "strategy,warnings"},
    {"main.pdf_saved.title", ""},
    {"main.reload_failed", "error"},
    {"main.save.folder_missing", "folder"},
    {"main.save.folder_not_writable", "error,folder"},
    {"main.save.same_as_source", ""},
    {"main.session_file_unreadable", ""},
    {"main.tooltip.anonymize", "shortcut"},
    {"main.tooltip.deanonymize", "shortcut"},
    {"main.unknown_error", ""},
    {"mapping.add_custom_permanent", ""},
    {"mapping.alias_not_applied", "error"},
    {"mapping.alias_updated_msg", "alias"},
    {"mapping.alias_updated_title", ""},
    {"mapping.already_permanent", "word"},
    {"mapping.already_permanent_plural", ""},
    {"mapping.already_present_plural", "count"},
    {"mapping.already_present_singular", "count"},
    {"mapping.already_temp_list", "word"},
    {"mapping.category_excl_label", ""},
    {"mapping.col.alias", ""},
    {"mapping.col.exclude", ""},
    {"mapping.col.original", ""},
    {"mapping.col.type", ""},
    {"mapping.custom_exclusion_prompt", ""},
    {"mapping.custom_exclusion_title", ""},
    {"mapping.empty_text", ""},
    {"mapping.exclude_permanent_selected", ""},
    {"mapping.forced_label", ""},
    {"mapping.forced_placeholder", ""},
    {"mapping.no_categories", ""},
    {"mapping.permanent_added_count_plural", "count"},
    {"mapping.permanent_added_count_singular", ""},
    {"mapping.permanent_added_msg", "word"},
    {"mapping.permanent_added_title", ""},
    {"mapping.permanent_updated_title", ""},
    {"mapping.select_row", ""},
    {"mapping.word_added_msg", "word"},
    {"mapping.word_added_title", ""},
    {"menu.about", ""},
    {"menu.export_mappings", ""},
    {"menu.file", ""},
    {"menu.help", ""},
    {"menu.load_session", ""},
    {"menu.new_session", ""},
    {"menu.open_file", ""},
    {"menu.output_html", ""},
    {"menu.output_markdown", ""},
    {"menu.output_plain", ""},
    {"menu.preferences", ""},
    {"menu.quit", ""},
    {"menu.run_setup", ""},
    {"menu.save_as_file_html", ""},
    {"menu.save_as_file_md", ""},
    {"menu.save_as_file_txt", ""},
    {"menu.save_session", ""},
    {"menu.tools", ""},
    {"mode.plain_text", ""},
    {"mode.preserved_format", ""},
    {"msg.anonymize_error", "error"},
    {"msg.anonymize_error_title", ""},
    {"msg.cannot_be_empty", ""},
    {"msg.cannot_read", "error"},
    {"msg.confirm_new_session", ""},
    {"msg.confirm_title", ""},
    {"msg.copy_success", ""},
    {"msg.deanonymize_error", "error"},
    {"msg.error", ""},
    {"msg.exclusions_permanent_updated", ""},
    {"msg.export.empty_session", ""},
    {"msg.export.error", "error"},
    {"msg.export.success", "path"},
    {"msg.import.error", "error"},
    {"msg.info", ""},
    {"msg.input_empty_anonymize", ""},
    {"msg.input_empty_deanonymize", ""},
    {"msg.input_empty_title", ""},
    {"msg.keep_one_language", ""},
    {"msg.mapping_absent", ""},
    {"msg.mapping_absent_title", ""},
    {"msg.ner_language_not_available", ""},
    {"msg.no_active_session", ""},
    {"msg.preview_not_available", ""},
    {"msg.restart_message", ""},
    {"msg.restart_required", ""},
    {"msg.save_pdf_failed", ""},
    {"msg.save_pdf_retry", ""},
    {"msg.session_not_initialized", ""},
    {"msg.setup_failed_reason", "reason"},
    {"msg.some_files_not_read", ""},
    {"msg.tesseract_invalid", ""},
    {"msg.tesseract_invalid_title", ""},
    {"msg.tesseract_not_found", "path"},
    {"msg.type_not_supported", ""},
    {"msg.variations_updated", ""},
    {"msg.warning", ""},
    {"placeholder.input", ""},
    {"placeholder.word_to_add", ""},
    {"prefs.appearance.auto", ""},
    {"prefs.appearance.dark", ""},
    {"prefs.appearance.hint", ""},
    {"prefs.appearance.light", ""},
    {"prefs.page.anonymization", ""},
    {"prefs.page.appearance", ""},
    {"prefs.page.exclusions", ""},
    {"prefs.page.forced", ""},
    {"prefs.page.languages", ""},
    {"prefs.page.ner_models", ""},
    {"prefs.page.privacy", ""},
    {"prefs.privacy.hint", ""},
    {"prefs.privacy.telemetry_desc", ""},
    {"prefs.privacy.telemetry_toggle", ""},
    {"prefs.title", ""},
    {"prefs.languages.add_failed", "error"},
    {"prefs.languages.engine_download_failed", "error"},
    {"prefs.languages.refresh_failed", "error"},
    {"prefs.no_entity_types", ""},
    {"prefs.save_failed", "error"},
    {"setup.btn.continue_without", ""},
    {"setup.btn.retry", ""},
    {"setup.continued_without", "way"},
    {"setup.download_cancelled", ""},
    {"setup.download_cancelled_later", "way"},
    {"setup.finish.incomplete_desc", "components,way"},
    {"setup.finish.incomplete_title", ""},
    {"setup.ocr.desc_without_download", ""},
    {"setup.ocr.found", "path"},
    {"setup.ocr.look_again", ""},
    {"setup.ocr.not_found_yet", ""},
    {"task.cancelling", ""},
    {"update.cannot_start", "error,path"},
    {"update.not_comparable", "current,error"},
    {"update.not_verified", "error"},
    {"settings.auto_detect", ""},
    {"settings.ner_language_doc", ""},
    {"settings.ocr_languages_installed", ""},
    {"settings.pdf.auto", ""},
    {"settings.pdf.remove_fields", ""},
    {"settings.pdf.scrambler", ""},
    {"settings.pdf.stream", ""},
    {"settings.pdf.visual", ""},
    {"settings.pdf_save_strategy", ""},
    {"settings.replacement_style", ""},
    {"settings.section.entities", ""},
    {"settings.section.ocr", ""},
    {"settings.style.placeholder", ""},
    {"settings.style.plausible", ""},
    {"settings.style.remove", ""},
    {"settings.style.scrambler", ""},
    {"settings.tessdata_dir", ""},
    {"settings.tesseract_exe", ""},
    {"splash.tagline.before_share", ""},
    {"splash.tagline.first_run", ""},
    {"splash.tagline.gdpr", ""},
    {"splash.tagline.local_first", ""},
    {"splash.tagline.offline", ""},
    {"splash.tagline.plausible_aliases", ""},
    {"status.session", "id,count,excluded"},
    {"tab.anonymize", ""},
    {"tab.deanonymize", ""},
    {"tooltip.apply_variations", ""},
    {"wizard.btn.back", ""},
    {"wizard.btn.finish", ""},
    {"wizard.btn.next", ""},
    {"wizard.step.finish", ""},
    {"wizard.step.finish.desc", ""},
    {"wizard.step.finish.title", ""},
    {"wizard.step.languages", ""},
    {"wizard.step.ner", ""},
    {"wizard.step.ocr", ""},
    {"wizard.title", ""},
};

// Codes whose display names the catalogs hold under the prefix "entity.", so PERSON stands for the
// key "entity.PERSON". The key-set test joins them with KEYS, while the placeholder test walks
// KEYS alone. Because the sets are compared for equality, adding or removing a code here has to go
// with the same change in all five catalogs.
const char* const ENTITY_TYPES[] = {
    "PERSON",          "LOCATION",
    "ORGANIZATION",    "DATE_TIME",
    "EMAIL_ADDRESS",   "PHONE_NUMBER",
    "CREDIT_CARD",     "URL",
    "IP_ADDRESS",      "IBAN_CODE",
    "BIC_CODE",        "MONETARY_AMOUNT",
    "POSTAL_CODE_5",   "IT_CODICE_FISCALE",
    "IT_PARTITA_IVA",  "IT_IBAN",
    "IT_TARGA",        "IT_IUV",
    "IT_IUR",          "IT_PAYMENT_CODE",
    "IT_ADDRESS",      "IT_PHONE",
    "US_SSN",          "US_DRIVER_LICENSE",
    "US_BANK_ROUTING", "US_EIN",
    "UK_NINO",         "UK_VAT",
    "UK_UTR",          "DE_PERSONALSTEUERNNUMMER",
    "DE_IBAN",         "DE_KREDITOR_ID",
    "DE_USTIDNR",      "FR_NIR",
    "FR_SIRET",        "FR_IBAN",
    "FR_TVA",          "ES_NIE",
    "ES_NIF",          "ES_IBAN",
    "ES_CIF",          "ES_DNI",
    "FORCED",
};

// Reads and parses one catalog afresh on each call. The checks inside are EXPECT and not ASSERT,
// because a fatal assertion can only be used in a function that returns void. A caller therefore
// gets an object even after a failure, possibly an empty one, and its own checks carry on with
// that.
QJsonObject read_catalog(const QString& code) {
    // The macro has to expand to a string literal, since adjacent literals are joined at compile
    // time. For the code "de" the path ends in "/locales/de.json".
    QFile f(QStringLiteral(VELARION_SOURCE_DIR "/locales/") + code + ".json");
    // A file that cannot be opened records no failure at this point. It shows in the key-set test,
    // where the empty object differs from the expected keys.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    // These three bytes are the UTF-8 byte order mark. They are looked for in the raw bytes,
    // before parsing, so a catalog saved with the mark is reported for that reason whatever the
    // parser makes of it.
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF")) << code.toStdString();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << code.toStdString();
    // A document that failed to parse, or whose top level is an array, gives an empty object here.
    // The array case passes the syntax check above, so it too is left to the key-set test.
    return doc.object();
}

// Collects the names between braces as a set, so neither order nor repetition counts: "{path}:
// {error}, {path}" gives path and error. A translation is free to move or repeat a placeholder as
// its grammar needs.
QSet<QString> placeholders(const QString& text) {
    // Only letters and underscores make a name: "{path}" is found, while "{0}", "{}" and "{a b}"
    // are passed over. Being static, the pattern is built once, although the function runs for
    // every key in every language.
    static const QRegularExpression re(QStringLiteral("\\{([A-Za-z_]+)\\}"));
    QSet<QString> names;
    // The call to next() moves the iterator on, hence the empty step of the loop. Group 1 is the
    // name without its braces, the form in which KEYS lists it.
    for (auto it = re.globalMatch(text); it.hasNext();)
        names.insert(it.next().captured(1));
    return names;
}

} // namespace

// The comparison works both ways: a key a catalog lacks fails, and so does one it holds that
// neither array lists. The values are then checked one by one, since equal key sets say nothing
// about the texts.
TEST(Locales, EveryCatalogHoldsExactlyTheSameKeys) {
    // A set drops a repeated insert without a word, and the size assertion below relies on that. A
    // second "btn.ok" in KEYS would leave the set one smaller than the sum of the two array
    // lengths.
    QSet<QString> expected;
    for (const auto& [key, values] : KEYS)
        expected.insert(key);
    // A key such as "entity.URL" written out in KEYS as well would collide with the one built here
    // and show in the same size check.
    for (const char* type : ENTITY_TYPES)
        expected.insert(QStringLiteral("entity.") + type);
    // No key listed twice.
    ASSERT_EQ(expected.size(), static_cast<qsizetype>(std::size(KEYS) + std::size(ENTITY_TYPES)));

    for (const char* code : LANGUAGES) {
        // Adds the language code to the failures of this turn of the loop. The checks on values
        // print only the key, which is the same in every catalog.
        SCOPED_TRACE(code);
        const QJsonObject catalog = read_catalog(code);
        // The list is kept in a local because the set is built from a pair of iterators. Calling
        // keys() once for the begin and once for the end would mix iterators of two different
        // temporary lists.
        const QStringList keys = catalog.keys();
        EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()), expected);
        for (auto it = catalog.begin(); it != catalog.end(); ++it) {
            // toString() turns a number, a list or a nested object into an empty string, so a
            // value of the wrong type fails the blank check below as well. This check tells that
            // case from a text that is really empty.
            EXPECT_TRUE(it.value().isString()) << it.key().toStdString();
            EXPECT_FALSE(pytext::strip(it.value().toString()).isEmpty()) << it.key().toStdString();
            if (it.key().startsWith("entity.")) {
                // No caller values are listed for entity names, so an opening brace of any kind is
                // refused here. That includes "{0}", which the pattern in placeholders() would
                // pass over.
                EXPECT_FALSE(it.value().toString().contains(u'{')) << it.key().toStdString();
            }
        }
    }
}

// The names found in a text must equal the list beside its key in KEYS. A placeholder lost in
// translation fails, and so does a misspelled or extra one that no listed value would fill.
TEST(Locales, PlaceholdersAreTheOnesTheCallersPass) {
    for (const auto& [key, values] : KEYS) {
        // Splitting an empty text would otherwise give one empty name instead of none, and the
        // expected set could not match a text without placeholders. Names are not trimmed, so the
        // lists in KEYS need commas without blanks: "error,folder" gives error and folder.
        const QStringList names = QString(values).split(',', Qt::SkipEmptyParts);
        const QSet<QString> expected(names.begin(), names.end());
        // Each name gets the same dummy value, as the test asks only whether the text can be
        // formatted and not what comes out.
        QHash<QString, QString> fill;
        for (const QString& n : names)
            fill.insert(n, "X");
        for (const char* code : LANGUAGES) {
            SCOPED_TRACE(std::string(code) + " " + key);
            // A key the catalog lacks reads as an empty text. That fails the comparison when the
            // key has placeholders, but passes when it has none; the key-set test covers the
            // second case.
            const QString text = read_catalog(code).value(key).toString();
            EXPECT_EQ(placeholders(text), expected);
            // Every text formats cleanly with the values its callers pass.
            if (!names.isEmpty()) {
                // The comparison above sees only the brace groups its pattern accepts. This call
                // puts the whole text through the formatter with just the listed names, so trouble
                // elsewhere in the text can surface too.
                EXPECT_NO_THROW(pytext::format(text, fill));
            }
        }
    }
}

// The word json, in any letter case, must tell the JSON filter from the other two in every
// language. Code that looks for that word in a chosen filter gets the same answer whatever the
// language of the interface.
TEST(Locales, ExportFiltersNameTheirFormat) {
    for (const char* code : LANGUAGES) {
        SCOPED_TRACE(code);
        const QJsonObject catalog = read_catalog(code);
        EXPECT_TRUE(
            catalog.value("dialog.export.filter_json").toString().contains("json", Qt::CaseInsensitive));
        // A missing key reads as an empty text, which would satisfy this check and the next one.
        // That both filters are present and not blank is established by the key-set test.
        EXPECT_FALSE(
            catalog.value("dialog.export.filter_csv").toString().contains("json", Qt::CaseInsensitive));
        EXPECT_FALSE(
            catalog.value("dialog.export.filter_all").toString().contains("json", Qt::CaseInsensitive));
        // The pattern is matched literally, case included, while the words around it may be
        // translated. Qt file dialogs take the wildcard from the filter text itself, so a
        // translation that altered it would change which files are offered.
        EXPECT_TRUE(catalog.value("dialog.save_session.filter").toString().contains("*.velsession"));
    }
}
