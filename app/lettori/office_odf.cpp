// OpenDocument text, spreadsheets and presentations, all from "content.xml" read as a stream.
// Results that an element gives (a sheet, a block, a slide) take their place when the element
// starts and are filled when it ends, so nested elements keep document order.

#include "app/lettori/office_interno.h"

namespace om::office {

namespace {

// The text of an element: its text nodes, and a tab for each element named "tab"; nothing for
// spaces, line breaks or CDATA.
Raccolta::Contributo regolaOdf(QStringView nome)
{
    return nomeLocale(nome) == u"tab" ? Raccolta::Contributo::tab : Raccolta::Contributo::nulla;
}

Raccolta testoOdf(Caratteri &caratteri)
{
    return Raccolta(regolaOdf, true, caratteri);
}

// Paragraph-like elements open below some point, each gathering its own text; an element nested
// in another gives its text to both.
class TestiAperti
{
public:
    explicit TestiAperti(Caratteri &caratteri) : _caratteri(caratteri) {}
    void apri(int profondita, qsizetype indice) { _aperti.append({testoOdf(_caratteri), profondita, indice}); }
    void inizio(QStringView nome, int profondita)
    {
        for (Aperto &a : _aperti)
            a.raccolta.inizio(nome, profondita);
    }
    void testo(QStringView t, bool cdata)
    {
        for (Aperto &a : _aperti)
            a.raccolta.testo(t, cdata);
    }
    // Closes the element ending at this depth, if it is one of ours: gives its index and text.
    std::optional<std::pair<qsizetype, QString>> fine(int profondita)
    {
        std::optional<std::pair<qsizetype, QString>> chiuso;
        if (!_aperti.isEmpty() && _aperti.last().profondita == profondita) {
            chiuso.emplace(_aperti.last().indice, _aperti.last().raccolta.risultato());
            _aperti.removeLast();
        }
        for (Aperto &a : _aperti)
            a.raccolta.fine(profondita);
        return chiuso;
    }
    // Everything still open, innermost first, as it stands.
    QList<std::pair<qsizetype, QString>> chiudiTutti()
    {
        QList<std::pair<qsizetype, QString>> chiusi;
        while (!_aperti.isEmpty()) {
            chiusi.append({_aperti.last().indice, _aperti.last().raccolta.risultato()});
            _aperti.removeLast();
        }
        return chiusi;
    }
    bool vuoto() const { return _aperti.isEmpty(); }

private:
    struct Aperto {
        Raccolta raccolta;
        int profondita;
        qsizetype indice;
    };
    Caratteri &_caratteri;
    QList<Aperto> _aperti;
};

// The tables open at a point of the part with their rows and cells. Every row below a table is
// one of its rows (the rows of nested tables included); a row's cells are its own
// table:table-cell children, and a cell's text is its own text:p children's texts joined with a
// line feed.
class Tabelle
{
public:
    Tabelle(bool ripetizioni, Caratteri &caratteri) : _ripetizioni(ripetizioni), _caratteri(caratteri) {}

    // `posto` is where the finished table goes in the caller's result.
    void apri(int profondita, qsizetype posto) { _tabelle.append({profondita, posto, {}}); }
    bool aperte() const { return !_tabelle.isEmpty(); }
    bool troncato = false; // a limit left out a row or cell that held text

    void inizio(const LettoreXml &x)
    {
        const int d = x.profondita();
        const QStringView nome = x.nome();
        for (Cella &c : _celle)
            if (c.paragrafo)
                c.paragrafo->inizio(nome, d);
        if (_tabelle.isEmpty())
            return;
        if (nome == u"table:table-row") {
            riga(d);
        } else if (nome == u"table:table-cell" && !_righe.isEmpty() && d == _righe.last().profondita + 1) {
            cella(x);
        } else if (nome == u"text:p" && !_celle.isEmpty() && d == _celle.last().profondita + 1) {
            _celle.last().paragrafo.emplace(testoOdf(_caratteri));
            _celle.last().profonditaParagrafo = d;
        }
    }

    void testo(QStringView t, bool cdata)
    {
        for (Cella &c : _celle)
            if (c.paragrafo)
                c.paragrafo->testo(t, cdata);
    }

    // The table that ends at this depth, if any, with its place and its rows as they came.
    std::optional<std::pair<qsizetype, Tabella>> fine(int d)
    {
        for (Cella &c : _celle)
            if (c.paragrafo)
                c.paragrafo->fine(d);
        if (!_celle.isEmpty() && _celle.last().paragrafo && d == _celle.last().profonditaParagrafo) {
            Cella &c = _celle.last();
            c.paragrafi.append(c.paragrafo->risultato());
            c.paragrafo.reset();
            return std::nullopt;
        }
        if (!_celle.isEmpty() && d == _celle.last().profondita) {
            chiudiCella();
            return std::nullopt;
        }
        if (!_righe.isEmpty() && d == _righe.last().profondita) {
            _righe.removeLast();
            return std::nullopt;
        }
        if (!_tabelle.isEmpty() && d == _tabelle.last().profondita)
            return chiudiTabella();
        return std::nullopt;
    }

