// The cells of a sheet that the reader would pass over, left out of the part before the parser
// tokenises them. The filter reads the markup only as far as it must to know where it is (tags,
// their names and a few attributes, comments, CDATA, processing instructions); every byte it
// does not leave out reaches the parser unchanged, and the parser still judges all of them. A cell
// is left out only once the filter has seen all of it and found it plainly well-formed, so that
// leaving it out can neither hide a fault of the part nor change what the reader makes of the rest.

#include "app/lettori/office_interno.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace om::office {

namespace {

// What a cell of a skipped run stands in for: in "xlsx" a cell past the column limit (the reader
// skips it and marks the sheet cut); in "ods" a cell with text where the row has no room (the
// same). Whole cells, so that the reader meets nothing it does not meet in the part itself.
constexpr char segnapostoOds[] = "<table:table-cell><text:p>x</text:p></table:table-cell>";

// A cell that is still not complete after this many bytes is given to the parser as it is.
constexpr qsizetype massimoAttesa = qsizetype(1) << 20;

bool spazio(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool inizioNome(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool carattereNome(char c) { return inizioNome(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

std::string_view vista(const char *p, qsizetype da, qsizetype a) { return std::string_view(p + da, size_t(a - da)); }

std::string_view prefissoDi(std::string_view nome)
{
    const size_t due = nome.find(':');
    return due == std::string_view::npos || due == 0 ? std::string_view() : nome.substr(0, due);
}

// Line breaks as XML counts them: CR LF, CR and LF each end one line.
int righeIn(std::string_view testo)
{
    int n = 0;
    for (size_t k = 0; k < testo.size(); ++k) {
        if (testo[k] == '\n')
            ++n;
        else if (testo[k] == '\r' && (k + 1 == testo.size() || testo[k + 1] != '\n'))
            ++n;
    }
    return n;
}

// One attribute as written: its name and its value between the quotes.
struct Attributo {
    std::string_view nome;
    std::string_view valore;
};

// A start tag as written. More attributes than it holds make the filter give up (a sheet's tags
// carry a handful).
struct Tag {
    std::string_view nome;
    bool vuoto = false; // <x/>
    qsizetype fine = 0; // just past '>'
    std::array<Attributo, 32> attributi;
    int quanti = 0;
    const Attributo *begin() const { return attributi.data(); }
    const Attributo *end() const { return attributi.data() + quanti; }
};

enum class Lettura { fatta, attendi, guasta };

// Reads the start tag at `i` (which holds '<'); with `stretta`, only a tag whose every part is
// plainly well-formed passes (ASCII names with at most one colon, spaces between attributes,
// quoted values without '<', '&' or control characters, no attribute twice).
Lettura leggiTag(const char *p, qsizetype n, qsizetype i, bool stretta, Tag &t)
{
    qsizetype k = i + 1;
    const qsizetype inizio = k;
    while (k < n && !spazio(p[k]) && p[k] != '>' && p[k] != '/' && p[k] != '=' && p[k] != '<')
        ++k;
    if (k >= n)
        return Lettura::attendi;
    if (k == inizio)
        return Lettura::guasta;
    t.nome = vista(p, inizio, k);
    t.quanti = 0;
    for (;;) {
        const qsizetype primaDegliSpazi = k;
        while (k < n && spazio(p[k]))
            ++k;
        if (k >= n)
            return Lettura::attendi;
        if (p[k] == '>') {
            t.vuoto = false;
            t.fine = k + 1;
            return Lettura::fatta;
        }
        if (p[k] == '/') {
            if (k + 1 >= n)
                return Lettura::attendi;
            if (p[k + 1] != '>')
                return Lettura::guasta;
            t.vuoto = true;
            t.fine = k + 2;
            return Lettura::fatta;
        }
        if (stretta && k == primaDegliSpazi)
            return Lettura::guasta;
        const qsizetype nome = k;
        while (k < n && !spazio(p[k]) && p[k] != '=' && p[k] != '>' && p[k] != '/' && p[k] != '<')
            ++k;
        if (k >= n)
            return Lettura::attendi;
        if (k == nome)
            return Lettura::guasta;
        const std::string_view nomeAttributo = vista(p, nome, k);
        while (k < n && spazio(p[k]))
            ++k;
        if (k >= n)
            return Lettura::attendi;
        if (p[k] != '=')
            return Lettura::guasta;
        ++k;
        while (k < n && spazio(p[k]))
            ++k;
        if (k >= n)
            return Lettura::attendi;
        const char virgolette = p[k];
        if (virgolette != '"' && virgolette != '\'')
            return Lettura::guasta;
        const void *chiusa = std::memchr(p + k + 1, virgolette, size_t(n - k - 1));
        if (!chiusa)
            return Lettura::attendi;
        const qsizetype fineValore = static_cast<const char *>(chiusa) - p;
        if (t.quanti == int(t.attributi.size()))
            return Lettura::guasta;
        t.attributi[size_t(t.quanti++)] = {nomeAttributo, vista(p, k + 1, fineValore)};
        k = fineValore + 1;
    }
}

// A name a skipped cell may use: ASCII, at most one colon, neither first nor last.
bool nomeSemplice(std::string_view nome)
{
    if (nome.empty() || !inizioNome(nome.front()) || nome.back() == ':')
        return false;
    int due = 0;
    for (const char c : nome) {
        if (c == ':')
            ++due;
        else if (!carattereNome(c))
            return false;
    }
    return due <= 1;
}

// Characters a skipped cell may hold: no markup or reference, no control character, none of the
// two code points XML refuses. Valid UTF-8 is given (the entry's reading made it so).
bool testoSemplice(std::string_view t)
{
    for (size_t k = 0; k < t.size(); ++k) {
        const auto c = uchar(t[k]);
        if (c == '<' || c == '&' || (c < 0x20 && c != '\t' && c != '\n' && c != '\r'))
            return false;
        if (c == 0xEF && k + 2 < t.size() && uchar(t[k + 1]) == 0xBF && (uchar(t[k + 2]) == 0xBE || uchar(t[k + 2]) == 0xBF))
            return false;
    }
    return t.find("]]>") == std::string_view::npos;
}

// Whether a text holds anything but white space, as a cell's text is judged blank.
bool conCaratteri(std::string_view t)
{
    size_t k = 0;
    while (k < t.size()) {
        const auto c = uchar(t[k]);
        if (c < 0x80) {
            if (!QChar::isSpace(char32_t(c)))
                return true;
            ++k;
            continue;
        }
        const int lunghezza = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        char32_t u = c & (0x3F >> (lunghezza - 1));
        for (int j = 1; j < lunghezza && k + size_t(j) < t.size(); ++j)
            u = (u << 6) | (uchar(t[k + size_t(j)]) & 0x3F);
        // Beyond the first plane a character is two UTF-16 units, neither of them a space.
        if (u > 0xFFFF || !QChar::isSpace(u))
            return true;
        k += size_t(lunghezza);
    }
    return false;
}

// The column of a reference as written; none when its letters may not be what they seem.
std::optional<qint64> colonnaGrezza(std::string_view riferimento)
{
    if (riferimento.find('&') != std::string_view::npos)
        return std::nullopt;
    return _colonna(QString::fromLatin1(riferimento.data(), qsizetype(riferimento.size())));
}

// The repeat count of an "ods" cell as the reader takes it; none when the value as written may
// not be what the parser gives.
std::optional<qint64> ripetizioni(const Tag &t)
{
    for (const Attributo &a : t) {
        if (a.nome != "table:number-columns-repeated")
            continue;
        if (a.valore.find('&') != std::string_view::npos)
            return std::nullopt;
        QString v = QString::fromUtf8(a.valore.data(), qsizetype(a.valore.size()));
        // The parser turns white space in a value into spaces.
        v.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        for (QChar &c : v)
            if (c == u'\t' || c == u'\n' || c == u'\r')
                c = u' ';
        return std::clamp<qint64>(intero(v).value_or(1), 1, limiteColonne);
    }
    return 1;
}

} // namespace

bool FiltroCelle::dichiarato(std::string_view prefisso) const
{
    if (prefisso.empty() || prefisso == "xml")
        return true;
    for (auto k = _prefissi.rbegin(); k != _prefissi.rend(); ++k)
        if (*k == prefisso)
            return true;
    return false;
}

// Whether the sheet, by the range its "xlsx" part declares ahead of its cells, fits within the
// column limit: then no cell lies past it and the filter only costs time. A range that says less
// than the sheet holds costs time only: the reader drops the cells past the limit itself.
bool entroLeColonne(const QByteArray &inizio)
{
    const qsizetype dati = inizio.indexOf("<sheetData");
    const qsizetype dimensione = inizio.indexOf("<dimension ref=\"");
    if (dati < 0 || dimensione < 0 || dimensione > dati)
        return false;
    const qsizetype da = dimensione + qsizetype(sizeof("<dimension ref=\"") - 1);
    const qsizetype a = inizio.indexOf('"', da);
    if (a < 0 || a > dati)
        return false;
    const QByteArray intervallo = inizio.mid(da, a - da);
    const QByteArray ultima = intervallo.mid(intervallo.lastIndexOf(':') + 1);
    qsizetype lettere = 0;
    while (lettere < ultima.size() && ultima.at(lettere) >= 'A' && ultima.at(lettere) <= 'Z')
        ++lettere;
    if (lettere == 0 || lettere > 3)
        return false;
    const std::optional<qint64> colonna = colonnaGrezza(std::string_view(ultima.constData(), size_t(lettere)));
    return colonna && *colonna >= 1 && *colonna <= limiteColonne;
}

QByteArray FiltroCelle::filtra(const QByteArray &pezzo, bool ultimo)
{
    if (!_primo) {
        _primo = true;
        if (_formato == Formato::xlsx && entroLeColonne(pezzo))
            _spento = true;
    }
    if (_spento) {
        if (_attesa.isEmpty())
            return pezzo;
        QByteArray tutto = _attesa + pezzo;
        _attesa.clear();
        return tutto;
    }
    _attesa += pezzo;
    const char *p = _attesa.constData();
    const qsizetype n = _attesa.size();
    QByteArray uscita;
    uscita.reserve(n);
    qsizetype i = 0;
    while (i < n && !_spento) {
        const qsizetype prima = i;
        const Esito e = passa(p, n, i, uscita);
        if (e == Esito::attendi) {
            // What is not complete yet waits, unless it has grown past any sensible tag or cell.
            if (ultimo || n - prima > massimoAttesa) {
                _spento = true;
            } else {
                // What cannot be a cell to leave out goes to the parser already, as it would
                // without the filter: where a limit stops the reading, the parser has seen the
                // same bytes.
                if (!forseCella(p, n, prima)) {
                    emetti(uscita, p, prima, n);
                    _emessi = n;
                }
                break;
            }
        }
        if (e == Esito::rinuncia)
            _spento = true;
        if (_spento)
            i = prima;
    }
    if (_spento) {
        emetti(uscita, p, i, n);
        _attesa.clear();
        _emessi = 0;
        return uscita;
    }
    if (!uscita.isEmpty())
        _ultimo = uscita.back();
    if (_nonSaltare >= 0)
        _nonSaltare -= i;
    _emessi = std::max<qsizetype>(0, _emessi - i);
    _attesa.remove(0, i);
    return uscita;
}

void FiltroCelle::emetti(QByteArray &uscita, const char *p, qsizetype da, qsizetype a)
{
    da = std::max(da, _emessi);
    if (a > da)
        uscita.append(p + da, a - da);
}

bool FiltroCelle::forseCella(const char *p, qsizetype n, qsizetype i) const
{
    const bool ods = _formato == Formato::ods;
    const bool posto = !_aperti.empty() && _aperti.back().tipo == Tipo::riga && _righe == 1 && _celle == 0
                       && (!ods || _tabelle == 1);
    if (!posto)
        return false;
    if (i + 1 >= n)
        return true;
    if (p[i + 1] == '/' || p[i + 1] == '!' || p[i + 1] == '?')
        return false;
    qsizetype k = i + 1;
    while (k < n && !spazio(p[k]) && p[k] != '>' && p[k] != '/')
        ++k;
    const std::string_view nome = vista(p, i + 1, k);
    const std::string_view cella = ods ? std::string_view("table:table-cell") : std::string_view("c");
    return k == n ? cella.substr(0, std::min(cella.size(), nome.size())) == nome && nome.size() <= cella.size() : nome == cella;
}

// One step from `i`: text up to the next tag, or one construct; `i` moves past what was given.
FiltroCelle::Esito FiltroCelle::passa(const char *p, qsizetype n, qsizetype &i, QByteArray &uscita)
{
    if (p[i] != '<') {
        const void *tag = std::memchr(p + i, '<', size_t(n - i));
        const qsizetype fine = tag ? static_cast<const char *>(tag) - p : n;
        emetti(uscita, p, i, fine);
        i = fine;
        return Esito::fatto;
    }
    if (n - i < 2)
        return Esito::attendi;
    auto finoA = [&](const char *chiusura, qsizetype da) {
        const qsizetype l = qsizetype(std::strlen(chiusura));
        const QByteArrayView resto(p + da, n - da);
        const qsizetype dove = resto.indexOf(QByteArrayView(chiusura, l));
        if (dove < 0)
            return Esito::attendi;
        emetti(uscita, p, i, da + dove + l);
        i = da + dove + l;
        _marcato = false;
        return Esito::fatto;
    };
    if (p[i + 1] == '!') {
        if (n - i < 9)
            return Esito::attendi;
        if (std::memcmp(p + i, "<!--", 4) == 0)
            return finoA("-->", i + 4);
        if (std::memcmp(p + i, "<![CDATA[", 9) == 0)
            return finoA("]]>", i + 9);
        // A declaration: the parser refuses it; nothing to judge here.
        return Esito::rinuncia;
    }
    if (p[i + 1] == '?')
        return finoA("?>", i + 2);
    if (p[i + 1] == '/') {
        const void *chiusa = std::memchr(p + i, '>', size_t(n - i));
        if (!chiusa)
            return Esito::attendi;
        const qsizetype fine = static_cast<const char *>(chiusa) - p + 1;
        qsizetype k = i + 2;
        while (k < fine - 1 && !spazio(p[k]))
            ++k;
        // An end tag that does not close what is open: the part is not well-formed, and where
        // the filter stands is no longer known.
        if (_aperti.empty() || _aperti.back().nome != vista(p, i + 2, k))
            return Esito::rinuncia;
        const Elemento &e = _aperti.back();
        _prefissi.resize(_prefissi.size() - size_t(e.prefissi));
        if (e.tipo == Tipo::riga)
            --_righe;
        else if (e.tipo == Tipo::cella)
            --_celle;
        else if (e.tipo == Tipo::tabella)
            --_tabelle;
        _aperti.pop_back();
        emetti(uscita, p, i, fine);
        i = fine;
        _marcato = false;
        return Esito::fatto;
    }

    Tag t;
    const Lettura l = leggiTag(p, n, i, false, t);
    if (l == Lettura::attendi)
        return Esito::attendi;
    if (l == Lettura::guasta)
        return Esito::rinuncia;
    const bool ods = _formato == Formato::ods;
    Elemento *genitore = _aperti.empty() ? nullptr : &_aperti.back();
    const bool figlioDiRiga = genitore && genitore->tipo == Tipo::riga;
    const bool cella = t.nome == (ods ? std::string_view("table:table-cell") : std::string_view("c"));
    if (cella && figlioDiRiga && _righe == 1 && _celle == 0 && (!ods || _tabelle == 1) && _nonSaltare != i) {
        bool salta = false;
        std::string_view lettere;
        if (ods) {
            salta = genitore->oltre || genitore->larghezza >= limiteColonne;
        } else {
            for (const Attributo &a : t)
                if (a.nome == "r") {
                    const std::optional<qint64> c = colonnaGrezza(a.valore);
                    salta = c && *c - 1 >= limiteColonne;
                    lettere = a.valore.substr(0, size_t(std::find_if(a.valore.begin(), a.valore.end(), [](char x) {
                                                           return x < 'A' || x > 'Z';
                                                       }) - a.valore.begin()));
                    break;
                }
        }
        if (salta) {
            // In "xlsx" the reader learns what it needs from where the cell starts: the stand-in
            // goes first, before the cell is known to be skipped, and is harmless if it is not.
            if (!ods && !_marcato) {
                uscita.append("<c r=\"");
                uscita.append(lettere.data(), qsizetype(lettere.size()));
                uscita.append("\"/>");
                _marcato = true;
            }
            const Esito e = verifica(p, n, i, uscita);
            if (e != Esito::rinuncia)
                return e;
            // Not plainly well-formed: the parser reads it as it is.
            _nonSaltare = i;
            return Esito::fatto;
        }
    }

    // A tag that goes through: what it opens and declares.
    Elemento e;
    e.nome = std::string(t.nome);
    for (const Attributo &a : t)
        if (a.nome.substr(0, 6) == "xmlns:") {
            _prefissi.emplace_back(a.nome.substr(6));
            ++e.prefissi;
        }
    if (ods) {
        if (t.nome == "table:table") {
            e.tipo = Tipo::tabella;
            if (_tabelle == 0)
                _righeTabella = 0;
        } else if (t.nome == "table:table-row" && _tabelle > 0) {
            e.tipo = Tipo::riga;
            e.oltre = _righeTabella >= limiteRighe;
            ++_righeTabella;
        } else if (t.nome == "table:table-cell" || t.nome == "table:covered-table-cell") {
            e.tipo = Tipo::cella;
            if (cella && figlioDiRiga && genitore->larghezza >= 0) {
                const std::optional<qint64> volte = ripetizioni(t);
                genitore->larghezza = volte ? int(std::min<qint64>(limiteColonne, genitore->larghezza + *volte)) : -1;
            }
        }
    } else if (t.nome == "row") {
        e.tipo = Tipo::riga;
    } else if (cella) {
        e.tipo = Tipo::cella;
    }
    emetti(uscita, p, i, t.fine);
    i = t.fine;
    _marcato = false;
    if (_nonSaltare >= 0 && _nonSaltare < i)
        _nonSaltare = -1;
    if (t.vuoto) {
        _prefissi.resize(_prefissi.size() - size_t(e.prefissi));
        return Esito::fatto;
    }
    if (e.tipo == Tipo::riga)
        ++_righe;
    else if (e.tipo == Tipo::cella)
        ++_celle;
    else if (e.tipo == Tipo::tabella)
        ++_tabelle;
    _aperti.push_back(std::move(e));
    return Esito::fatto;
}

// The cell starting at `i`, read strictly to its end. Left out (with its line breaks, and in
// "ods" the stand-in when it holds text) when it is plainly well-formed and holds nothing the
// reader would take; `rinuncia` otherwise, and `attendi` while it is not complete.
FiltroCelle::Esito FiltroCelle::verifica(const char *p, qsizetype n, qsizetype &i, QByteArray &uscita)
{
    const bool ods = _formato == Formato::ods;
    std::vector<std::string_view> &nomi = _nomiCella; // the elements open inside the cell, the cell first
    nomi.clear();
    bool paragrafo = false;             // inside a text:p child of the cell ("ods")
    bool testo = false;                 // some text in such a paragraph
    qsizetype k = i;
    Tag t;
    for (;;) {
        if (p[k] != '<') {
            const void *tag = std::memchr(p + k, '<', size_t(n - k));
            if (!tag)
                return Esito::attendi;
            const qsizetype fine = static_cast<const char *>(tag) - p;
            const std::string_view pezzo = vista(p, k, fine);
            if (!testoSemplice(pezzo))
                return Esito::rinuncia;
            if (paragrafo && !testo)
                testo = conCaratteri(pezzo);
            k = fine;
            continue;
        }
        if (k + 1 >= n)
            return Esito::attendi;
        if (p[k + 1] == '!' || p[k + 1] == '?')
            return Esito::rinuncia;
        if (p[k + 1] == '/') {
            const void *chiusa = std::memchr(p + k, '>', size_t(n - k));
            if (!chiusa)
                return Esito::attendi;
            const qsizetype fine = static_cast<const char *>(chiusa) - p;
            qsizetype j = fine;
            while (j > k + 2 && spazio(p[j - 1]))
                --j;
            if (vista(p, k + 2, j) != nomi.back())
                return Esito::rinuncia;
            if (ods && nomi.size() == 2 && nomi.back() == "text:p")
                paragrafo = false;
            nomi.pop_back();
            k = fine + 1;
            if (nomi.empty())
                break;
            continue;
        }
        const Lettura l = leggiTag(p, n, k, true, t);
        if (l == Lettura::attendi)
            return Esito::attendi;
        if (l == Lettura::guasta || !nomeSemplice(t.nome) || !dichiarato(prefissoDi(t.nome)))
            return Esito::rinuncia;
        // What the reader takes even inside a skipped cell: a row, a table.
        if (ods ? t.nome == "table:table-row" || t.nome == "table:table" : t.nome == "row")
            return Esito::rinuncia;
        if (int(_aperti.size() + nomi.size()) + 1 > _profonditaMassima)
            return Esito::rinuncia;
        for (size_t a = 0; a < size_t(t.quanti); ++a) {
            const std::string_view nome = t.attributi[a].nome;
            if (!nomeSemplice(nome) || nome == "xmlns" || nome.substr(0, 6) == "xmlns:" || !dichiarato(prefissoDi(nome))
                || !testoSemplice(t.attributi[a].valore))
                return Esito::rinuncia;
            for (size_t b = 0; b < a; ++b)
                if (t.attributi[b].nome == nome)
                    return Esito::rinuncia;
        }
        k = t.fine;
        if (t.vuoto) {
            if (nomi.empty())
                break;
            continue;
        }
        nomi.push_back(t.nome);
        if (ods && nomi.size() == 2 && t.nome == "text:p")
            paragrafo = true;
    }
    const int righe = righeIn(vista(p, i, k));
    if (ods && testo && !_marcato) {
        uscita.append(segnapostoOds);
        _marcato = true;
    }
    // CR LF for each: a lone CR given just before cannot join with it into one line break.
    for (int r = 0; r < righe; ++r)
        uscita.append("\r\n", 2);
    // Nor may a CR given before join with a LF that follows the cell.
    if ((uscita.isEmpty() ? _ultimo : uscita.back()) == '\r')
        uscita.append(' ');
    i = k;
    return Esito::fatto;
}

} // namespace om::office
