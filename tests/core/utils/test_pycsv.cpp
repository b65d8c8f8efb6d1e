#include "core/utils/pycsv.h"

#include <gtest/gtest.h>

namespace velarion::pycsv {
namespace {

TEST(PyCsvWriter, QuotesEveryFieldDoublesQuotesAndEndsInCrLf) {
    struct Case {
        QStringList fields;
        QString record;
    };
    const Case cases[] = {
        {{"PERSON", "Mario Rossi", "Luca Bianchi"}, "\"PERSON\",\"Mario Rossi\",\"Luca Bianchi\"\r\n"},
        {{"a\"b"}, "\"a\"\"b\"\r\n"},
        {{"", "x"}, "\"\",\"x\"\r\n"},
        {{"uno, due", "riga\nnuova"}, "\"uno, due\",\"riga\nnuova\"\r\n"},
        {{"Niccolò"}, "\"Niccolò\"\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quote_all_record(c.fields), c.record) << c.fields.join('|').toStdString();
}

TEST(PyCsvReader, ReadsRecordsLikeTheExcelDialect) {
    struct Case {
        QString text;
        std::vector<QStringList> records;
    };
    const Case cases[] = {
        {"a,b,c\n", {{"a", "b", "c"}}},
        {"a,b,c", {{"a", "b", "c"}}},
        {"\"a\",\"b\"\"c\",\"\"\n", {{"a", "b\"c", ""}}},
        {"\"x\ny\",z\n", {{"x\ny", "z"}}},
        {"\"x\r\ny\",z\r\n", {{"x\ny", "z"}}}, // CR LF inside quotes comes back as LF
        {"a\n\nb\n", {{"a"}, {}, {"b"}}},      // a blank line is a record of no fields
        {"a\n\n", {{"a"}, {}}},
        {"a,,\n", {{"a", "", ""}}},
        {",,\n", {{"", "", ""}}},
        {"a, \"b\",c\n", {{"a", " \"b\"", "c"}}}, // quoted only when the quote comes first
        {"\"ab\"cd,e\n", {{"abcd", "e"}}},        // text after the closing quote is appended
        {"a\"b,c\n", {{"a\"b", "c"}}},
        {"\"open\nend", {{"open\nend"}}}, // an open quote at the end closes the last record
        {"a\rb\r", {{"a"}, {"b"}}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_records(c.text), c.records) << c.text.toStdString();
}

TEST(PyCsvReader, ReadsBackWhatTheWriterWrote) {
    const QStringList fields{"a\"b", "", "x,y", "riga\nnuova", " spazio "};
    EXPECT_EQ(read_records(quote_all_record(fields) + quote_all_record(fields)),
              (std::vector<QStringList>{fields, fields}));
}

} // namespace
} // namespace velarion::pycsv
