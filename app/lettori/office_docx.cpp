// Word-processing documents of the common office suite: the children of the body, read as a
// stream and stopped once the block limit is reached.

#include "app/lettori/office_interno.h"

#include <QRegularExpression>

namespace om::office {

namespace {

// What each element below a paragraph adds to its text.
Raccolta::Contributo regolaRun(QStringView nome)
{
    if (nome == u"w:t")
        return Raccolta::Contributo::interno;
    const QStringView locale = nomeLocale(nome);
    if (locale == u"tab")
        return Raccolta::Contributo::tab;
    if (locale == u"br" || locale == u"cr")
        return Raccolta::Contributo::acapo;
    return Raccolta::Contributo::nulla;
}

int livelloDi(const QString &stile)
{
    static const QRegularExpression titolo(QStringLiteral("(heading|titolo|title)\\s*([0-9])?"));
    const QRegularExpressionMatch m = titolo.match(stile);
    if (!m.hasMatch())
        return 0;
    if (!m.hasCaptured(2))
        return 1;
    return std::clamp(m.captured(2).toInt(), 1, 3);
}

// Paragraphs open below one element, each with its own gathering of text: a paragraph inside a
// text box lies inside another paragraph, and both take the text box's text.
class Paragrafi
{
public:
    explicit Paragrafi(Caratteri &caratteri) : _caratteri(&caratteri) {}
    void inizio(QStringView nome, int profondita)
    {
        for (auto &a : _aperti)
            a.raccolta.inizio(nome, profondita);
        if (nome == u"w:p") {
            _testi.append(QString());
            _aperti.append({Raccolta(regolaRun, false, *_caratteri), profondita, _testi.size() - 1});
        }
    }
    void testo(QStringView t, bool cdata)
    {
        for (auto &a : _aperti)
            a.raccolta.testo(t, cdata);
    }
    void fine(int profondita)
    {
        if (!_aperti.isEmpty() && _aperti.last().profondita == profondita) {
            _testi[_aperti.last().indice] = _aperti.last().raccolta.risultato();
            _aperti.removeLast();
        }
        for (auto &a : _aperti)
            a.raccolta.fine(profondita);
    }
    // The texts of the paragraphs, in the order they started.
    QStringList testi() const { return _testi; }

private:
    struct Aperto {
        Raccolta raccolta;
        int profondita;
        qsizetype indice;
    };
    Caratteri *_caratteri;
    QList<Aperto> _aperti;
    QStringList _testi;
};

// A table being read.
struct TabellaAperta {
    Tabella righe;
    bool conRighe = false;
    int riga = 0;  // depth of the open row, else 0
    int cella = 0; // depth of the open cell, else 0
    bool rigaFuori = false; // the open row lies beyond the row limit
    Paragrafi paragrafi;
};

class LettoreDocx
{
public:
    LettoreDocx(Contenitore &archivio, Voce &voce)
        : _x(voce), _bilancio{archivio.limiti().testi}
    {
        _doc.tipo = QStringLiteral("testo");
    }

    DocumentoOffice leggi()
    {
        try {
            corpo();
        } catch (const LimiteEspansione &) {
            // A document already cut (a table beyond its rows) ends where it is; any other is refused.
            if (!_doc.troncato)
                throw;
            if (_tabella)
                chiudiTabella();
        }
        return _doc;
    }

private:
    void corpo()
    {
        int corpo = 0;
        while (_x.avanti())
            if (_x.inizio() && _x.nome() == u"w:body") {
                corpo = _x.profondita();
                break;
            }
        if (!corpo)
            return;
        while (_x.avanti()) {
            if (_x.fine() && _x.profondita() == corpo)
                break;
            if (!_x.inizio() || _x.profondita() != corpo + 1)
                continue;
            // Once a limit is reached, any further child means the document goes on: stop here,
            // without reading the rest of the part.
            if (_doc.blocchi.size() >= limiteBlocchi || _bilancio.esaurito()) {
                _doc.troncato = true;
                return;
            }
            const QStringView locale = nomeLocale(_x.nome());
            if (locale == u"p") {
                paragrafo();
            } else if (locale == u"tbl") {
                tabella();
                chiudiTabella();
            }
        }
        _x.finoAllaFine();
    }

