#pragma once
// The records of Python's csv module in the default ("excel") dialect: the writer with every field quoted,
// and the tolerant reader, so that files made by or for the other program read and write the same.

#include <QString>
#include <QStringList>

#include <vector>

namespace velarion::pycsv {

// One record as csv.writer(quoting=QUOTE_ALL) writes it: every field in double quotes, an inner double quote
// written twice, fields joined by commas, the record ended by CR LF. Line breaks inside fields stay as they
// are.
QString quote_all_record(const QStringList& fields);

// Every record of `text` as csv.reader reads it (non-strict): a field is quoted only when its first character
// is a double quote; inside quotes a doubled quote is one quote and commas and line breaks belong to the
// field; text after a closing quote is appended to the field; a blank line is a record without fields. CR LF
// and CR are read as LF first. A quoted field left open at the end of the text ends the last record. Never
// throws.
std::vector<QStringList> read_records(const QString& text);

} // namespace velarion::pycsv
