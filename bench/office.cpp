// The office reader on a spreadsheet of 200,000 rows by 20 columns: time to the first grid (the
// reading on the thread pool, from the call to the result) and the reader's peak memory, side by
// side with `unzip -p` of the sheet part in the same run; the same for wide sheets, whose columns
// go far past what the view shows (1,000 x 1,000 cells in "xlsx", 1,000 x 300 in "ods", both
// under the inflation cap of one part), against `unzip -p` of their whole part; and the time to
// refuse an archive of about 1 MiB that inflates to 1 GiB.
//
//   bench_office [--cartella DIR] [--righe N] [--giri N] [--conserva]
//
// With --conserva the archives stay in a folder under DIR, which is printed.
// Each reading runs in a child process (this program with --leggi), so that its peak memory is
// the reader's alone and not the generator's.

#include "app/asincrono.h"
#include "app/lettori/office_interno.h"
#include "tests/archivi_office.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs as two programs in one binary: the parent builds archives and times them, and the child,
// started with --leggi, reads one file and prints three lines that the parent parses by position.
// The archives come from generators that libzip pulls from while it closes the file, so large
// parts never exist whole in memory. The parent compares the child's figures with a spawned unzip
// and, for the main sheet, with an inflate and a tokenizing run in its own process. A failed
// setup, a refused sheet or an accepted bomb ends the run with code 1, while a missed target
// changes the printed text and not the exit code.
extern char **environ;

using namespace om;

