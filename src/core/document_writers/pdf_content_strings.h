#pragma once
// The strings of a content stream (a page's, a form's, an appearance's) read and rewritten where a viewer
// reads them: in the stream's decoded data, token by token, so that numbers and operators are never taken for
// text.

#include "core/document_writers/pdf_original_matcher.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

namespace velarion::pdf_privacy {

// The strings a content stream holds, as bytes: each string operand (the pieces of a TJ array joined into
// one, the strings of a marked-content property list one by one), and for each text object (BT ... ET) the
// pieces it shows, in turn.
struct ContentStrings {
    std::vector<std::string> strings;
    std::vector<std::vector<std::string>> text_objects;
};

// Throws std::exception when the stream cannot be decoded or parsed.
ContentStrings read_content_strings(QPDFObjectHandle stream);

// Whether the strings hold an original of `matcher` (bytes read as Latin-1 and as UTF-8): in one string, in
// the pieces of one text object joined, or running across two of its pieces.
bool content_holds(const ContentStrings& strings, const OriginalMatcher& matcher);

// Replaces the originals of `matcher` in each string operand of `stream` (a TJ array's pieces one by one,
// shown strings read as Latin-1) and stores the stream again when something changed. Returns the number of
// occurrences replaced. Throws std::exception when the stream cannot be decoded or parsed.
int replace_in_content_strings(QPDFObjectHandle stream, const OriginalMatcher& matcher);

// One change to a stream's decoded data: `length` bytes at `offset` become `text`.
struct ContentEdit {
    size_t offset = 0;
    size_t length = 0;
    std::string text;
};

// `data` with the edits made (they must not overlap; any order).
std::string apply_edits(const std::string& data, std::vector<ContentEdit> edits);

// Stores `data` as the stream's decoded data: compressed, unless the stream was stored without a filter.
void store_content(QPDFObjectHandle stream, const std::string& data);

// The stream's decoded data. Throws std::exception when it cannot be decoded.
std::string decoded_data(QPDFObjectHandle stream);

// Parses `data` (a stream's decoded data) as content, giving `callbacks` offsets into `data`. Throws
// std::exception when it cannot be parsed.
void parse_content(QPDFObjectHandle stream, const std::string& data,
                   QPDFObjectHandle::ParserCallbacks& callbacks);

} // namespace velarion::pdf_privacy
