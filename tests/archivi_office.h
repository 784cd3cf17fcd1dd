#pragma once

// ZIP archives built in memory with libzip, for the office reader's tests, fuzz targets and
// benchmark: every fixture is made by the program that uses it.

#include <QByteArray>
#include <QList>
#include <QString>

#include <zip.h>

#include <stdexcept>

namespace om::prova {

struct VoceZip {
    QString nome;
    QByteArray dati;
    bool comprimi = true;
};

inline QByteArray archivioZip(const QList<VoceZip> &voci)
{
    zip_error_t errore;
    zip_error_init(&errore);
    zip_source_t *sorgente = zip_source_buffer_create(nullptr, 0, 0, &errore);
    if (!sorgente)
        throw std::runtime_error("zip_source_buffer_create");
    zip_source_keep(sorgente);
    zip_t *z = zip_open_from_source(sorgente, ZIP_TRUNCATE, &errore);
    if (!z)
        throw std::runtime_error("zip_open_from_source");
    for (const VoceZip &v : voci) {
        zip_source_t *s = zip_source_buffer(z, v.dati.constData(), zip_uint64_t(v.dati.size()), 0);
        const zip_int64_t i = zip_file_add(z, v.nome.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8);
        if (i < 0)
            throw std::runtime_error(zip_strerror(z));
        zip_set_file_compression(z, zip_uint64_t(i), v.comprimi ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    if (zip_close(z) < 0)
        throw std::runtime_error("zip_close");
    zip_stat_t st;
    zip_stat_init(&st);
    zip_source_stat(sorgente, &st);
    QByteArray uscita(qsizetype(st.size), '\0');
    zip_source_open(sorgente);
    zip_source_read(sorgente, uscita.data(), st.size);
    zip_source_close(sorgente);
    zip_source_free(sorgente);
    zip_error_fini(&errore);
    return uscita;
}

// Makes the only entry of an archive declare another inflated size, in both of its headers.
inline void dichiaraDimensione(QByteArray &archivio, quint32 dimensione)
{
    const qsizetype locale = archivio.indexOf("PK\3\4");
    const qsizetype centrale = archivio.indexOf("PK\1\2");
    if (locale < 0 || centrale < 0)
        throw std::runtime_error("intestazioni ZIP non trovate");
    for (int k = 0; k < 4; ++k) {
        archivio[locale + 22 + k] = char((dimensione >> (8 * k)) & 0xFF);
        archivio[centrale + 24 + k] = char((dimensione >> (8 * k)) & 0xFF);
    }
}

} // namespace om::prova