namespace {

// The layout in riga() depends on this: two string columns first, two special columns last,
// numbers between. Column letters there are made as 'A' + c, which holds up to 26 columns, and the
// header in testaFoglio names column T.
constexpr int colonne = 20;
// These strings take the shared string indexes 0 to 19, so the client strings start at index 20.
// The row writers and the string table writers must keep that same order.
constexpr int categorie = 20;

// On Linux ru_maxrss is in KiB and is a high-water mark that never falls. A value taken before the
// work and one taken after it therefore show how much the work raised the peak.
qint64 piccoKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// ---- reading, in the child ----

QCoro::Task<> leggiEMisura(QString percorso, QString estensione, QElapsedTimer *orologio, QString *esito, bool *fatto)
{
    // The three pointers refer to locals of leggi(), which stay alive because its loop does not
    // move on until *fatto is true. Both outcomes write the elapsed nanoseconds as the second
    // word, so the caller can compare them without knowing which one happened.
    try {
        const DocumentoOffice d = co_await leggiOfficeInSottofondo(percorso, estensione);
        // The clock is read before the cells are counted, so that walking the whole result does
        // not enter the measured time.
        const qint64 ns = orologio->nsecsElapsed();
        qint64 celle = 0;
        for (const Foglio &f : d.fogli)
            for (const QStringList &r : f.righe)
                celle += r.size();
        *esito = QStringLiteral("ok %1 %2 %3 %4").arg(ns).arg(d.fogli.isEmpty() ? 0 : d.fogli.first().righe.size()).arg(celle).arg(d.troncato);
    } catch (const ErroreApi &e) {
        *esito = QStringLiteral("rifiuto %1 %2").arg(orologio->nsecsElapsed()).arg(e.messaggio);
    }
    // A reading refused at once may end before the event loop starts.
    *fatto = true;
    // quit() does nothing when no event loop is running, which is why the flag is set as well: the
    // caller looks at it before it enters exec().
    QCoreApplication::quit();
}

// Reads the file three times in this process: the first reading pays for a cold process (the
// thread pool's first thread, the heap's first pages), the others are what a running application
// sees. Prints the first, then the best of the others.
int leggi(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString percorso = QString::fromLocal8Bit(argv[2]);
    const QString estensione = QString::fromLocal8Bit(argv[3]);
    // Taken after the application object exists and before the first reading, so that the parent
    // can tell the cost of a bare Qt process from the cost of the reader.
    const qint64 base = piccoKiB();
    QString primo, migliore;
    qint64 nsMigliore = std::numeric_limits<qint64>::max();
    for (int k = 0; k < 3; ++k) {
        QElapsedTimer orologio;
        QString esito;
        bool fatto = false;
        orologio.start();
        avvia(leggiEMisura(percorso, estensione, &orologio, &esito, &fatto));
        // If the task ended inside avvia(), its quit() is already spent and exec() would wait for
        // ever. Otherwise exec() runs until the coroutine calls quit().
        if (!fatto)
            app.exec();
        if (k == 0) {
            primo = esito;
            continue;
        }
        // The second word is the time for "ok" and for "rifiuto" alike: "ok 12500000 1000 20000 1"
        // gives 12500000, that is 12.5 ms.
        const qint64 ns = esito.section(u' ', 1, 1).toLongLong();
        if (ns < nsMigliore) {
            nsMigliore = ns;
            migliore = esito;
        }
    }
    std::printf("%s\n%s\n%lld %lld\n", qPrintable(primo), qPrintable(migliore), base, piccoKiB());
    return 0;
}

// One child's result as the parent sees it. A refused reading fills messaggio and leaves righe,
// celle and troncato at their defaults; the times and the memory figures are filled in both cases.
struct Lettura {
    bool rifiutata = false;
    double ms = 0;      // in a running process
    double freddo = 0;  // the first reading of a new process
    qint64 righe = 0;
    qint64 celle = 0;
    bool troncato = false;
    QString messaggio;
    qint64 baseKiB = 0;
    qint64 piccoKiB = 0;
};

Lettura leggiInFiglio(const QString &percorso, const QString &estensione)
{
    QProcess p;
    // Starts this same executable, so the reader under test is the one linked here. The wait has
    // no time limit, and QProcess collects the output meanwhile.
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--leggi"), percorso, estensione});
    p.waitForFinished(-1);
    const QStringList righe = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
    Lettura l;
    // Good output ends with a newline and splits into at least four pieces, the last one empty. A
    // child that did not start or died early leaves fewer than three, and indexing them below
    // would fail.
    if (righe.size() < 3) {
        std::fprintf(stderr, "lettura non riuscita: %s\n", p.readAllStandardError().constData());
        std::exit(1);
    }
    l.freddo = righe.at(0).section(u' ', 1, 1).toLongLong() / 1e6;
    // For "ok" the words are time, rows, cells and the truncated flag, the last written from a
    // bool as 1 or 0. For "rifiuto" everything after the time is the message, which may hold
    // spaces, so it is joined again from the third word on.
    const QStringList esito = righe.at(1).split(u' ');
    l.rifiutata = esito.first() == u"rifiuto";
    l.ms = esito.at(1).toLongLong() / 1e6;
    if (l.rifiutata) {
        l.messaggio = esito.mid(2).join(u' ');
    } else {
        l.righe = esito.at(2).toLongLong();
        l.celle = esito.at(3).toLongLong();
        l.troncato = esito.at(4) == u"1";
    }
    const QStringList memoria = righe.at(2).split(u' ');
    l.baseKiB = memoria.at(0).toLongLong();
    l.piccoKiB = memoria.at(1).toLongLong();
    return l;
}

// ---- archives made on the fly ----

// A libzip source that asks a generator for its bytes, so that a part of any size is never held.
struct Generato {
    // Puts the generator back at its first byte. It runs at each open, so state kept by prossimo
    // has to be reset here, or a second pass over the source would start in the middle.
    std::function<void()> riparti;
    std::function<bool(QByteArray &)> prossimo; // appends some bytes; false at the end
    // Bytes already generated but not yet taken by libzip; those before posizione have been handed
    // out. One call of prossimo may append far more than libzip asks for, and the rest waits here.
    QByteArray buffer;
    qsizetype posizione = 0;
    bool finito = false;
    zip_error_t errore{};
};

// The callback behind zip_source_function: dati is the Generato, and comando tells what libzip
// wants and what uscita points to. The calls arrive while zip_close() writes the archive, not when
// the part is added.
zip_int64_t richiamo(void *dati, void *uscita, zip_uint64_t lunghezza, zip_source_cmd_t comando)
{
    auto *g = static_cast<Generato *>(dati);
    switch (comando) {
    case ZIP_SOURCE_OPEN:
        g->riparti();
        g->buffer.clear();
        g->posizione = 0;
        g->finito = false;
        return 0;
    case ZIP_SOURCE_READ: {
        // With 3,000 bytes left and 8,192 asked for, the consumed front is dropped and prossimo is
        // called until 8,192 are present or it reports the end. Dropping the front first keeps the
        // buffer near the size of one batch instead of the size of the part.
        while (g->buffer.size() - g->posizione < qsizetype(lunghezza) && !g->finito) {
            g->buffer.remove(0, g->posizione);
            g->posizione = 0;
            // The call that returns false may still have appended the closing bytes. So finito
            // stops further generation but not delivery: what remains in the buffer is handed out
            // by this read and the next ones.
            g->finito = !g->prossimo(g->buffer);
        }
        // Near the end this is less than asked, and then 0, which libzip takes as the end of the
        // data.
        const qsizetype n = std::min<qsizetype>(qsizetype(lunghezza), g->buffer.size() - g->posizione);
        std::memcpy(uscita, g->buffer.constData() + g->posizione, size_t(n));
        g->posizione += n;
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        // The size is left out of the valid fields because a generator does not know it in
        // advance; libzip counts the bytes as it reads them.
        auto *st = static_cast<zip_stat_t *>(uscita);
        zip_stat_init(st);
        st->mtime = 0;
        st->valid |= ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&g->errore, uscita, lunghezza);
    case ZIP_SOURCE_FREE:
        // Ownership ends here: the Generato made by Parte::genera belongs to the source, and
        // libzip sends this command when it frees the source. Nothing else may delete it.
        delete g;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The list ends with -1. Seeking is not among the commands, so the data can be read again
        // only by opening it again, which is what riparti is for.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&g->errore, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Holds either fixed bytes or a generator; scriviArchivio() uses the generator whenever one is set
// and ignores fisso then.
struct Parte {
    QString nome;
    QByteArray fisso;             // when there is no generator
    std::function<Generato *()> genera; // a new generator for the part
};

void scriviArchivio(const QString &percorso, const QList<Parte> &parti)
{
    int errore = 0;
    zip_t *z = zip_open(QFile::encodeName(percorso).constData(), ZIP_CREATE | ZIP_TRUNCATE, &errore);
    if (!z) {
        std::fprintf(stderr, "non riesco a creare %s\n", qPrintable(percorso));
        std::exit(1);
    }
    for (const Parte &p : parti) {
        // The last argument 0 tells libzip not to free the fixed bytes, and it does not copy them
        // either. The list of parts must therefore stay alive until zip_close() has returned.
        zip_source_t *s = p.genera ? zip_source_function(z, richiamo, p.genera())
                                   : zip_source_buffer(z, p.fisso.constData(), zip_uint64_t(p.fisso.size()), 0);
        const zip_int64_t i = zip_file_add(z, p.nome.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(z, zip_uint64_t(i), ZIP_CM_DEFLATE, 0);
    }
    // Up to here the parts are only registered. The generators run, and the data is compressed and
    // written, inside this call, so an error while writing shows up here.
    if (zip_close(z) < 0) {
        std::fprintf(stderr, "zip_close: %s\n", zip_strerror(z));
        std::exit(1);
    }
}

// Builds row r, counted from 1, from r alone, so that byteFinoAllaRiga() can repeat it exactly.
// Row 1 has string 20 ("Cliente 1") in A, string 1 in B, 2173.77 in C, 1 in S and 40001 in T.
QByteArray riga(int r)
{
    const QByteArray n = QByteArray::number(r);
    QByteArray x = "<row r=\"" + n + "\">";
    x += "<c r=\"A" + n + "\" t=\"s\"><v>" + QByteArray::number(categorie + r - 1) + "</v></c>";
    x += "<c r=\"B" + n + "\" t=\"s\"><v>" + QByteArray::number(r % categorie) + "</v></c>";
    for (int c = 2; c < colonne - 2; ++c) {
        // The product is taken in 64 bits because in int it would overflow past row 271,181. For r
        // = 1 and c = 2 it gives 7919 + 209458 = 217377, written as 2173.77.
        const qint64 v = (qint64(r) * 7919 + qint64(c) * 104729) % 1000000;
        x += "<c r=\"" + QByteArray(1, char('A' + c)) + n + "\"><v>" + QByteArray::number(v / 100.0, 'f', 2) + "</v></c>";
    }
    x += "<c r=\"S" + n + "\" t=\"b\"><v>" + QByteArray::number(r % 2) + "</v></c>";
    x += "<c r=\"T" + n + "\"><v>" + QByteArray::number(40000 + r % 3000) + "</v></c>";
    return x + "</row>";
}

// Shared by scriviFoglio(), which writes it, and byteFinoAllaRiga(), which counts it; the byte
// limit given to unzip is right only as long as both use the same header.
const QByteArray testaFoglio = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                               "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                               "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                               "<dimension ref=\"A1:T200000\"/><sheetData>";

// Bytes of the sheet part up to the end of row `fino`.
qint64 byteFinoAllaRiga(int fino)
{
    // Generates the rows again just to add up their lengths. The sum matches the archive because
    // scriviFoglio() emits the header and then these same rows from 1 upward with nothing in
    // between.
    qint64 n = testaFoglio.size();
    for (int r = 1; r <= fino; ++r)
        n += riga(r).size();
    return n;
}

void scriviFoglio(const QString &percorso, int righe)
{
    Parte foglio{QStringLiteral("xl/worksheets/sheet1.xml"), {}, [righe] {
                     // The row counter sits in a shared_ptr because two separate lambdas need the
                     // same one: riparti resets it and prossimo advances it. It lives as long as
                     // the Generato that holds them.
                     auto *g = new Generato;
                     auto r = std::make_shared<int>(0);
                     g->riparti = [r] { *r = 0; };
                     g->prossimo = [r, righe](QByteArray &b) {
                         if (*r == 0)
                             b += testaFoglio;
                         // Up to 256 rows for each call, a compromise between many small calls and
                         // a large buffer. The pre-increment makes the rows run from 1 to righe.
                         for (int k = 0; k < 256 && *r < righe; ++k)
                             b += riga(++*r);
                         if (*r < righe)
                             return true;
                         b += "</sheetData></worksheet>";
                         return false;
                     };
                     return g;
                 }};
    Parte condivise{QStringLiteral("xl/sharedStrings.xml"), {}, [righe] {
                        auto *g = new Generato;
                        auto k = std::make_shared<int>(-1);
                        g->riparti = [k] { *k = -1; };
                        g->prossimo = [k, righe](QByteArray &b) {
                            // -1 means that the opening and the categories are still to be
                            // written; afterwards the value is the number of client strings
                            // already emitted.
                            if (*k < 0) {
                                b += "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"http://schemas.openxmlformats.org/"
                                     "spreadsheetml/2006/main\" count=\"" + QByteArray::number(righe * 2) + "\" uniqueCount=\""
                                     + QByteArray::number(righe + categorie) + "\">";
                                // The categories must come before the clients, since a shared
                                // string is known by its position alone: "Categoria 0" is index 0
                                // and "Cliente 1" is index 20, as riga() expects.
                                for (int c = 0; c < categorie; ++c)
                                    b += "<si><t>Categoria " + QByteArray::number(c) + "</t></si>";
                                *k = 0;
                            }
                            for (int n = 0; n < 1024 && *k < righe; ++n)
                                b += "<si><t>Cliente " + QByteArray::number(++*k) + "</t></si>";
                            if (*k < righe)
                                return true;
                            b += "</sst>";
                            return false;
                        };
                        return g;
                    }};
    scriviArchivio(percorso, {
        {QStringLiteral("[Content_Types].xml"), "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>", {}},
        {QStringLiteral("xl/workbook.xml"),
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
         "<sheet name=\"Movimenti\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>", {}},
        {QStringLiteral("xl/_rels/workbook.xml.rels"),
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
         "Target=\"worksheets/sheet1.xml\"/></Relationships>", {}},
        foglio,
        condivise,
    });
}

// The letters of a column (1 = A, 27 = AA).
QByteArray lettere(int colonna)
{
    // Column letters have no zero digit, hence the subtraction of 1 before both the remainder and
    // the division. For 28, 27 % 26 gives B and 27 / 26 leaves 1, which gives A in front: "AB".
    // Column 1000 becomes "ALL", and 0 gives an empty string.
    QByteArray r;
    for (; colonna > 0; colonna = (colonna - 1) / 26)
        r.prepend(char('A' + (colonna - 1) % 26));
    return r;
}

// A value of the wide sheets: whole numbers and numbers with two decimals, and in "xlsx" a shared
// string at the start of each row.
QByteArray valoreLargo(int r, int c)
{
    // For row 1, column 2 gives 217377 % 100000 = 17377, written whole; column 3 gives 22106, and
    // being a multiple of 3 it is written as 221.06.
    const qint64 v = (qint64(r) * 7919 + qint64(c) * 104729) % 100000;
    return c % 3 ? QByteArray::number(v) : QByteArray::number(v / 100.0, 'f', 2);
}

// The parameter colonne hides the constant of the same name, so the width here is the caller's.
// Columns count from 1, and the first is always a category string, which is why the loop starts at
// 2.
QByteArray rigaLarga(int r, int colonne)
{
    const QByteArray n = QByteArray::number(r);
    QByteArray x = "<row r=\"" + n + "\" spans=\"1:" + QByteArray::number(colonne) + "\">";
    x += "<c r=\"A" + n + "\" t=\"s\"><v>" + QByteArray::number(r % categorie) + "</v></c>";
    for (int c = 2; c <= colonne; ++c)
        x += "<c r=\"" + lettere(c) + n + "\"><v>" + valoreLargo(r, c) + "</v></c>";
    return x + "</row>";
}

// A workbook of one sheet, `righe` rows of `colonne` cells each.
void scriviFoglioLargo(const QString &percorso, int righe, int colonne)
{
    Parte foglio{QStringLiteral("xl/worksheets/sheet1.xml"), {}, [righe, colonne] {
                     auto *g = new Generato;
                     auto r = std::make_shared<int>(0);
                     g->riparti = [r] { *r = 0; };
                     g->prossimo = [r, righe, colonne](QByteArray &b) {
                         if (*r == 0)
                             b += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                  "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                  "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                                  "<dimension ref=\"A1:" + lettere(colonne) + QByteArray::number(righe) + "\"/><sheetData>";
                         // Fewer rows in a batch than in the narrow sheet because these are much
                         // longer: 16 rows of 1,000 cells are already 16,000 cells.
                         for (int k = 0; k < 16 && *r < righe; ++k)
                             b += rigaLarga(++*r, colonne);
                         if (*r < righe)
                             return true;
                         b += "</sheetData></worksheet>";
                         return false;
                     };
                     return g;
                 }};
    // Twenty strings are small enough to be held whole, so this part is fixed bytes and needs no
    // generator. Indexes 0 to 19 are those that rigaLarga() uses.
    QByteArray condivise = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"http://schemas.openxmlformats.org/"
                           "spreadsheetml/2006/main\">";
    for (int c = 0; c < categorie; ++c)
        condivise += "<si><t>Categoria " + QByteArray::number(c) + "</t></si>";
    condivise += "</sst>";
    scriviArchivio(percorso, {
        {QStringLiteral("xl/workbook.xml"),
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
         "<sheet name=\"Misure\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>", {}},
        {QStringLiteral("xl/_rels/workbook.xml.rels"),
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
         "Target=\"worksheets/sheet1.xml\"/></Relationships>", {}},
        foglio,
        {QStringLiteral("xl/sharedStrings.xml"), condivise, {}},
    });
}

// An OpenDocument spreadsheet of one sheet, `righe` rows of `colonne` cells each, as an office
// suite writes numbers.
void scriviOdsLargo(const QString &percorso, int righe, int colonne)
{
    Parte contenuto{QStringLiteral("content.xml"), {}, [righe, colonne] {
                        auto *g = new Generato;
                        auto r = std::make_shared<int>(0);
                        g->riparti = [r] { *r = 0; };
                        g->prossimo = [r, righe, colonne](QByteArray &b) {
                            if (*r == 0)
                                b += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
                                     "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                                     "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                                     "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\">"
                                     "<office:body><office:spreadsheet><table:table table:name=\"Misure\">"
                                     "<table:table-column table:number-columns-repeated=\"" + QByteArray::number(colonne) + "\"/>";
                            for (int k = 0; k < 16 && *r < righe; ++k) {
                                ++*r;
                                b += "<table:table-row>";
                                for (int c = 1; c <= colonne; ++c) {
                                    // The same text goes into the attribute, which carries the
                                    // typed value, and into the paragraph, which carries the
                                    // displayed one, so the two cannot disagree.
                                    const QByteArray v = valoreLargo(*r, c);
                                    b += "<table:table-cell office:value-type=\"float\" office:value=\"" + v + "\"><text:p>" + v
                                         + "</text:p></table:table-cell>";
                                }
                                b += "</table:table-row>";
                            }
                            if (*r < righe)
                                return true;
                            b += "</table:table></office:spreadsheet></office:body></office:document-content>";
                            return false;
                        };
                        return g;
                    }};
    scriviArchivio(percorso, {{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.spreadsheet", {}}, contenuto});
}

// A word-processing document whose body holds `unita` repeated up to `byte` inflated bytes.
void scriviBomba(const QString &percorso, QByteArray apertura, QByteArray unita, qint64 byte)
{
    Parte documento{QStringLiteral("word/document.xml"), {}, [apertura, unita, byte] {
                        auto *g = new Generato;
                        auto fatti = std::make_shared<qint64>(0);
                        // A block of about 1 MiB made of whole units, so that no element is cut
                        // between two blocks: the 16 bytes of the bookmark element fit 65,536
                        // times. The unit must not be empty, because its size is the divisor.
                        const QByteArray blocco = unita.repeated(qsizetype((1 << 20) / unita.size()));
                        g->riparti = [fatti] { *fatti = 0; };
                        g->prossimo = [fatti, apertura, blocco, byte](QByteArray &b) {
                            if (*fatti == 0) {
                                b += apertura;
                                *fatti += apertura.size();
                            }
                            b += blocco;
                            *fatti += blocco.size();
                            // The opening counts towards the total, and the check comes after a
                            // whole block. For 1 GiB this makes 1,024 blocks plus the opening, and
                            // the open elements are never closed, so the XML ends abruptly.
                            return *fatti < byte;
                        };
                        return g;
                    }};
    scriviArchivio(percorso, {documento});
}

// ---- unzip -p ----

// Wall time of `unzip -p ARCHIVIO PARTE` until it has written `limite` bytes (all when -1); the
// pipe is then closed, which ends it.
double tempoUnzip(const QString &archivio, const QString &parte, qint64 limite, qint64 *scritti = nullptr)
{
    int tubo[2];
    if (pipe(tubo) != 0)
        std::exit(1);
    posix_spawn_file_actions_t azioni;
    posix_spawn_file_actions_init(&azioni);
    // The child's standard output becomes the write end of the pipe. Its copies of both original
    // ends are then closed: if it kept the read end, closing ours would not stop it from writing.
    posix_spawn_file_actions_adddup2(&azioni, tubo[1], 1);
    posix_spawn_file_actions_addclose(&azioni, tubo[0]);
    posix_spawn_file_actions_addclose(&azioni, tubo[1]);
    const QByteArray a = QFile::encodeName(archivio), p = parte.toUtf8();
    char *argomenti[] = {const_cast<char *>("unzip"), const_cast<char *>("-p"), const_cast<char *>(a.constData()),
                         const_cast<char *>(p.constData()), nullptr};
    QElapsedTimer t;
    // Started before the spawn, so the figure includes creating the process and loading unzip.
    t.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "unzip", &azioni, nullptr, argomenti, environ) != 0) {
        std::fprintf(stderr, "unzip non trovato\n");
        std::exit(1);
    }
    ::close(tubo[1]);
    static char buffer[1 << 16];
    qint64 letti = 0;
    // The parent has closed its own write end just above; otherwise read() would never report the
    // end when unzip exits. Reads are of up to 64 KiB, so the count may pass limite by less than
    // that.
    while (limite < 0 || letti < limite) {
        const ssize_t n = ::read(tubo[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        letti += n;
    }
    // The clock stops before the pipe is closed and the child is awaited, so the end of a
    // cut-short unzip does not count.
    const double ms = t.nsecsElapsed() / 1e6;
    ::close(tubo[0]);
    int stato = 0;
    // Collects the ended child, so that repeated rounds leave no zombie processes behind.
    waitpid(pid, &stato, 0);
    posix_spawn_file_actions_destroy(&azioni);
    if (scritti)
        *scritti = letti;
    return ms;
}

template<typename F>
double migliore(int giri, F &&f)
{
    // The minimum is kept rather than the mean, because other load on the machine can only add
    // time. With no rounds the starting value 1e18 is returned.
    double m = 1e18;
    for (int k = 0; k < giri; ++k)
        m = std::min(m, f());
    return m;
}

// Tokens of the first `byte` inflated bytes of the sheet part with a bare QXmlStreamReader, and
// their inflate alone, both in this process: the floors under the reader's time.
std::pair<double, double> pavimenti(const QString &archivio, qint64 byte)
{
    int errore = 0;
    zip_t *z = zip_open(QFile::encodeName(archivio).constData(), ZIP_RDONLY, &errore);
    QByteArray dati(byte, Qt::Uninitialized);
    QElapsedTimer t;
    t.start();
    zip_file_t *f = zip_fopen(z, "xl/worksheets/sheet1.xml", 0);
    qint64 letti = 0;
    while (letti < byte) {
        // One call may return less than asked, so reading goes on from where it stopped until the
        // requested bytes are there or the part ends.
        const zip_int64_t n = zip_fread(f, dati.data() + letti, zip_uint64_t(byte - letti));
        if (n <= 0)
            break;
        letti += n;
    }
    const double inflate = t.nsecsElapsed() / 1e6;
    zip_fclose(f);
    zip_discard(z);
    // Fed in pieces of 64 KiB, as the reader feeds it (QXmlStreamReader is slower on one large
    // buffer).
    t.restart();
    QXmlStreamReader r;
    // Without namespace handling the reader does less work for each token, as suits a figure meant
    // as a lower bound.
    r.setNamespaceProcessing(false);
    qsizetype dato = 0;
    for (;;) {
        const QXmlStreamReader::TokenType tipo = r.readNext();
        if (tipo == QXmlStreamReader::Invalid) {
            // Running out of data is reported as this error, and parsing resumes after addData().
            // It happens on the very first call too, as nothing has been fed yet. Once all the
            // bytes are in, the same error is the normal finish, because the data is usually cut
            // in the middle of the sheet; other errors stop at once.
            if (r.error() != QXmlStreamReader::PrematureEndOfDocumentError || dato >= dati.size())
                break;
            r.addData(dati.mid(dato, 1 << 16));
            dato += 1 << 16;
        }
    }
    return {inflate, t.nsecsElapsed() / 1e6};
}

} // namespace

int main(int argc, char **argv)
{
    // Checked before the parent's own setup, because leggi() creates its own application object
    // and a process may have just one.
    if (argc == 4 && std::strcmp(argv[1], "--leggi") == 0)
        return leggi(argc, argv);

    QCoreApplication app(argc, argv);
    // /dev/shm is a file system in memory, so the speed of a disk stays out of the figures where
    // it exists.
    QString cartella = QFile::exists(QStringLiteral("/dev/shm")) ? QStringLiteral("/dev/shm") : QStringLiteral("/tmp");
    int righe = 200000;
    int giri = 5;
    bool conserva = false;
    for (int k = 1; k < argc; ++k)
        if (std::strcmp(argv[k], "--conserva") == 0) {
            conserva = true;
            // Removes the flag by moving the later arguments one place to the left, since the loop
            // below expects name and value pairs: "--conserva --giri 3" becomes "--giri 3".
            std::copy(argv + k + 1, argv + argc, argv + k);
            --argc;
        }
    for (int k = 1; k + 1 < argc; k += 2) {
        if (std::strcmp(argv[k], "--cartella") == 0)
            cartella = QString::fromLocal8Bit(argv[k + 1]);
        else if (std::strcmp(argv[k], "--righe") == 0)
            righe = std::atoi(argv[k + 1]);
        else if (std::strcmp(argv[k], "--giri") == 0)
            giri = std::atoi(argv[k + 1]);
    }
    QTemporaryDir tmp(cartella + QStringLiteral("/bench-office-XXXXXX"));
    tmp.setAutoRemove(!conserva);
    if (conserva)
        std::printf("archivi in %s\n", qPrintable(tmp.path()));
    const QString libro = tmp.filePath(QStringLiteral("movimenti.xlsx"));
    const QString parte = QStringLiteral("xl/worksheets/sheet1.xml");

    QElapsedTimer t;
    t.start();
    scriviFoglio(libro, righe);
    // The reader is compared on the rows it shows, not on the whole sheet, so the matching byte
    // count below is taken from this number.
    const qint64 mostrate = std::min(righe, office::limiteRighe);
    const qint64 byteMostrati = byteFinoAllaRiga(int(mostrate));
    qint64 byteParte = 0;
    // An untimed full pass that gives the inflated size of the part, needed for the printed sizes
    // and for the proportional share.
    tempoUnzip(libro, parte, -1, &byteParte);
    std::printf("foglio %d x %d: archivio %.1f MiB, parte del foglio %.1f MiB; le %lld righe mostrate sono %.2f MiB "
                "(preparato in %.1f s)\n",
                righe, colonne, QFileInfo(libro).size() / 1048576.0, byteParte / 1048576.0, mostrate, byteMostrati / 1048576.0,
                t.elapsed() / 1000.0);

    const double unzipTutto = migliore(giri, [&] { return tempoUnzip(libro, parte, -1); });
    const double unzipMostrate = migliore(giri, [&] { return tempoUnzip(libro, parte, byteMostrati); });
    const auto [inflate, xml] = pavimenti(libro, byteMostrati);
    Lettura nostra;
    // A value above any real time, so that the first reading replaces the whole struct.
    nostra.ms = 1e18;
    double freddo = 1e18;
    for (int k = 0; k < giri; ++k) {
        const Lettura l = leggiInFiglio(libro, QStringLiteral("xlsx"));
        if (l.rifiutata) {
            std::fprintf(stderr, "il foglio è stato rifiutato: %s\n", qPrintable(l.messaggio));
            return 1;
        }
        freddo = std::min(freddo, l.freddo);
        if (l.ms < nostra.ms)
            nostra = l;
        nostra.piccoKiB = std::max(nostra.piccoKiB, l.piccoKiB);
    }
    std::printf("unzip -p della parte intera      %9.2f ms\n", unzipTutto);
    std::printf("unzip -p delle righe mostrate    %9.2f ms (processo compreso)\n", unzipMostrate);
    // Scales the time of the whole part by the share of bytes shown, which spreads the cost of
    // starting unzip as well: 200 ms for 100 MiB would give 4 ms for 2 MiB.
    std::printf("  quota proporzionale del primo  %9.2f ms\n", unzipTutto * byteMostrati / byteParte);
    std::printf("inflate in processo (libzip)     %9.2f ms\n", inflate);
    std::printf("QXmlStreamReader nudo sugli stessi byte %5.2f ms\n", xml);
    std::printf("prima griglia (lettore, thread pool) %5.2f ms: %lld righe, %lld celle, troncato %s\n", nostra.ms, nostra.righe,
                nostra.celle, nostra.troncato ? "sì" : "no");
    std::printf("  la prima lettura di un processo nuovo %5.2f ms\n", freddo);
    std::printf("rapporto con unzip delle righe mostrate %.2f (obiettivo <= 3) %s\n", nostra.ms / unzipMostrate,
                nostra.ms / unzipMostrate <= 3 ? "" : "SOPRA");
    std::printf("rapporto con l'inflate in processo     %.2f; con QXmlStreamReader nudo %.2f\n", nostra.ms / inflate, nostra.ms / xml);
    std::printf("picco di memoria del lettore %.1f MiB (%.1f MiB prima di leggere) %s\n", nostra.piccoKiB / 1024.0,
                nostra.baseKiB / 1024.0, nostra.piccoKiB < 64 * 1024 ? "(obiettivo < 64 MiB)" : "SOPRA 64 MiB");

    // Wide sheets: every row is shown, but only its first columns; the reader is set against
    // `unzip -p` of the whole part.
    struct Largo {
        const char *formato;
        int righe;
        int colonne;
        // The part that holds the cells has a different name in each format, and unzip needs it by
        // name.
        QString parte;
    };
    const Largo larghi[] = {{"xlsx", 1000, 1000, QStringLiteral("xl/worksheets/sheet1.xml")},
                            {"ods", 1000, 300, QStringLiteral("content.xml")}};
    for (const Largo &l : larghi) {
        const QString estensione = QString::fromLatin1(l.formato);
        const QString largo = tmp.filePath(QStringLiteral("largo.") + estensione);
        if (estensione == u"xlsx")
            scriviFoglioLargo(largo, l.righe, l.colonne);
        else
            scriviOdsLargo(largo, l.righe, l.colonne);
        qint64 byteLargo = 0;
        tempoUnzip(largo, l.parte, -1, &byteLargo);
        const double unzipLargo = migliore(giri, [&] { return tempoUnzip(largo, l.parte, -1); });
        // Declared inside the loop, so that a result of one format cannot remain as the best of
        // the next.
        Lettura lettura;
        lettura.ms = 1e18;
        for (int k = 0; k < giri; ++k) {
            const Lettura x = leggiInFiglio(largo, estensione);
            if (x.rifiutata) {
                std::fprintf(stderr, "il foglio largo (%s) è stato rifiutato: %s\n", l.formato, qPrintable(x.messaggio));
                return 1;
            }
            if (x.ms < lettura.ms)
                lettura = x;
            lettura.piccoKiB = std::max(lettura.piccoKiB, x.piccoKiB);
        }
        const double r = lettura.ms / unzipLargo;
        std::printf("\nfoglio largo %s %d x %d: archivio %.1f MiB, parte %.1f MiB\n", l.formato, l.righe, l.colonne,
                    QFileInfo(largo).size() / 1048576.0, byteLargo / 1048576.0);
        std::printf("unzip -p della parte intera      %9.2f ms\n", unzipLargo);
        std::printf("prima griglia (lettore, thread pool) %5.2f ms: %lld righe, %lld celle, troncato %s\n", lettura.ms,
                    lettura.righe, lettura.celle, lettura.troncato ? "sì" : "no");
        std::printf("rapporto con unzip della parte intera %.2f (obiettivo <= 3) %s\n", r, r <= 3 ? "" : "SOPRA");
        std::printf("picco di memoria del lettore %.1f MiB\n", lettura.piccoKiB / 1024.0);
    }
    std::printf("\n");

    // Bombs: about 1 MiB that inflates to 1 GiB, as one text and as a stream of elements that
    // make no block.
    const QByteArray apertura = "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                                "wordprocessingml/2006/main\"><w:body>";
    struct Bomba {
        const char *nome;
        QByteArray apertura;
        QByteArray unita;
        bool bugiarda; // declares an inflated size of 100 bytes
    };
    // Two shapes, each with a true and a false declared size. The text shape leaves a text element
    // open in its opening, so the whole gibibyte is one single text; the other is a long run of
    // empty elements.
    const QList<Bomba> bombe = {
        {"testo", apertura + "<w:p><w:r><w:t>", "a", false},
        {"elementi", apertura, "<w:bookmarkEnd/>", false},
        {"testo, dichiara 100 byte", apertura + "<w:p><w:r><w:t>", "a", true},
        {"elementi, dichiara 100 byte", apertura, "<w:bookmarkEnd/>", true},
    };
    int numero = 0;
    for (const Bomba &b : bombe) {
        const char *nome = b.nome;
        const QString bomba = tmp.filePath(QStringLiteral("bomba-%1.docx").arg(++numero));
        scriviBomba(bomba, b.apertura, b.unita, qint64(1) << 30);
        if (b.bugiarda) {
            QFile f(bomba);
            // Opened for reading and writing because write-only access would truncate the file
            // before its bytes could be read.
            f.open(QIODevice::ReadWrite);
            QByteArray byte = f.readAll();
            prova::dichiaraDimensione(byte, 100);
            // readAll() leaves the position at the end, and writing from there would append a
            // second copy. The file object ends with this block, which flushes and closes it
            // before a child opens the archive.
            f.seek(0);
            f.write(byte);
        }
        Lettura migliore;
        migliore.ms = 1e18;
        migliore.freddo = 1e18;
        for (int k = 0; k < giri; ++k) {
            const Lettura l = leggiInFiglio(bomba, QStringLiteral("docx"));
            // The test is the reverse of the one for the sheets: here a successful reading is the
            // failure, and it ends the benchmark.
            if (!l.rifiutata) {
                std::fprintf(stderr, "la bomba %s non è stata rifiutata\n", nome);
                return 1;
            }
            // Worked out before the assignment below, which would overwrite the lowest
            // first-reading time with that of the current run. The best cold time and the best
            // warm time may so come from different children.
            const double freddo = std::min(migliore.freddo, l.freddo);
            if (l.ms < migliore.ms)
                migliore = l;
            migliore.freddo = freddo;
            migliore.piccoKiB = std::max(migliore.piccoKiB, l.piccoKiB);
        }
        std::printf("bomba (%s): archivio %.2f MiB -> 1 GiB, rifiutata in %.1f ms (%.1f a freddo) %s, picco %.1f MiB: %s\n",
                    nome, QFileInfo(bomba).size() / 1048576.0, migliore.ms, migliore.freddo,
                    std::max(migliore.ms, migliore.freddo) < 1000 ? "(obiettivo < 1 s)" : "SOPRA 1 s", migliore.piccoKiB / 1024.0,
                    qPrintable(migliore.messaggio));
    }
    return 0;
}