    // Every open table as it stands, innermost first.
    QList<std::pair<qsizetype, Tabella>> chiudiTutte()
    {
        while (!_celle.isEmpty())
            chiudiCella();
        QList<std::pair<qsizetype, Tabella>> chiuse;
        while (!_tabelle.isEmpty())
            chiuse.append(chiudiTabella());
        return chiuse;
    }

private:
    struct TabellaAperta {
        int profondita;
        qsizetype posto;
        QList<qsizetype> righe; // into _insieme
    };
    struct Riga {
        qsizetype indice; // into _insieme
        int profondita;
    };
    struct Cella {
        int profondita = 0;
        qsizetype riga = 0;
        qint64 ripeti = 1;
        QStringList paragrafi;
        std::optional<Raccolta> paragrafo; // the text:p child open now
        int profonditaParagrafo = 0;
    };

    // A row that no open table keeps any more, and a cell beyond the row's width, are still read
    // (as index -1), to tell whether they held any text.
    void riga(int d)
    {
        bool tenuta = false;
        for (TabellaAperta &t : _tabelle) {
            if (t.righe.size() < limiteRighe) {
                t.righe.append(_insieme.size());
                tenuta = true;
            }
        }
        if (tenuta)
            _insieme.append(QStringList());
        _righe.append({tenuta ? _insieme.size() - 1 : -1, d});
    }

    void cella(const LettoreXml &x)
    {
        const qsizetype r = _righe.last().indice;
        Cella c;
        c.profondita = x.profondita();
        c.riga = r >= 0 && _insieme.at(r).size() < limiteColonne ? r : -1;
        if (_ripetizioni) {
            const auto n = intero(x.attributi().value(QStringLiteral("table:number-columns-repeated")));
            c.ripeti = std::clamp<qint64>(n.value_or(1), 1, limiteColonne);
        }
        _celle.append(std::move(c));
    }

    void chiudiCella()
    {
        Cella c = _celle.takeLast();
        if (c.paragrafo)
            c.paragrafi.append(c.paragrafo->risultato());
        const QString testo = c.paragrafi.join(u'\n');
        if (c.riga < 0) {
            troncato = troncato || !vuoto(testo);
            return;
        }
        QStringList &riga = _insieme[c.riga];
        for (qint64 k = 0; k < c.ripeti; ++k) {
            if (riga.size() >= limiteColonne) {
                troncato = troncato || !vuoto(testo);
                break;
            }
            riga.append(testo);
        }
    }

    std::pair<qsizetype, Tabella> chiudiTabella()
    {
        TabellaAperta t = _tabelle.takeLast();
        Tabella righe;
        righe.reserve(t.righe.size());
        for (const qsizetype r : std::as_const(t.righe))
            righe.append(_insieme.at(r));
        if (_tabelle.isEmpty()) {
            _insieme.clear();
            _righe.clear();
        }
        return {t.posto, std::move(righe)};
    }

    bool _ripetizioni;
    Caratteri &_caratteri;
    QList<TabellaAperta> _tabelle;
    QList<Riga> _righe;
    QList<Cella> _celle;
    QList<QStringList> _insieme; // the rows of the open tables
};

// Cells of a finished table, for the budget of texts.
qint64 celleDi(const Tabella &t)
{
    return t.isEmpty() ? 0 : t.size() * t.first().size();
}

class LettoreOds
{
public:
    LettoreOds(Voce &voce, qint64 testi) : _filtro(filtroPer(voce)), _x(voce, _filtro ? &*_filtro : nullptr), _bilancio{testi}
    {
        _doc.tipo = QStringLiteral("fogli");
    }

