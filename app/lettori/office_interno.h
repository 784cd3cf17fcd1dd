#pragma once

// Inside the office reader: the archive, the streamed XML parts and the readers of each format.
// Tests and fuzz targets use these directly; the rest of the application uses office.h.

#include "app/lettori/office.h"

#include <QXmlStreamReader>

#include <memory>
#include <optional>

struct zip;
struct zip_file;
struct zip_source;
typedef struct zip_source zip_source_t;

namespace om::office {

// Limits of what one document may put in a result: they bound the result and the view built
// from it.
inline constexpr int limiteBlocchi = 3000;    // blocks of a word-processing document
inline constexpr int limiteRighe = 1000;      // rows of a sheet or a table
inline constexpr int limiteColonne = 60;      // cells of a row
inline constexpr int limiteDiapositive = 1000;

// Caps that protect the reading itself. Inflated bytes are counted as they are read, whatever
// the archive declares, so a part that lies about its size is caught as well.
struct LimitiOffice {
    qint64 voci = 20000;                   // entries in the archive
    qint64 espansoVoce = qint64(32) << 20; // inflated bytes read from one entry
    qint64 espansoTotale = qint64(128) << 20; // inflated bytes read from the whole archive
    qint64 testi = 1000000;                // cells and slide lines in the whole result
    // Inflating more than `rapporto` times the compressed bytes consumed marks a bomb, in one entry
    // or over the whole archive, once more than `sogliaRapporto` bytes came out: XML compresses
    // some tens of times, deflate cannot go much beyond a thousand. An entry that declares such
    // a ratio for more than `espansoVoce` bytes is refused before any of it is inflated.
    qint64 rapporto = 200;
    qint64 sogliaRapporto = qint64(4) << 20;
    // Characters gathered into texts. Each part's text is bounded by what it inflates to, but
    // nested paragraphs each take the text below them: this bounds what they could multiply it to.
    qint64 caratteri = qint64(64) << 20;
    int profondita = 256; // nesting of elements in a part
};

// A cap on inflation was reached. A document that a limit had already cut ends where it is
// (it is marked cut anyway); any other is refused with this error.
class LimiteEspansione : public ErroreFormato
{
public:
    using ErroreFormato::ErroreFormato;
};

// Valid UTF-8 from bytes that may not be: every malformed sequence becomes U+FFFD (one for each
// maximal invalid subpart), and a sequence cut at the end of a piece waits for the next one.
class Utf8Sicuro
{
public:
    QByteArray aggiungi(const QByteArray &pezzo);
    QByteArray fine(); // what was left waiting becomes U+FFFD
private:
    QByteArray _resto;
};

class Contenitore;

// What remains of the characters a reading may gather.
struct Caratteri {
    qint64 restanti;
    void addebita(qint64 quanti)
    {
        restanti -= quanti;
        if (restanti < 0)
            throw LimiteEspansione(QStringLiteral("Il documento contiene troppo testo per un'anteprima."));
    }
};

// One entry of the archive being inflated.
class Voce
{
public:
    Voce(Contenitore &contenitore, zip_file *file, QString nome);
    ~Voce();
    Voce(const Voce &) = delete;
    Voce &operator=(const Voce &) = delete;

    // The next piece of the entry's text as valid UTF-8; false at the end.
    bool leggi(QByteArray &pezzo);
    const QString &nome() const { return _nome; }
    Contenitore &contenitore() const { return _contenitore; }

private:
    Contenitore &_contenitore;
    zip_file *_file;
    QString _nome;
    qint64 _espansi = 0;
    qint64 _compressi = 0;      // compressed bytes this entry consumed
    qint64 _lettiAllInizio = 0; // the archive's bytes read before the last piece
    Utf8Sicuro _utf8;
    bool _finita = false;
};

// The ZIP archive of a document, opened from a path or from bytes in memory (which must outlive
// it). Entries are found by their exact path.
class Contenitore
{
public:
    static std::unique_ptr<Contenitore> daPercorso(const QString &percorso, const LimitiOffice &limiti);
    static std::unique_ptr<Contenitore> daByte(const QByteArray &byte, const LimitiOffice &limiti);
    ~Contenitore();

    // The entry at exactly this path, opened for reading; none when the archive has no such entry.
    std::unique_ptr<Voce> apri(const QString &percorso);
    bool contiene(const QString &percorso) const;
    // The paths of all entries, in archive order.
    QStringList percorsi() const;

