#pragma once
// Turns a loaded document into its anonymized counterpart: the plain text through the anonymizer, the
// Markdown and HTML forms by replaying the session's mappings on them.

#include "core/anonymizer.h"
#include "core/document_readers/document_models.h"
#include "core/document_writers/text_anonymizer.h"
#include "core/session.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace velarion {

// Anonymizes `loaded.plain_text` with `anonymizer` and the options given (the defaults when absent); then
// replaces every original that the anonymizer's session now maps (longest first) in the Markdown and HTML
// texts, leaving out the excluded originals (excluded mappings and permanent exclusions) and the excluded
// categories. Errors of the anonymizer propagate and no document is made; the input is not changed.
AnonymizedDocument
anonymize_loaded_document(const LoadedDocument& loaded, Anonymizer& anonymizer,
                          const std::optional<AnonymizeOptions>& anonymize_kwargs = std::nullopt);

// The texts that a writer finds outside the main text (a PDF's comments, links, attachments and form
// values) anonymized as the plain text is: `anonymizer` with `options`. Its session rows are the session's
// rows less the excluded originals (excluded mappings and permanent exclusions) and the excluded categories,
// as the replay leaves them. It refers to `anonymizer`, which must outlive it, and is to be called on the
// anonymizer's thread (pdf_privacy::prepare_text_anonymizer makes a snapshot for use elsewhere).
TextAnonymizer text_anonymizer_for(Anonymizer& anonymizer, const AnonymizeOptions& options = {});

namespace document_outputs_internal {

enum class Markup { None, Html };

// Replaces every occurrence of each original by its alias, longest original first (equal lengths in the
// given order), left to right, never inside text an earlier replacement inserted. With Markup::Html the
// text between tags and the attribute values of start tags are searched, each on its own, compared after
// decoding character references and written back escaped; tag and attribute names, comments and the
// content of script and style elements stay exactly as they were.
QString apply_existing_mappings(const QString& text, const std::vector<MappingTriple>& mappings,
                                const QSet<QString>& excluded_originals = {},
                                const QSet<QString>& excluded_categories = {}, Markup markup = Markup::None);

} // namespace document_outputs_internal
} // namespace velarion
