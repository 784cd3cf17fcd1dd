// XML parts of an office document read as a stream of tokens, and the gathering of text below an
// element as the tokens go by.

#include "app/lettori/office_interno.h"

namespace om::office {

// Gives "id" for "r:id". A name without a colon, or with one in first place, comes back whole. The
// result is a view into the argument and lives no longer than its text.
QStringView nomeLocale(QStringView qualificato)
{
    const qsizetype due = qualificato.indexOf(u':');
    return due <= 0 ? qualificato : qualificato.mid(due + 1);
}

// Gives "r" for "r:id", and an empty view in the cases where nomeLocale() returns the whole name.
QStringView prefisso(QStringView qualificato)
{
    const qsizetype due = qualificato.indexOf(u':');
    return due <= 0 ? QStringView() : qualificato.left(due);
}

// --- Parts ---------------------------------------------------------------------------------

LettoreXml::LettoreXml(Voce &voce, FiltroXml *filtro)
    : _voce(voce), _filtro(filtro), _profonditaMassima(voce.contenitore().limiti().profondita)
{
    // Names keep their prefix as written, and the parser no longer objects to undeclared ones;
    // controllaPrefissi() does that instead.
    _r.setNamespaceProcessing(false);
    // Adding text first locks the parser's decoding to UTF-8, whatever the XML declaration names;
    // the bytes that follow are already valid UTF-8 (Voce made them so).
    _r.addData(QString());
}

// Hands the parser one more piece of the part. The filter is called even for an empty piece and is
// told when it is the last. If nothing comes out, avanti() meets the premature end again and asks
// for more.
void LettoreXml::alimenta()
{
    QByteArray pezzo;
    const bool altro = _voce.leggi(pezzo);
    if (_filtro)
        pezzo = _filtro->filtra(pezzo, !altro);
    if (!pezzo.isEmpty())
        _r.addData(pezzo);
    if (!altro)
        _datiFiniti = true;
}

// Must throw on every path: the cases of avanti() that call it have no break or return after it.
void LettoreXml::erroreXml()
{
    if (_r.error() == QXmlStreamReader::PrematureEndOfDocumentError)
        throw ErroreFormato(QStringLiteral("La parte «%1» è vuota o interrotta: non è un documento XML completo.").arg(_voce.nome()));
    throw ErroreFormato(QStringLiteral("La parte «%1» non è XML ben formato (riga %2, colonna %3).")
                            .arg(_voce.nome())
                            .arg(_r.lineNumber())
                            .arg(_r.columnNumber()));
}

void LettoreXml::controllaPrefissi()
{
    const QXmlStreamAttributes attributi = _r.attributes();
    int dichiarati = 0;
    for (const QXmlStreamAttribute &a : attributi) {
        const QStringView q = a.qualifiedName();
        if (q.startsWith(u"xmlns:")) {
            // Drops "xmlns:". A default declaration, plain xmlns, has no prefix and is not
            // recorded.
            _prefissi.append(q.mid(6).toString());
            ++dichiarati;
        }
    }
    // Recorded even when it is 0, because avanti() takes one count off for each element closed. An
    // element declaring a and r adds two prefixes and the count 2. This comes before the checks,
    // as declarations also hold for the element that carries them.
    _dichiaratiPer.append(dichiarati);
    auto verifica = [this](QStringView q) {
        const QStringView p = prefisso(q);
        // xml is bound by the standard itself and xmlns only introduces declarations, so neither
        // needs one.
        if (p.isEmpty() || p == u"xml" || p == u"xmlns")
            return;
        for (qsizetype k = _prefissi.size() - 1; k >= 0; --k)
            if (_prefissi.at(k) == p)
                return;
        throw ErroreFormato(QStringLiteral("La parte «%1» usa il prefisso «%2» senza dichiararlo (riga %3).")
                                .arg(_voce.nome(), p.toString())
                                .arg(_r.lineNumber()));
    };
    verifica(_r.qualifiedName());
    for (const QXmlStreamAttribute &a : attributi)
        verifica(a.qualifiedName());
}

bool LettoreXml::avanti()
{
    // The closing is put off until the next call, so that an end reports the same depth as its
    // start and the declarations of the element still hold. A <c> opened at depth 4 also ends at
    // depth 4, and only then does the depth fall to 3. Callers pair starts and ends this way.
    if (_chiusoElemento) {
        _chiusoElemento = false;
        --_profondita;
        _prefissi.resize(_prefissi.size() - _dichiaratiPer.takeLast());
    }
    for (;;) {
        const QXmlStreamReader::TokenType tipo = _r.readNext();
        switch (tipo) {
        case QXmlStreamReader::Invalid:
            // While the part has more bytes, a premature end only means that the parser has run
            // dry; it resumes where it stopped once data is added.
            if (_r.error() == QXmlStreamReader::PrematureEndOfDocumentError && !_datiFiniti) {
                alimenta();
                continue;
            }
            erroreXml();
        case QXmlStreamReader::StartElement:
            _tipo = tipo;
            // An element exactly at the maximum depth is accepted, the next level is refused.
            if (++_profondita > _profonditaMassima)
                throw ErroreFormato(QStringLiteral("La parte «%1» annida gli elementi oltre %2 livelli (riga %3).")
                                        .arg(_voce.nome())
                                        .arg(_profonditaMassima)
                                        .arg(_r.lineNumber()));
            controllaPrefissi();
            return true;
        case QXmlStreamReader::EndElement:
            _tipo = tipo;
            _chiusoElemento = true;
            return true;
        case QXmlStreamReader::Characters:
            _tipo = tipo;
            return true;
        case QXmlStreamReader::EndDocument:
            _tipo = tipo;
            return false;
        case QXmlStreamReader::DTD:
            // Office parts never carry one; refusing it keeps entity expansion out altogether.
            throw ErroreFormato(QStringLiteral("La parte «%1» contiene una dichiarazione DTD, che i documenti Office non "
                                               "usano: non viene letta.")
                                    .arg(_voce.nome()));
        case QXmlStreamReader::EntityReference:
            erroreXml();
        default: // the document's start, comments, processing instructions
            continue;
        }
    }
}

// The counter belongs to the container, so the parts read from it all draw on the same one.
Caratteri &LettoreXml::caratteri() const
{
    return _voce.contenitore().caratteri;
}

// Reads on for the checks alone: bad XML, excessive depth or an undeclared prefix still throws.
void LettoreXml::finoAllaFine()
{
    while (avanti()) {
    }
}

// --- Text below an element -----------------------------------------------------------------

void Raccolta::aggiungi(QStringView testo)
{
    _caratteri->addebita(testo.size());
    // A piece whose element is still open takes only that element's text. With "ab" in an open
    // piece, a tab starts a new one; a later "cd" joins the first, and the result is "abcd"
    // followed by the tab.
    const bool ultimoAperto = !_aperti.isEmpty() && _aperti.last().first == _pezzi.size() - 1;
    if (_pezzi.isEmpty() || ultimoAperto)
        _pezzi.append(testo.toString());
    else
        _pezzi.last().append(testo);
}

void Raccolta::inizio(QStringView nome, int profondita)
{
    switch (_regola(nome)) {
    case Contributo::nulla:
        break;
    case Contributo::tab:
        aggiungi(u"\t");
        break;
    case Contributo::acapo:
        aggiungi(u"\n");
        break;
    case Contributo::interno:
        // The piece is reserved at the start, so the result follows the order in which elements
        // open, not the order in which they close.
        _pezzi.append(QString());
        _aperti.append({_pezzi.size() - 1, profondita});
        break;
    }
}

// Text goes to every open piece, and is charged once for each copy. With "a", a nested element
// holding "b", then "c", the outer piece is "abc", the inner "b" and the result "abcb".
void Raccolta::testo(QStringView testo, bool cdata)
{
    for (const auto &[pezzo, profondita] : std::as_const(_aperti)) {
        _caratteri->addebita(testo.size());
        _pezzi[pezzo].append(testo);
    }
    if (_testiPropri && !cdata)
        aggiungi(testo);
}

// Checking the innermost is enough, as open depths grow along the list. The end of an element that
// opened no piece matches nothing, provided the caller passes the same depth at start and end.
void Raccolta::fine(int profondita)
{
    if (!_aperti.isEmpty() && _aperti.last().second == profondita)
        _aperti.removeLast();
}

// Changes nothing and can be called with elements still open; without pieces it gives an empty
// text.
QString Raccolta::risultato() const
{
    return _pezzi.size() == 1 ? _pezzi.first() : _pezzi.join(QString());
}

} // namespace om::office
