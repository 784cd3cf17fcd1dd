// Word-processing documents: the input is "word/document.xml".

#include "comune.h"

// Packs the whole input as the single XML entry and reads it as docx; empty input gives an empty
// entry.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n)
{
    using namespace om;
    const QByteArray xml(reinterpret_cast<const char *>(dati), qsizetype(n));
    fuzz::leggi({{QStringLiteral("word/document.xml"), xml, false}}, QStringLiteral("docx"));
    return 0;
}
