#pragma once
// Finds the originals of mapping rows in the texts a PDF carries besides its page text, as forgivingly as
// detection reads them: letter case is ignored, any run of blanks in an original matches any run of blanks,
// line breaks, '+' or '_' in the text (the forms a name takes in a wrapped comment, a query string or a file
// name), and an original that begins or ends with a letter counts only where it is not part of a longer
// word. An occurrence that lies inside an
// occurrence of one of the rows' aliases is that alias, not an original.

#include "core/document_writers/mapping_rows.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace velarion::pdf_privacy {

class OriginalMatcher {
public:
    explicit OriginalMatcher(const MappingRows& rows);

    bool empty() const { return originals_.empty(); }

    // An occurrence: characters [start, end) of the text searched, and the alias of its row (of several rows
    // with the same original up to case and blanks, the one written exactly as the occurrence, else the
    // first).
    struct Occurrence {
        qsizetype start = 0;
        qsizetype end = 0;
        QString alias;
    };
    // The occurrences in `text`, longest original first, none overlapping another, in the order of `text`.
    std::vector<Occurrence> find(const QString& text) const;

    // Replaces every occurrence in `text` (as `find` gives them) by its alias; text an alias brought in is
    // not searched again. Returns the number of occurrences replaced.
    int replace(QString& text) const;

    // Whether `text` holds an occurrence.
    bool holds(const QString& text) const;
    // Whether `bytes`, read as UTF-8 or as Latin-1, hold an occurrence.
    bool holds_bytes(const std::string& bytes) const;

    // For text drawn piece by piece (the strings of one text object): whether the pieces joined, with every
    // blank taken out of them and of the originals, hold an original that runs across two pieces. Word
    // limits do not apply here: the drawing, not the text, separates the words.
    bool holds_across(const QStringList& pieces) const;

private:
    struct Original {
        QString key;      // folded, blanks collapsed to one ' '
        QString compact;  // folded, no blanks
        bool starts_word; // its first character is a letter: no letter may precede it
        bool ends_word;   // its last character is a letter: no letter may follow it
        std::vector<int> rows;
    };
    struct Span {
        qsizetype start;
        qsizetype end;
    };

    // The occurrences of originals in `folded` (longest first, none overlapping an earlier one or lying in
    // an alias), each with the index of its original.
    std::vector<std::pair<Span, int>> occurrences(const QString& folded, bool first_only) const;

    MappingRows rows_;
    std::vector<Original> originals_; // longest key first
    QStringList aliases_;             // folded, blanks collapsed
    QStringList compact_aliases_;
};

} // namespace velarion::pdf_privacy
