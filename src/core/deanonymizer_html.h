#pragma once
// De-anonymization of an HTML document (a rich-text editor's export): the aliases are put back in the
// document's text, never in its markup.

#include "core/deanonymizer.h"

#include <QSet>
#include <QString>

namespace velarion {

// DeAnonymizer::deanonymize with the same exclusions, applied to the text between tags and to the
// attribute values of links (their targets and titles), each on its own. Aliases are compared with the
// text after its character references are decoded, so an alias holding & < > " is found however the
// markup escapes it; what is put back is written escaped, so an original holding < or & stays text.
// Tags, every other attribute (style attributes among them), comments, declarations and the content of
// script and style elements keep their characters; a text node in which nothing is put back keeps its
// source form. The markup comes back unchanged when it is empty or nothing is to be put back. Never throws
// for any input.
QString deanonymize_html(const DeAnonymizer& deanonymizer, const QString& html,
                         const QSet<QString>& excluded_mappings = {},
                         const QSet<QString>& excluded_categories = {},
                         const QSet<QString>& permanent_exclusions = {});

} // namespace velarion
