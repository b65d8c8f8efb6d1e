// Session files and mapping imports are files a user opens: the first byte picks the reader (the decrypted
// session JSON, a Fernet token, a JSON import, a CSV import).

#include "core/import_manager.h"
#include "core/session.h"
#include "core/utils/fernet.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    try {
        switch (data[0] % 4) {
        case 0: {
            const QJsonDocument document = QJsonDocument::fromJson(bytes);
            if (document.isObject()) {
                const velarion::Session session = velarion::Session::from_dict(document.object());
                (void)session.iter_mappings();
                (void)session.aliases_by_length_desc();
            }
            break;
        }
        case 1: {
            static const velarion::fernet::Fernet fernet(velarion::fernet::Fernet::generate_key());
            (void)fernet.decrypt(bytes);
            break;
        }
        case 2:
            (void)velarion::ImportManager::parse_json(QString::fromUtf8(bytes));
            break;
        case 3:
            (void)velarion::ImportManager::parse_csv(QString::fromUtf8(bytes));
            break;
        }
    } catch (const std::exception&) {
    }
    return 0;
}