    const LimitiOffice &limiti() const { return _limiti; }
    qint64 espansiTotali = 0;  // inflated bytes read so far, over all entries
    qint64 compressiTotali = 0; // compressed bytes those entries consumed
    qint64 lettiArchivio = 0;   // bytes of the archive libzip has read, all told
    Caratteri caratteri;

private:
    explicit Contenitore(const LimitiOffice &limiti) : caratteri{limiti.caratteri}, _limiti(limiti) {}
    void apriDa(zip_source_t *sorgente);
    zip *_archivio = nullptr;
    LimitiOffice _limiti;
};

// A part of the archive parsed as a stream of XML tokens. Namespace processing is off: names
// are matched as written, prefix included. The part is refused when it declares a DTD or uses a
// prefix that no enclosing element declares; any other fault of the XML is QXmlStreamReader's.
class LettoreXml
{
public:
    explicit LettoreXml(Voce &voce);

    // Moves to the next start tag, end tag or text (CDATA included); false at the end of the
    // document. Throws ErroreFormato.
    bool avanti();
    bool inizio() const { return _tipo == QXmlStreamReader::StartElement; }
    bool fine() const { return _tipo == QXmlStreamReader::EndElement; }
    bool testo() const { return _tipo == QXmlStreamReader::Characters; }

    QStringView nome() const { return _r.qualifiedName(); }
    QStringView contenuto() const { return _r.text(); }
    bool cdata() const { return _r.isCDATA(); }
    QXmlStreamAttributes attributi() const { return _r.attributes(); }
    // Depth of the current element (the root is 1); for text, the depth of its element.
    int profondita() const { return _profondita; }

    // Reads the rest of the part, so that a fault anywhere in it still fails the reading.
    void finoAllaFine();
    // The characters the reading may still gather.
    Caratteri &caratteri() const;

private:
    void alimenta();
    [[noreturn]] void erroreXml();
    void controllaPrefissi();

    Voce &_voce;
    int _profonditaMassima;
    QXmlStreamReader _r;
    QXmlStreamReader::TokenType _tipo = QXmlStreamReader::NoToken;
    int _profondita = 0;
    bool _chiusoElemento = false;
    bool _datiFiniti = false;
    // Prefixes declared by the open elements, and how many each open element declared.
    QStringList _prefissi;
    QList<int> _dichiaratiPer;
};

// The local name of a qualified name: the part after its first colon, or the whole name when it
// has none or begins with one.
QStringView nomeLocale(QStringView qualificato);
// The prefix: the part before the first colon; empty when there is no colon or it comes first.
QStringView prefisso(QStringView qualificato);

// The text gathered below one element. Each element below adds nothing, a fixed text or its
// inner text (all text and CDATA below it), in the order the elements start; with `testiPropri`
// the text nodes below (CDATA excluded) are taken as well, in place.
class Raccolta
{
public:
    enum class Contributo { nulla, tab, acapo, interno };
    using Regola = Contributo (*)(QStringView nome);

    Raccolta(Regola regola, bool testiPropri, Caratteri &caratteri)
        : _regola(regola), _testiPropri(testiPropri), _caratteri(&caratteri)
    {
    }
    void inizio(QStringView nome, int profondita);
    void testo(QStringView testo, bool cdata);
    void fine(int profondita);
    QString risultato() const;

private:
    void aggiungi(QStringView testo);
    Regola _regola;
    bool _testiPropri;
    Caratteri *_caratteri;
    QStringList _pezzi;
    QList<std::pair<qsizetype, int>> _aperti; // (piece, depth) of the open inner texts
};

// Rows of a table or sheet squared: trailing blank rows dropped, every row cut or extended to
// the widest non-blank cell.
Tabella _rettangolo(Tabella righe);
// Display text of a numeric cell value; the value unchanged when it is not a decimal number.
QString _numero(QStringView valore);
// Column number of a cell reference (A = 1, AA = 27); 0 when it does not begin with A-Z. Saturates
// instead of overflowing.
qint64 _colonna(QStringView riferimento);
// Decimal integer of an attribute (blanks and sign allowed); none otherwise or on overflow.
std::optional<qint64> intero(QStringView testo);

// Trimming by the same white space that blank cells are judged by.
QStringView senzaSpaziFinali(QStringView testo);
// Empty after trimming white space: a blank cell.
bool vuoto(QStringView testo);

// Budget of texts in the result. Once it is spent, the reading stops before the next table,
// sheet or slide, and the document is cut.
struct Bilancio {
    qint64 restanti;
    void spendi(qint64 quanti) { restanti -= quanti; }
    bool esaurito() const { return restanti < 0; }
};

// The readers of each format, given the open archive.
DocumentoOffice _docx(Contenitore &archivio);
DocumentoOffice _xlsx(Contenitore &archivio);
DocumentoOffice _pptx(Contenitore &archivio);
DocumentoOffice _odf(Contenitore &archivio, const QString &estensione);

// The dispatch by extension.
DocumentoOffice leggi(Contenitore &archivio, const QString &estensione);
DocumentoOffice leggiOffice(const IngressoOffice &ingresso, const LimitiOffice &limiti);
DocumentoOffice leggiOfficeDaFile(const QString &percorso, const QString &estensione, const LimitiOffice &limiti);

} // namespace om::office
