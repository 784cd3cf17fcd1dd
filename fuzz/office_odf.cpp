// OpenDocument: the first byte chooses text, spreadsheet or presentation; the rest is
// "content.xml".

#include "comune.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n)
{
    using namespace om;
    if (n == 0)
        return 0;
    static const char *estensioni[] = {"odt", "ods", "odp"};
    const QByteArray xml(reinterpret_cast<const char *>(dati + 1), qsizetype(n - 1));
    fuzz::leggi({{QStringLiteral("content.xml"), xml, false}}, QString::fromLatin1(estensioni[dati[0] % 3]));
    return 0;
}
