#pragma once

// Inside the office reader: the archive, the streamed XML parts and the readers of each format.
// Tests and fuzz targets use these directly; the rest of the application uses office.h.

#include "app/lettori/office.h"

#include <QXmlStreamReader>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // Cells that the view never shows (past the column limit, and in "ods" past the row limit)
    // are left out of a sheet's part before it is parsed. Tests turn it off to compare.
    bool saltaCelle = true;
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

// What a reader leaves out of a part before the parser sees it. Given the part piece by piece,
// it gives what the parser is to read; what it cannot judge yet waits for the next piece.
class FiltroXml
{
public:
    virtual ~FiltroXml() = default;
    virtual QByteArray filtra(const QByteArray &pezzo, bool ultimo) = 0;
};

// The cells of a sheet that the reader would pass over, left out before they are parsed: in a
// sheet of a thousand columns, most of the part. A cell is left out only when its place alone
// shows that the reader skips it (a child of the one open row; in "xlsx" with a reference past
// the column limit, in "ods" once the row holds its 60 cells or lies past the row limit) and its
// markup is plainly well-formed, with nothing in it that the reader would take: no entity
// reference, comment, CDATA, declaration, nested row or table. Anything else goes to the parser
// as it is. What the reader learns from a skipped cell, the sheet being cut, comes through one
// short stand-in cell per run of skipped ones; the line breaks inside stay, so the parser's line
// numbers do too.
class FiltroCelle : public FiltroXml
{
public:
    enum class Formato { xlsx, ods };
    FiltroCelle(Formato formato, int profonditaMassima) : _formato(formato), _profonditaMassima(profonditaMassima) {}
    QByteArray filtra(const QByteArray &pezzo, bool ultimo) override;

private:
    enum class Tipo : quint8 { altro, tabella, riga, cella };
    struct Elemento {
        std::string nome;
        Tipo tipo = Tipo::altro;
        int prefissi = 0;   // prefixes it declares
        int larghezza = 0;  // a row: cells it holds ("ods"; -1 when unknown)
        bool oltre = false; // a row past the row limit ("ods")
    };
    enum class Esito { fatto, attendi, rinuncia };

    Esito passa(const char *p, qsizetype n, qsizetype &i, QByteArray &uscita);
    // Appends what of p[da, a) the parser has not had yet.
    void emetti(QByteArray &uscita, const char *p, qsizetype da, qsizetype a);
    // Whether the construct at `i`, not complete yet, may turn out a cell to leave out.
    bool forseCella(const char *p, qsizetype n, qsizetype i) const;
    Esito verifica(const char *p, qsizetype n, qsizetype &i, QByteArray &uscita);
    bool dichiarato(std::string_view prefisso) const;

    Formato _formato;
    int _profonditaMassima;
    QByteArray _attesa;         // bytes not given yet
    bool _spento = false;       // something not understood, or nothing to leave out: the rest passes as it is
    bool _primo = false;        // the first piece has been looked at
    qsizetype _nonSaltare = -1; // offset in _attesa of a cell to pass after all
    qsizetype _emessi = 0;      // bytes at the start of _attesa the parser already has
    bool _marcato = false;      // the run of skipped cells going on has its stand-in
    char _ultimo = 0;           // the last byte given to the parser
    std::vector<Elemento> _aperti;
    std::vector<std::string> _prefissi;
    std::vector<std::string_view> _nomiCella;
    int _righe = 0, _celle = 0, _tabelle = 0;
    qint64 _righeTabella = 0; // rows begun since the outermost table began ("ods")
};

// A part of the archive parsed as a stream of XML tokens. Namespace processing is off: names
// are matched as written, prefix included. The part is refused when it declares a DTD or uses a
// prefix that no enclosing element declares; any other fault of the XML is QXmlStreamReader's.
class LettoreXml
{
public:
    explicit LettoreXml(Voce &voce, FiltroXml *filtro = nullptr);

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
    FiltroXml *_filtro;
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
