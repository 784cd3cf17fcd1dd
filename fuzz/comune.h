#pragma once

// What the fuzz targets share: parts cut from the input at NUL bytes (which XML never holds),
// stored in an archive built in memory, and a reading with small caps so that each run is quick.

#include "app/lettori/office_interno.h"
#include "tests/archivi_office.h"

#include <cstddef>
#include <cstdint>

namespace om::fuzz {

inline QList<QByteArray> parti(const uint8_t *dati, size_t n)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(dati), qsizetype(n)).split('\0');
}

inline office::LimitiOffice limiti()
{
    office::LimitiOffice l;
    l.espansoVoce = 1 << 20;
    l.espansoTotale = 4 << 20;
    l.testi = 100000;
    return l;
}

// Reads the archive; a refusal is a fine outcome, anything else that escapes is a finding.
inline void leggi(const QList<prova::VoceZip> &voci, const QString &estensione)
{
    const QByteArray archivio = prova::archivioZip(voci);
    try {
        const DocumentoOffice d = office::leggiOffice(IngressoOffice{archivio, estensione}, limiti());
        // Every table and sheet is rectangular.
        auto rettangolare = [](const Tabella &t) {
            for (const QStringList &r : t)
                if (r.size() != t.first().size())
                    __builtin_trap();
        };
        for (const Foglio &f : d.fogli)
            rettangolare(f.righe);
        for (const BloccoTesto &b : d.blocchi)
            if (b.tabella)
                rettangolare(*b.tabella);
        if (d.blocchi.size() > office::limiteBlocchi || d.diapositive.size() > office::limiteDiapositive)
            __builtin_trap();
        for (const Foglio &f : d.fogli)
            if (f.righe.size() > office::limiteRighe + 1 || (!f.righe.isEmpty() && f.righe.first().size() > office::limiteColonne))
                __builtin_trap();
    } catch (const ErroreFormato &) {
    }
}

} // namespace om::fuzz
