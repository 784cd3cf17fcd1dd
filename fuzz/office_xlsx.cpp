// Spreadsheets: the input's parts, cut at NUL bytes, are the workbook, its relationships, the
// shared strings and then the sheets.

#include "comune.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n)
{
    using namespace om;
    const QList<QByteArray> p = fuzz::parti(dati, n);
    QList<prova::VoceZip> voci;
    static const char *nomi[] = {"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml"};
    for (qsizetype k = 0; k < p.size(); ++k) {
        const QString nome = k < 3 ? QString::fromLatin1(nomi[k]) : QStringLiteral("xl/worksheets/sheet%1.xml").arg(k - 2);
        voci.append({nome, p.at(k), false});
    }
    fuzz::leggi(voci, QStringLiteral("xlsx"));
    return 0;
}
