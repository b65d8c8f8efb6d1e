/*
 * Writes a CSV record with every field quoted, and reads CSV text into records. read_records
 * unifies the line ends and feeds the text line by line to a Reader, a state machine that takes
 * single characters and an end signal after each line. Its state and half-built record carry over
 * between lines, so a quoted field may span several. finish must come last, to collect a record
 * still open when the text ends.
 */
#include "core/utils/pycsv.h"

namespace velarion::pycsv {

// The fields a and b"c give "a","b""c" and the line end; an empty list gives the line end alone.
QString quote_all_record(const QStringList& fields) {
    QString out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        out += QLatin1Char('"');
        QString field = fields[i];
        out += field.replace(QLatin1Char('"'), QLatin1String("\"\""));
        out += QLatin1Char('"');
    }
    out += QLatin1String("\r\n");
    return out;
}

namespace {

enum class State { StartRecord, StartField, InField, InQuotedField, QuoteInQuotedField, EatNewline };

class Reader {
public:
    std::vector<QStringList> records;

    // One line of the text including its final line feed, if any; the end of the line follows it.
    void line(QStringView text) {
        for (const QChar c : text)
            process(c, false);
        process(QChar(), true);
        // Any state but StartRecord here means a quoted field is still open, so the record is kept
        // for the next line.
        if (state_ == State::StartRecord) {
            records.push_back(fields_);
            fields_.clear();
        }
    }

    // Saves what an unclosed quote had gathered: the text "ab with no closing quote still gives a
    // record with the field ab.
    void finish() {
        if (state_ != State::StartRecord && (!field_.isEmpty() || state_ == State::InQuotedField)) {
            save_field();
            records.push_back(fields_);
        }
    }

private:
    void save_field() {
        fields_.append(field_);
        field_.clear();
    }

    void end_of_field_or_record(bool eol) {
        save_field();
        // After a line feed the end signal is still to come, so the machine waits in EatNewline;
        // on the signal itself the record is complete.
        state_ = eol ? State::StartRecord : State::EatNewline;
    }

    void process(QChar c, bool eol) {
        const bool newline = !eol && c == QLatin1Char('\n');
        switch (state_) {
        case State::StartRecord:
            if (eol)
                return; // a blank line: a record of no fields
            if (newline) {
                state_ = State::EatNewline;
                return;
            }
            state_ = State::StartField;
            [[fallthrough]];
        // A field that ends here is empty: "a,,b" gives three fields, and "a," gives two.
        case State::StartField:
            if (eol || newline)
                end_of_field_or_record(eol);
            else if (c == QLatin1Char('"'))
                state_ = State::InQuotedField;
            else if (c == QLatin1Char(','))
                save_field();
            else {
                field_ += c;
                state_ = State::InField;
            }
            return;
        // A quote inside an unquoted field is an ordinary character.
        case State::InField:
            if (eol || newline)
                end_of_field_or_record(eol);
            else if (c == QLatin1Char(',')) {
                save_field();
                state_ = State::StartField;
            } else
                field_ += c;
            return;
        // Commas and line feeds are plain text here, so a line feed stays in the field.
        case State::InQuotedField:
            if (eol)
                return; // the field goes on in the next line
            if (c == QLatin1Char('"'))
                state_ = State::QuoteInQuotedField;
            else
                field_ += c;
            return;
        // The quote just read may close the field or be the first of a doubled pair, which stands
        // for one quote. After any other character the field goes on unquoted: "ab"c reads as abc.
        case State::QuoteInQuotedField:
            if (!eol && c == QLatin1Char('"')) {
                field_ += c;
                state_ = State::InQuotedField;
            } else if (!eol && c == QLatin1Char(',')) {
                save_field();
                state_ = State::StartField;
            } else if (eol || newline)
                end_of_field_or_record(eol);
            else {
                field_ += c;
                state_ = State::InField;
            }
            return;
        case State::EatNewline:
            if (eol)
                state_ = State::StartRecord;
            return;
        }
    }

    State state_ = State::StartRecord;
    QStringList fields_;
    QString field_;
};

} // namespace

std::vector<QStringList> read_records(const QString& text) {
    QString normalized = text;
    // Pairs must go first, or each would turn into two line feeds and add a blank record. Line
    // breaks inside quoted fields become line feeds too.
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    Reader reader;
    const QStringView view(normalized);
    qsizetype start = 0;
    while (start < view.size()) {
        qsizetype end = view.indexOf(QLatin1Char('\n'), start);
        // Includes the line feed in the line; a last line without one runs to the end of the text.
        end = end < 0 ? view.size() : end + 1;
        reader.line(view.mid(start, end - start));
        start = end;
    }
    reader.finish();
    return reader.records;
}

} // namespace velarion::pycsv
