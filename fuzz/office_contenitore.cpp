// The archive itself: any bytes opened as a ZIP, every entry inflated to its end as UTF-8.

#include "comune.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n)
{
    using namespace om;
    const QByteArray byte = QByteArray::fromRawData(reinterpret_cast<const char *>(dati), qsizetype(n));
    try {
        const auto archivio = office::Contenitore::daByte(byte, fuzz::limiti());
        for (const QString &percorso : archivio->percorsi()) {
            const auto voce = archivio->apri(percorso);
            if (!voce)
                continue;
            QByteArray pezzo;
            while (voce->leggi(pezzo))
                if (!QUtf8StringView(pezzo).isValidUtf8())
                    __builtin_trap();
        }
        // The same bytes through every reader.
        for (const char *estensione : {"docx", "xlsx", "pptx", "odt", "ods", "odp"}) {
            try {
                office::leggiOffice(IngressoOffice{byte, QString::fromLatin1(estensione)}, fuzz::limiti());
            } catch (const ErroreFormato &) {
            }
        }
    } catch (const ErroreFormato &) {
    }
    return 0;
}