    DocumentoOffice leggi()
    {
        try {
            scorri();
        } catch (const LimiteEspansione &) {
            // A spreadsheet already cut keeps what it has; any other is refused.
            if (!_doc.troncato && !_tabelle.troncato)
                throw;
            for (auto &[posto, righe] : _tabelle.chiudiTutte())
                _doc.fogli[posto].righe = _rettangolo(std::move(righe));
        }
        _doc.troncato = _doc.troncato || _tabelle.troncato;
        return _doc;
    }

private:
    void scorri()
    {
        while (_x.avanti()) {
            const int d = _x.profondita();
            if (_x.inizio()) {
                if (_x.nome() == u"table:table") {
                    if (_bilancio.esaurito()) {
                        // A further sheet once the budget of texts is spent: the spreadsheet is cut.
                        _doc.troncato = true;
                        for (auto &[posto, resto] : _tabelle.chiudiTutte())
                            _doc.fogli[posto].righe = _rettangolo(std::move(resto));
                        return;
                    }
                    const QXmlStreamAttributes a = _x.attributi();
                    const QString nome = a.hasAttribute(QStringLiteral("table:name"))
                                             ? a.value(QStringLiteral("table:name")).toString()
                                             : QStringLiteral("Foglio");
                    _doc.fogli.append(Foglio{nome, {}});
                    _tabelle.apri(d, _doc.fogli.size() - 1);
                }
                _tabelle.inizio(_x);
            } else if (_x.testo()) {
                _tabelle.testo(_x.contenuto(), _x.cdata());
            } else if (auto finita = _tabelle.fine(d)) {
                Tabella &righe = _doc.fogli[finita->first].righe;
                righe = _rettangolo(std::move(finita->second));
                _bilancio.spendi(celleDi(righe));
            }
        }
    }

    static std::optional<FiltroCelle> filtroPer(const Voce &voce)
    {
        const LimitiOffice &limiti = voce.contenitore().limiti();
        if (!limiti.saltaCelle)
            return std::nullopt;
        return FiltroCelle(FiltroCelle::Formato::ods, limiti.profondita);
    }

    std::optional<FiltroCelle> _filtro;
    LettoreXml _x;
    Bilancio _bilancio;
    DocumentoOffice _doc;
    Tabelle _tabelle{true, _x.caratteri()};
};

class LettoreOdp
{
public:
    LettoreOdp(Voce &voce, qint64 testi) : _x(voce), _bilancio{testi} { _doc.tipo = QStringLiteral("diapositive"); }

    DocumentoOffice leggi()
    {
        try {
            scorri();
        } catch (const LimiteEspansione &) {
            if (!_doc.troncato)
                throw;
            for (const auto &[indice, testo] : _paragrafi.chiudiTutti())
                _testi[indice] = testo;
            while (!_pagine.isEmpty())
                chiudiPagina();
        }
        return _doc;
    }

private:
    struct Pagina {
        int profondita;
        qsizetype posto;
        QList<qsizetype> paragrafi; // into _testi
    };

    void scorri()
    {
        bool fermo = false;
        while (_x.avanti()) {
            const int d = _x.profondita();
            if (_x.inizio()) {
                _paragrafi.inizio(_x.nome(), d);
                if (_x.nome() == u"draw:page" && !fermo) {
                    if (_doc.diapositive.size() >= limiteDiapositive || _bilancio.esaurito()) {
                        _doc.troncato = true;
                        fermo = true;
                        if (_pagine.isEmpty())
                            return;
                        continue;
                    }
                    _doc.diapositive.append(Diapositiva{});
                    _pagine.append({d, _doc.diapositive.size() - 1, {}});
                } else if (_x.nome() == u"text:p" && !_pagine.isEmpty()) {
                    _testi.append(QString());
                    for (Pagina &p : _pagine)
                        p.paragrafi.append(_testi.size() - 1);
                    _paragrafi.apri(d, _testi.size() - 1);
                }
            } else if (_x.testo()) {
                _paragrafi.testo(_x.contenuto(), _x.cdata());
            } else {
                if (const auto chiuso = _paragrafi.fine(d))
                    _testi[chiuso->first] = chiuso->second;
                if (!_pagine.isEmpty() && _pagine.last().profondita == d) {
                    chiudiPagina();
                    if (fermo && _pagine.isEmpty())
                        return;
                }
            }
        }
    }

    void chiudiPagina()
    {
        const Pagina p = _pagine.takeLast();
        Diapositiva &s = _doc.diapositive[p.posto];
        for (const qsizetype k : p.paragrafi) {
            const QString &t = _testi.at(k);
            if (t.trimmed().isEmpty())
                continue;
            if (s.titolo.isEmpty())
                s.titolo = t;
            else
                s.righe.append(t);
        }
        if (_pagine.isEmpty())
            _testi.clear();
        _bilancio.spendi(1 + s.righe.size());
    }

    LettoreXml _x;
    Bilancio _bilancio;
    DocumentoOffice _doc;
    QList<Pagina> _pagine;
    QStringList _testi;
    TestiAperti _paragrafi{_x.caratteri()};
};

class LettoreOdt
{
public:
    LettoreOdt(Voce &voce, qint64 testi) : _x(voce), _bilancio{testi} { _doc.tipo = QStringLiteral("testo"); }

