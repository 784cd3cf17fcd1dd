// The archive of an office document over libzip, and the inflating of its entries as a stream
// of valid UTF-8 with the caps counted as the bytes come out.

#include "app/lettori/office_interno.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include <cstring>
#include <functional>

namespace om::office {

namespace {

// Inflated bytes asked of libzip at a time, 64 KiB. `Voce::leggi` checks its limits after each
// read, so at most this much comes out beyond a cap before it throws.
constexpr qsizetype pezzoLettura = 1 << 16;

// Whole MiB, rounded down: 1,572,864 bytes give "1". It serves the messages only; the limits
// themselves are compared in bytes.
QString mib(qint64 byte)
{
    return QString::number(byte / (1 << 20));
}

// The message of a libzip failure, for the whole archive (`parte` empty) or for one entry.
QString messaggioZip(int codice, const QString &parte)
{
    // Empty for a failure of the whole archive: filling %1 with it then just removes the
    // placeholder, so one sentence serves both cases.
    const QString dove = parte.isEmpty() ? QString() : QStringLiteral(" (parte «%1»)").arg(parte);
    switch (codice) {
    case ZIP_ER_NOZIP:
        return QStringLiteral("Il file non è un archivio ZIP.");
    case ZIP_ER_NOENT:
    case ZIP_ER_OPEN:
        return QStringLiteral("Non riesco ad aprire il file.");
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_EOF:
        return QStringLiteral("Non riesco a leggere il file%1.").arg(dove);
    case ZIP_ER_MEMORY:
        return QStringLiteral("Memoria insufficiente per leggere il documento.");
    case ZIP_ER_COMPNOTSUPP:
        return QStringLiteral("L'archivio usa un metodo di compressione non supportato%1.").arg(dove);
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return QStringLiteral("L'archivio è cifrato%1: non si può leggere qui.").arg(dove);
    // The codes named here share the message of `default`, which also takes any code not listed
    // above.
    case ZIP_ER_CRC:
    case ZIP_ER_ZLIB:
    case ZIP_ER_INCONS:
    case ZIP_ER_MULTIDISK:
    default:
        return QStringLiteral("L'archivio ZIP è danneggiato%1.").arg(dove);
    }
}

// Reads an unsigned little-endian number of `byte` bytes (at most 8), starting from the last, most
// significant one: for 34 12, v becomes 0x12 and then 0x1234. Working byte by byte needs no
// alignment and does not depend on the machine's own order.
quint64 le(const uchar *p, int byte)
{
    quint64 v = 0;
    for (int k = byte - 1; k >= 0; --k)
        v = (v << 8) | p[k];
    return v;
}

// The number of entries the archive's end record declares, read before libzip loads the whole
// central directory (whose cost grows with that number). None when no end record is found:
// libzip then decides.
std::optional<quint64> vociDichiarate(qint64 dimensione, const std::function<QByteArray(qint64, qint64)> &leggiA)
{
    // The end record has 22 fixed bytes, then a comment of up to 65535, so it must start within
    // the last 65557 bytes. A file of 100,000 bytes is read from 34,443 on; a shorter one than the
    // window, from 0.
    constexpr qint64 record = 22;
    constexpr qint64 ricerca = record + 65535;
    const qint64 da = std::max<qint64>(0, dimensione - ricerca);
    const QByteArray coda = leggiA(da, dimensione - da);
    const auto *p = reinterpret_cast<const uchar *>(coda.constData());
    // Goes backwards from the last place where a whole record fits, so the signature nearest the
    // end wins. If the tail is shorter than 22 bytes, also after a failed read, the loop does not
    // run and the result is none.
    for (qint64 k = coda.size() - record; k >= 0; --k) {
        if (std::memcmp(p + k, "PK\5\6", 4) != 0)
            continue;
        // The 16-bit total of entries. 0xFFFF may mean that the real count is in the ZIP64 record,
        // but only if its 20-byte locator stands right before this one; otherwise 65535 is taken
        // as the count itself.
        const quint64 voci = le(p + k + 10, 2);
        if (voci != 0xFFFF || k < 20 || std::memcmp(p + k - 20, "PK\6\7", 4) != 0)
            return voci;
        // ZIP64: the locator names where the larger end record lies.
        const quint64 posizione = le(p + k - 20 + 8, 8);
        if (posizione > quint64(dimensione) - 56)
            return voci;
        // The position comes from the file, so the bytes found there must carry the ZIP64
        // signature before their 64-bit count is used. If they do not, the 16-bit value stands.
        const QByteArray esteso = leggiA(qint64(posizione), 56);
        if (esteso.size() < 56 || std::memcmp(esteso.constData(), "PK\6\6", 4) != 0)
            return voci;
        return le(reinterpret_cast<const uchar *>(esteso.constData()) + 32, 8);
    }
    return std::nullopt;
}

[[noreturn]] void troppeVoci(quint64 voci, qint64 limite)
{
    throw ErroreFormato(QStringLiteral("L'archivio contiene troppe voci (%1; al massimo %2).").arg(voci).arg(limite));
}

} // namespace

// --- UTF-8 ---------------------------------------------------------------------------------

namespace {

// Cleans `dati`; with `finale` false, a sequence cut at the end is left in `resto`.
QByteArray ripulisci(const QByteArray &dati, bool finale, QByteArray &resto)
{
    // Replaces each malformed sequence with U+FFFD. Nothing is copied while the input is valid:
    // `uscita` is filled from the first replacement on, and `copiatoFino` marks how much of `dati`
    // is already in it or has been replaced.
    const auto *p = reinterpret_cast<const uchar *>(dati.constData());
    const qsizetype n = dati.size();
    QByteArray uscita;
    bool copia = false;
    qsizetype copiatoFino = 0;
    qsizetype fineValida = n;
    // Appends the good bytes not yet copied, then one U+FFFD in place of the range from `da` up
    // to, not including, `a`. Calls must come in increasing order, since `copiatoFino` only moves
    // forward.
    auto sostituisci = [&](qsizetype da, qsizetype a) {
        if (!copia) {
            uscita.reserve(n + 16);
            copia = true;
        }
        uscita.append(dati.constData() + copiatoFino, da - copiatoFino);
        uscita.append("\xEF\xBF\xBD", 3);
        copiatoFino = a;
    };
    qsizetype i = 0;
    while (i < n) {
        // Skips plain ASCII eight bytes at a time: a word with no top bit set holds no multi-byte
        // sequence. The memcpy allows any alignment, and a word that fails the test is left to the
        // byte-by-byte code below.
        while (i + 8 <= n) {
            quint64 parola;
            std::memcpy(&parola, p + i, 8);
            if (parola & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const uchar b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int lunghezza = 0;
        // Range allowed for the second byte. It is narrowed below for the lead bytes where the
        // usual 80 to BF would admit invalid code points; later bytes use the full range.
        uchar minimo = 0x80, massimo = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            lunghezza = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            lunghezza = 3;
            if (b == 0xE0)
                minimo = 0xA0; // no overlong forms
            else if (b == 0xED)
                massimo = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            lunghezza = 4;
            if (b == 0xF0)
                minimo = 0x90;
            else if (b == 0xF4)
                massimo = 0x8F; // nothing beyond U+10FFFF
        } else {
            // A stray continuation byte, C0, C1 or anything above F4 cannot start a sequence, so
            // it is replaced alone: C0 80 gives two U+FFFD.
            sostituisci(i, i + 1);
            ++i;
            continue;
        }
        // k ends as the number of bytes that fit the sequence so far, lead included. In E2 82 41
        // it stops at 2: E2 82 becomes one U+FFFD, and 41 is looked at again as a letter.
        int k = 1;
        for (; k < lunghezza && i + k < n; ++k) {
            const uchar c = p[i + k];
            if (c < (k == 1 ? minimo : 0x80) || c > (k == 1 ? massimo : 0xBF))
                break;
        }
        if (k == lunghezza) {
            i += lunghezza;
            continue;
        }
        // The input ended before the sequence did, with no wrong byte so far. The next piece may
        // complete it, so it is held back and the output stops before it; with `finale` it is
        // replaced like any other broken sequence.
        if (i + k >= n && !finale) {
            resto = dati.mid(i);
            fineValida = i;
            break;
        }
        sostituisci(i, i + k);
        i += k;
    }
    // Clean input is returned as it is, or shortened by the held-back bytes.
    if (!copia)
        return fineValida == n ? dati : dati.left(fineValida);
    uscita.append(dati.constData() + copiatoFino, fineValida - copiatoFino);
    return uscita;
}

} // namespace

QByteArray Utf8Sicuro::aggiungi(const QByteArray &pezzo)
{
    // Puts the tail of the previous piece in front of the new one. If a piece ends with E2 82 and
    // the next starts with AC, the two give a whole "€" instead of replacement characters.
    const QByteArray dati = _resto.isEmpty() ? pezzo : _resto + pezzo;
    // Must be emptied before the call: `ripulisci` writes it only when this piece too ends in
    // mid-sequence, and old bytes would otherwise be added again.
    _resto.clear();
    return ripulisci(dati, false, _resto);
}

QByteArray Utf8Sicuro::fine()
{
    QByteArray niente;
    // Taking the tail out leaves the object empty, so a second call returns nothing. The bytes
    // still waiting can no longer be completed and become U+FFFD.
    const QByteArray dati = std::exchange(_resto, {});
    return dati.isEmpty() ? QByteArray() : ripulisci(dati, true, niente);
}

// --- Entries -------------------------------------------------------------------------------

Voce::Voce(Contenitore &contenitore, zip_file *file, QString nome)
    : _contenitore(contenitore), _file(file), _nome(std::move(nome)), _lettiAllInizio(contenitore.lettiArchivio)
{
}

Voce::~Voce()
{
    zip_fclose(_file);
}

// Gives the next non-empty piece of clean text, or false at the end. Limits are checked on the
// bytes actually inflated, before they reach the caller, and exceeding one throws.
bool Voce::leggi(QByteArray &pezzo)
{
    const LimitiOffice &limiti = _contenitore.limiti();
    while (!_finita) {
        QByteArray grezzo(pezzoLettura, Qt::Uninitialized);
        const zip_int64_t n = zip_fread(_file, grezzo.data(), zip_uint64_t(grezzo.size()));
        if (n < 0)
            throw ErroreFormato(messaggioZip(zip_error_code_zip(zip_file_get_error(_file)), _nome));
        // Entries are read one at a time: what libzip read of the archive meanwhile is this
        // entry's compressed data.
        const qint64 compressi = _contenitore.lettiArchivio - _lettiAllInizio;
        // Moves the mark forward so that the next round counts only new bytes. The difference can
        // be 0 when libzip still has buffered input, which is why the ratios below divide by at
        // least 1.
        _lettiAllInizio = _contenitore.lettiArchivio;
        _compressi += compressi;
        _contenitore.compressiTotali += compressi;
        if (n == 0) {
            // Inflating is over, but the converter may still hold a cut sequence: it goes out as a
            // last piece, and the following call returns false.
            _finita = true;
            pezzo = _utf8.fine();
            return !pezzo.isEmpty();
        }
        _espansi += n;
        _contenitore.espansiTotali += n;
        // The ratio is checked only past a minimum size, so small, very repetitive parts pass. The
        // division drops the remainder: with a limit of 100, 10,099 bytes from 100 are accepted
        // and 10,100 are not.
        if (_espansi > limiti.sogliaRapporto && _espansi / std::max<qint64>(_compressi, 1) > limiti.rapporto)
            throw LimiteEspansione(QStringLiteral("La parte «%1» si espande più di %2 volte: troppo per un'anteprima.")
                                       .arg(_nome)
                                       .arg(limiti.rapporto));
        // The same test over all the entries read so far, which stops many parts that each stay
        // within their own limits.
        if (_contenitore.espansiTotali > limiti.sogliaRapporto
            && _contenitore.espansiTotali / std::max<qint64>(_contenitore.compressiTotali, 1) > limiti.rapporto)
            throw LimiteEspansione(QStringLiteral("Il documento si espande più di %1 volte: troppo per un'anteprima.")
                                       .arg(limiti.rapporto));
        if (_espansi > limiti.espansoVoce)
            throw LimiteEspansione(QStringLiteral("La parte «%1» si espande oltre %2 MiB: troppo per un'anteprima.")
                                       .arg(_nome, mib(limiti.espansoVoce)));
        if (_contenitore.espansiTotali > limiti.espansoTotale)
            throw LimiteEspansione(QStringLiteral("Il documento si espande oltre %1 MiB: troppo per un'anteprima.")
                                       .arg(mib(limiti.espansoTotale)));
        grezzo.resize(n);
        pezzo = _utf8.aggiungi(grezzo);
        // A piece made only of the start of a sequence gives no text yet; the loop reads on, so
        // that an empty piece is not taken for the end.
        if (!pezzo.isEmpty())
            return true;
    }
    return false;
}

// --- Archive -------------------------------------------------------------------------------

namespace {

// The archive's bytes as libzip reads them, from a file or from memory, counted as they go: while
// an entry is inflated, the count grows by the compressed data it consumes.
struct Sorgente {
    // The descriptor belongs to this object and is closed with it; `dati` is only borrowed.
    // `letti` points into the `Contenitore`, which must therefore outlive the source.
    int fd = -1;              // a file, or
    const char *dati = nullptr; // bytes in memory
    qint64 dimensione = 0;
    qint64 posizione = 0;
    qint64 *letti = nullptr;
    zip_error_t errore;
};

zip_int64_t richiamoSorgente(void *utente, void *dati, zip_uint64_t lunghezza, zip_source_cmd_t comando)
{
    auto *s = static_cast<Sorgente *>(utente);
    switch (comando) {
    case ZIP_SOURCE_OPEN:
        s->posizione = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Capped at 1 GiB per call and at what is left. At the end this gives 0, which libzip
        // reads as end of data.
        const qint64 n = std::min<qint64>(qint64(std::min<zip_uint64_t>(lunghezza, 1u << 30)), s->dimensione - s->posizione);
        if (n <= 0)
            return 0;
        if (s->dati) {
            std::memcpy(dati, s->dati + s->posizione, size_t(n));
        } else {
            qint64 fatti = 0;
            while (fatti < n) {
                // `pread` may return less than asked, so the loop goes on until n bytes are in. A
                // zero means that the file is now shorter than when it was measured, and counts as
                // a read error.
                const ssize_t r = ::pread(s->fd, static_cast<char *>(dati) + fatti, size_t(n - fatti), s->posizione + fatti);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0) {
                    zip_error_set(&s->errore, ZIP_ER_READ, errno);
                    return -1;
                }
                fatti += r;
            }
        }
        s->posizione += n;
        *s->letti += n;
        return n;
    }
    // Closing keeps the descriptor, because libzip can open the same source again; it is released
    // only by ZIP_SOURCE_FREE.
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(dati);
        zip_stat_init(st);
        st->size = zip_uint64_t(s->dimensione);
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_SEEK: {
        // libzip works out the target from start, current position or end, and refuses one outside
        // the data, setting `errore`.
        const zip_int64_t nuova =
            zip_source_seek_compute_offset(zip_uint64_t(s->posizione), zip_uint64_t(s->dimensione), dati, lunghezza, &s->errore);
        if (nuova < 0)
            return -1;
        s->posizione = nuova;
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return s->posizione;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->errore, dati, lunghezza);
    case ZIP_SOURCE_FREE:
        if (s->fd >= 0)
            ::close(s->fd);
        zip_error_fini(&s->errore);
        delete s;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
        zip_error_set(&s->errore, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

Contenitore::~Contenitore()
{
    // Null when opening failed. Discarding writes nothing and frees the source, which closes the
    // file and deletes the `Sorgente`.
    if (_archivio)
        zip_discard(_archivio);
}

// Takes over `sorgente` in every case: on success the archive owns it, on failure it is freed
// here, so callers must not touch it afterwards.
void Contenitore::apriDa(zip_source_t *sorgente)
{
    zip_error_t errore;
    zip_error_init(&errore);
    _archivio = zip_open_from_source(sorgente, ZIP_RDONLY, &errore);
    const int codice = zip_error_code_zip(&errore);
    zip_error_fini(&errore);
    if (!_archivio) {
        zip_source_free(sorgente);
        throw ErroreFormato(messaggioZip(codice, {}));
    }
    // Second check, on the entries libzip really loaded: it also covers an archive whose end
    // record was not found beforehand. On a throw the destructor closes the archive.
    const zip_int64_t n = zip_get_num_entries(_archivio, 0);
    if (n > _limiti.voci)
        troppeVoci(quint64(n), _limiti.voci);
}

std::unique_ptr<Contenitore> Contenitore::daPercorso(const QString &percorso, const LimitiOffice &limiti)
{
    const int fd = ::open(QFile::encodeName(percorso).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Only regular files are accepted, since the reading relies on a fixed size and on `pread` at
    // any position.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        throw ErroreFormato(QStringLiteral("Non riesco ad aprire il file."));
    }
    auto *s = new Sorgente;
    s->fd = fd;
    s->dimensione = st.st_size;
    zip_error_init(&s->errore);
    std::unique_ptr<Contenitore> c(new Contenitore(limiti));
    s->letti = &c->lettiArchivio;
    zip_error_t errore;
    zip_error_init(&errore);
    zip_source_t *sorgente = zip_source_function_create(richiamoSorgente, s, &errore);
    zip_error_fini(&errore);
    if (!sorgente) {
        // Without a source libzip has not taken `s` over, so the callback is called by hand to
        // close the descriptor and delete it.
        richiamoSorgente(s, nullptr, 0, ZIP_SOURCE_FREE);
        throw ErroreFormato(messaggioZip(ZIP_ER_MEMORY, {}));
    }
    try {
        if (s->dimensione == 0)
            throw ErroreFormato(messaggioZip(ZIP_ER_NOZIP, {}));
        // Reads straight from the descriptor, so these bytes do not enter `lettiArchivio`. A
        // failed or short read gives fewer bytes, and the count may then be none.
        const auto voci = vociDichiarate(s->dimensione, [fd](qint64 da, qint64 quanti) {
            QByteArray b(quanti, Qt::Uninitialized);
            const ssize_t r = ::pread(fd, b.data(), size_t(quanti), da);
            b.resize(std::max<ssize_t>(r, 0));
            return b;
        });
        if (voci && *voci > quint64(limiti.voci))
            troppeVoci(*voci, limiti.voci);
    } catch (...) {
        // The source is not yet the archive's: freeing it here also closes `fd` and deletes `s`.
        zip_source_free(sorgente);
        throw;
    }
    c->apriDa(sorgente);
    return c;
}

std::unique_ptr<Contenitore> Contenitore::daByte(const QByteArray &byte, const LimitiOffice &limiti)
{
    if (byte.isEmpty()) // libzip would take it for an empty archive
        throw ErroreFormato(messaggioZip(ZIP_ER_NOZIP, {}));
    const auto voci = vociDichiarate(byte.size(), [&byte](qint64 da, qint64 quanti) { return byte.mid(da, quanti); });
    if (voci && *voci > quint64(limiti.voci))
        troppeVoci(*voci, limiti.voci);
    auto *s = new Sorgente;
    // The bytes are not copied: the caller must keep `byte` alive and unchanged as long as the
    // container is in use.
    s->dati = byte.constData();
    s->dimensione = byte.size();
    zip_error_init(&s->errore);
    std::unique_ptr<Contenitore> c(new Contenitore(limiti));
    s->letti = &c->lettiArchivio;
    zip_error_t errore;
    zip_error_init(&errore);
    zip_source_t *sorgente = zip_source_function_create(richiamoSorgente, s, &errore);
    zip_error_fini(&errore);
    if (!sorgente) {
        richiamoSorgente(s, nullptr, 0, ZIP_SOURCE_FREE);
        throw ErroreFormato(messaggioZip(ZIP_ER_MEMORY, {}));
    }
    c->apriDa(sorgente);
    return c;
}

bool Contenitore::contiene(const QString &percorso) const
{
    return zip_name_locate(_archivio, percorso.toUtf8().constData(), 0) >= 0;
}

// Returns nullptr for a missing entry and throws for one that cannot be opened. The `Voce` keeps a
// reference to this container, which must outlive it.
std::unique_ptr<Voce> Contenitore::apri(const QString &percorso)
{
    const zip_int64_t indice = zip_name_locate(_archivio, percorso.toUtf8().constData(), 0);
    if (indice < 0)
        return nullptr;
    zip_stat_t st;
    zip_stat_init(&st);
    // Refuses early, from the declared sizes, an entry that is both too large and too compressed.
    // Either excess alone passes here, and declared sizes may be false, so `Voce::leggi` still
    // counts the real bytes.
    if (zip_stat_index(_archivio, zip_uint64_t(indice), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)
        && (st.valid & ZIP_STAT_COMP_SIZE) && st.size > zip_uint64_t(_limiti.espansoVoce)
        && st.size / std::max<zip_uint64_t>(st.comp_size, 1) > zip_uint64_t(_limiti.rapporto))
        throw LimiteEspansione(QStringLiteral("La parte «%1» si espande %2 volte, fino a %3 MiB: troppo per un'anteprima.")
                                   .arg(percorso)
                                   .arg(st.size / std::max<zip_uint64_t>(st.comp_size, 1))
                                   .arg(st.size >> 20));
    zip_file *file = zip_fopen_index(_archivio, zip_uint64_t(indice), 0);
    if (!file)
        throw ErroreFormato(messaggioZip(zip_error_code_zip(zip_get_error(_archivio)), percorso));
    return std::make_unique<Voce>(*this, file, percorso);
}

QStringList Contenitore::percorsi() const
{
    QStringList nomi;
    const zip_int64_t n = zip_get_num_entries(_archivio, 0);
    nomi.reserve(n);
    for (zip_int64_t k = 0; k < n; ++k) {
        // Raw names skip libzip's own guess at the encoding. An entry without a name gives an
        // empty text, so position k in the list remains entry k of the archive.
        const char *nome = zip_get_name(_archivio, zip_uint64_t(k), ZIP_FL_ENC_RAW);
        nomi.append(nome ? QString::fromUtf8(nome) : QString());
    }
    return nomi;
}

} // namespace om::office
