// Pipeline folders are downloaded: every file the loader parses is untrusted. The first byte picks the
// parser; the rest is the file's content. A parser may refuse its input with an exception; it must never
// crash, hang or read out of bounds.

#include "src/config.h"
#include "src/model_io.h"
#include "src/string_store.h"
#include "src/tokenizer.h"
#include "src/vocab.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    try {
        switch (data[0] % 5) {
        case 0: {
            const nlp::Config config = nlp::Config::parse(bytes);
            for (const QString& section : config.subsections(QStringLiteral("components")))
                (void)config.registered_name(QStringLiteral("components.") + section +
                                             QStringLiteral(".model"));
            break;
        }
        case 1:
            (void)nlp::ModelFile::parse(bytes, QStringLiteral("ner"));
            break;
        case 2: {
            const auto tokenizer = nlp::Tokenizer::from_bytes(bytes);
            (void)tokenizer->tokenize(u"Il sig. Mario Rossi (mario@example.com) abita a Milano: 3,5 km!");
            break;
        }
        case 3:
            (void)nlp::Vocab::create(QStringLiteral("it"), bytes);
            break;
        case 4:
            (void)nlp::StringStore::from_json(bytes);
            break;
        }
    } catch (const std::exception&) {
        // Refused input is the expected outcome for most of what the fuzzer makes.
    }
    return 0;
}