    DocumentoOffice leggi()
    {
        try {
            scorri();
        } catch (const LimiteEspansione &) {
            if (!_doc.troncato && !_tabelle.troncato)
                throw;
            chiudiTutto();
        }
        _doc.troncato = _doc.troncato || _tabelle.troncato;
        return _doc;
    }

private:
    void chiudiTutto()
    {
        for (const auto &[indice, testo] : _testi.chiudiTutti())
            _doc.blocchi[indice].testo = testo;
        for (auto &[posto, righe] : _tabelle.chiudiTutte())
            _doc.blocchi[posto].tabella = _rettangolo(std::move(righe));
    }

    bool aperto() const { return !_testi.vuoto() || _tabelle.aperte(); }

    void scorri()
    {
        // The content is the first office:text; the walk enters every element below it.
        int radice = 0;
        while (_x.avanti())
            if (_x.inizio() && _x.nome() == u"office:text") {
                radice = _x.profondita();
                break;
            }
        if (!radice)
            return;
        // Whether each open element is a table cell (for "the parent of a paragraph"), and how many
        // list items are open (for "an ancestor is a list item"); from office:text down.
        QList<bool> cella{false};
        int vociElenco = 0;
        bool fermo = false; // the block limit is reached
        while (_x.avanti()) {
            const int d = _x.profondita();
            if (_x.inizio()) {
                const QStringView nome = _x.nome();
                _testi.inizio(nome, d);
                _tabelle.inizio(_x);
                const bool genitoreCella = cella.last();
                cella.append(nome == u"table:table-cell");
                if (nome == u"text:list-item")
                    ++vociElenco;
                const bool blocco = nome == u"text:h" || (nome == u"text:p" && !genitoreCella) || nome == u"table:table";
                if (_doc.blocchi.size() >= limiteBlocchi || _bilancio.esaurito()) {
                    // Blocks already begun are finished; no new one is made. The document counts as
                    // cut when a block is left out or when anything follows the last block.
                    fermo = true;
                    if (blocco || !aperto())
                        _doc.troncato = true;
                    if (!aperto())
                        return;
                    continue;
                }
                if (nome == u"text:h") {
                    BloccoTesto b;
                    const auto livello = intero(_x.attributi().value(QStringLiteral("text:outline-level")));
                    b.livello = int(std::clamp<qint64>(livello.value_or(1), 1, 3));
                    _doc.blocchi.append(b);
                    _testi.apri(d, _doc.blocchi.size() - 1);
                } else if (nome == u"text:p" && !genitoreCella) {
                    BloccoTesto b;
                    b.elenco = vociElenco > 0;
                    _doc.blocchi.append(b);
                    _testi.apri(d, _doc.blocchi.size() - 1);
                } else if (nome == u"table:table") {
                    BloccoTesto b;
                    b.tabella = Tabella();
                    _doc.blocchi.append(b);
                    _tabelle.apri(d, _doc.blocchi.size() - 1);
                }
            } else if (_x.testo()) {
                _testi.testo(_x.contenuto(), _x.cdata());
                _tabelle.testo(_x.contenuto(), _x.cdata());
            } else {
                if (d == radice)
                    break;
                if (const auto chiuso = _testi.fine(d))
                    _doc.blocchi[chiuso->first].testo = chiuso->second;
                if (auto finita = _tabelle.fine(d)) {
                    Tabella &righe = *_doc.blocchi[finita->first].tabella;
                    righe = _rettangolo(std::move(finita->second));
                    _bilancio.spendi(celleDi(righe));
                }
                if (_x.nome() == u"text:list-item")
                    --vociElenco;
                cella.removeLast();
                if (fermo && !aperto())
                    return;
            }
        }
        _x.finoAllaFine();
    }

    LettoreXml _x;
    Bilancio _bilancio;
    DocumentoOffice _doc;
    TestiAperti _testi{_x.caratteri()};
    Tabelle _tabelle{false, _x.caratteri()};
};

} // namespace

DocumentoOffice _odf(Contenitore &archivio, const QString &estensione)
{
    const auto voce = archivio.apri(QStringLiteral("content.xml"));
    if (!voce)
        throw ErroreFormato(QStringLiteral("documento OpenDocument senza contenuto"));
    const qint64 testi = archivio.limiti().testi;
    if (estensione == u"ods") {
        LettoreOds lettore(*voce, testi);
        return lettore.leggi();
    }
    if (estensione == u"odp") {
        LettoreOdp lettore(*voce, testi);
        return lettore.leggi();
    }
    LettoreOdt lettore(*voce, testi);
    return lettore.leggi();
}

} // namespace om::office
