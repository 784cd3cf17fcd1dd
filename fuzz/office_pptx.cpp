// Presentations: the input's parts, cut at NUL bytes, are slides; their numbers run backwards,
// so the order of the names is exercised as well.

#include "comune.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n)
{
    using namespace om;
    const QList<QByteArray> p = fuzz::parti(dati, n);
    QList<prova::VoceZip> voci;
    for (qsizetype k = 0; k < p.size(); ++k)
        voci.append({QStringLiteral("ppt/slides/slide%1.xml").arg(p.size() - k), p.at(k), false});
    fuzz::leggi(voci, QStringLiteral("pptx"));
    return 0;
}