    void paragrafo()
    {
        const int p = _x.profondita();
        Raccolta testo(regolaRun, false, _x.caratteri());
        std::optional<QString> stile;
        bool numerato = false;
        while (_x.avanti()) {
            if (_x.inizio()) {
                testo.inizio(_x.nome(), _x.profondita());
                if (_x.nome() == u"w:pStyle" && !stile)
                    stile = _x.attributi().value(QStringLiteral("w:val")).toString().toLower();
                else if (_x.nome() == u"w:numPr")
                    numerato = true;
            } else if (_x.testo()) {
                testo.testo(_x.contenuto(), _x.cdata());
            } else {
                if (_x.profondita() == p)
                    break;
                testo.fine(_x.profondita());
            }
        }
        BloccoTesto b;
        b.testo = senzaSpaziFinali(testo.risultato()).toString();
        const QString s = stile.value_or(QString());
        b.livello = livelloDi(s);
        b.elenco = numerato || s.contains(u"list");
        if (b.testo.isEmpty() && !_doc.blocchi.isEmpty() && _doc.blocchi.last().testo.isEmpty())
            return;
        _doc.blocchi.append(b);
    }

    // Rows are the table's own w:tr children, cells the rows' own w:tc children; a cell's text is
    // that of every paragraph below it, nested tables included. Rows and cells beyond the limits
    // are read all the same, to tell whether they held any text.
    void tabella()
    {
        const int t = _x.profondita();
        _tabella.emplace(TabellaAperta{.paragrafi = Paragrafi(_x.caratteri())});
        TabellaAperta &a = *_tabella;
        while (_x.avanti()) {
            const int d = _x.profondita();
            if (_x.inizio()) {
                if (a.cella) {
                    a.paragrafi.inizio(_x.nome(), d);
                } else if (d == t + 1 && _x.nome() == u"w:tr") {
                    a.conRighe = true;
                    a.riga = d;
                    a.rigaFuori = a.righe.size() >= limiteRighe;
                    if (!a.rigaFuori)
                        a.righe.append(QStringList());
                } else if (a.riga && d == a.riga + 1 && _x.nome() == u"w:tc") {
                    a.cella = d;
                    a.paragrafi = Paragrafi(_x.caratteri());
                }
            } else if (_x.testo()) {
                if (a.cella)
                    a.paragrafi.testo(_x.contenuto(), _x.cdata());
            } else {
                if (d == t)
                    break;
                if (d == a.cella) {
                    const QString testo = a.paragrafi.testi().join(u'\n').trimmed();
                    if (a.rigaFuori || a.righe.last().size() >= limiteColonne)
                        _doc.troncato = _doc.troncato || !testo.isEmpty();
                    else
                        a.righe.last().append(testo);
                    a.cella = 0;
                } else if (a.cella) {
                    a.paragrafi.fine(d);
                } else if (d == a.riga) {
                    a.riga = 0;
                }
            }
        }
    }

    // Adds the table read; a table without any row makes no block.
    void chiudiTabella()
    {
        TabellaAperta a = std::move(*_tabella);
        _tabella.reset();
        if (!a.conRighe)
            return;
        BloccoTesto b;
        b.tabella = _rettangolo(std::move(a.righe));
        _bilancio.spendi(b.tabella->isEmpty() ? 0 : b.tabella->size() * b.tabella->first().size());
        _doc.blocchi.append(std::move(b));
    }

    LettoreXml _x;
    Bilancio _bilancio;
    DocumentoOffice _doc;
    std::optional<TabellaAperta> _tabella;
};

} // namespace

DocumentoOffice _docx(Contenitore &archivio)
{
    const auto voce = archivio.apri(QStringLiteral("word/document.xml"));
    if (!voce)
        throw ErroreFormato(QStringLiteral("documento Word senza testo"));
    LettoreDocx lettore(archivio, *voce);
    return lettore.leggi();
}

} // namespace om::office
