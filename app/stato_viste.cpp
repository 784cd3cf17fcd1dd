// Views, navigation and listing of the application state.

#include "app/stato.h"

#include "app/asincrono.h"
#include "app/file_provider_mac.h"
#include "app/lettura.h"
#include "app/preferenze.h"
#include "app/sync/motore_sync.h"

#include <algorithm>

namespace om {

QCoro::Task<> StatoApp::apri(Vista nuova, bool conStoria)
{
    // Opening the place already shown adds no step back, so "back" does not seem to do nothing.
    if (conStoria && !nuova.stessa(vista))
        storia.append(vista);
    // The newest-first order is set on entering the recent files only. Reopening that view from
    // within keeps an order chosen there.
    if (nuova.tipo == QLatin1String("recenti") && vista.tipo != QLatin1String("recenti")) {
        ordine = QStringLiteral("modificato");
        crescente = false;
    }
    vista = nuova;
    ancora.reset();
    scelti.clear();
    // Raised before the new listing is requested: an answer still on its way for the old view then
    // has a lower number, and ricarica can tell that it is late.
    ++_generazione;
    co_await ricarica();
}

QCoro::Task<> StatoApp::indietro()
{
    if (storia.isEmpty())
        co_return;
    // The step is taken off the history and opened without recording the view being left;
    // otherwise going back twice would swing between two places.
    const Vista v = storia.takeLast();
    co_await apri(v, false);
}

QCoro::Task<> StatoApp::apriCartella(Nodo cartella)
{
    // Each source names its folders in its own way. Cloud and Word nodes have a made-up id, so
    // they are opened by `percorso`, which for Word holds the drive's own id; other nodes are
    // opened by their real id.
    Vista v;
    if (cartella.fonte == QLatin1String("cloud")) {
        v.tipo = QStringLiteral("cloud");
        // A cloud node does not carry its cloud, so it is taken from the view the folder was shown
        // in.
        v.cloudId = vista.cloudId;
        v.percorso = cartella.percorso.value_or(QString());
    } else if (cartella.fonte == QLatin1String("word")) {
        v.tipo = QStringLiteral("word");
        v.cartellaWord = cartella.percorso;
    } else {
        v.clienteId = cartella.clienteId;
        v.cartella = cartella.id;
    }
    co_await apri(v);
}

QCoro::Task<> StatoApp::apriSpazioCliente(ClienteBreve cliente)
{
    // A space already in the list is simply opened; adding it again would duplicate both the row
    // and the saved entry.
    const bool presente = std::any_of(spazi.begin(), spazi.end(), [&](const Spazio &s) { return s.clienteId == cliente.id; });
    if (!presente) {
        spazi.append(Spazio{.clienteId = cliente.id, .nome = cliente.nome, .usato = {}, .quota = {}});
        if (utente) {
            auto p = preferenze();
            // The key includes the account's type and id, so each account has its own saved list
            // on a shared computer.
            const QString chiave = chiaveAccount(QStringLiteral("spazi_aperti"), utente->tipo, utente->id);
            QStringList aperti = p.value(chiave).toStringList();
            aperti.append(QString::number(cliente.id) + QLatin1Char('|') + cliente.nome);
            p.setValue(chiave, aperti);
            p.sync();
        }
    }
    Vista v;
    v.clienteId = cliente.id;
    co_await apri(v);
}

QCoro::Task<bool> StatoApp::togliSpazioCliente(qint64 clienteId)
{
    if (utente) {
        auto p = preferenze();
        const QString chiave = chiaveAccount(QStringLiteral("spazi_aperti"), utente->tipo, utente->id);
        QStringList aperti = p.value(chiave).toStringList();
        // The separator is part of the prefix: for client 12 the text "12|" matches "12|Nome" but
        // not "120|Nome".
        const QString prefisso = QString::number(clienteId) + QLatin1Char('|');
        aperti.removeIf([&](const QString &voce) { return voce.startsWith(prefisso); });
        p.setValue(chiave, aperti);
        p.sync();
    }
    // A space that holds files stays in the list, and the result is false, although its saved
    // entry is already gone. An unknown usage counts as zero and does not hold it back.
    const bool pieno = std::any_of(spazi.begin(), spazi.end(), [&](const Spazio &s) {
        return s.clienteId == clienteId && s.usato.value_or(0) > 0;
    });
    if (pieno)
        co_return false;
    spazi.removeIf([&](const Spazio &s) { return s.clienteId == clienteId; });
    // The place on show is about to disappear, so the default view opens instead, without a
    // history step that would lead back to it.
    if (vista.clienteId == clienteId) {
        // Named, not built inside the co_await: GCC 12 destroys such a temporary twice.
        const Vista propria;
        co_await apri(propria, false);
    }
    emit cambiato();
    if (fileProviderAttivo && utente && api.token)
        om::avvia(FileProviderMac::configura(spazi, *api.token, *utente));
    co_return true;
}

// Loads the current view and takes the result in only if it still belongs there. A silent refresh
// shows no loading state and leaves an earlier error visible until the answer comes. A failed
// listing is recorded in `errore`, not thrown.
QCoro::Task<> StatoApp::ricarica(bool silenziosa)
{
    if (!utente)
        co_return;
    if (!silenziosa) {
        caricamento = true;
        errore.reset();
        emit cambiato();
    }
    // Both numbers are noted before the wait. The generation tells whether the view has changed
    // meanwhile, the session whether the account's access has.
    const quint64 generazione = _generazione;
    const quint64 sessione = api.sessione;
    std::optional<Elenco> risultato;
    std::exception_ptr guasto;
    int statoGuasto = -1;
    try {
        risultato = co_await _carica(vista);
    } catch (const ErroreApi &e) {
        guasto = std::current_exception();
        statoGuasto = e.stato;
    } catch (...) {
        guasto = std::current_exception();
    }
    if (api.sessione != sessione) {
        // Signed out, or another account, meanwhile: neither the listing nor its failure is theirs.
        caricamento = false;
        emit cambiato();
        co_return;
    }
    const bool superata = generazione != _generazione;
    if (guasto) {
        // Recorded also when the view has been replaced meanwhile, unless a newer view's listing
        // has already arrived: a late failure of a place no longer shown must not turn a listing
        // that loaded fine (an empty folder shows the error state) into an error.
        if (_generazioneElenco <= generazione)
            errore = testoErrore(guasto);
        if (statoGuasto == 401 && tipo == QLatin1String("sodalis"))
            _sessioneFinita();
        caricamento = false;
        emit cambiato();
        co_return;
    }
    // A good listing for a view that has been replaced is dropped, so it cannot appear under
    // another place's title.
    if (superata) {
        caricamento = false;
        emit cambiato();
        co_return;
    }
    if (fileProviderAttivo && !staff() && !reimportFatto) {
        // One file that can be viewed but not downloaded is enough to start the re-import, in the
        // background. Folders do not count.
        const bool soloVisione = std::any_of(risultato->elementi.begin(), risultato->elementi.end(),
                                             [](const Nodo &n) { return !n.scaricabile && !n.cartella(); });
        if (soloVisione)
            om::avvia(_reimportaSoloVisione());
    }
    elenco = std::move(risultato);
    // Stored together with the listing: it is the number a late failure is measured against above.
    _generazioneElenco = generazione;
    // Items the new listing no longer holds (moved away, trashed, gone on the service) leave the
    // selection, as they leave the anchor: the selection bar never counts or acts on what is not
    // listed.
    if (!scelti.isEmpty()) {
        QSet<qint64> elencati;
        for (const Nodo &n : elenco->elementi)
            elencati.insert(n.id);
        scelti.intersect(elencati);
    }
    // The anchor is a copy of an item, so it is replaced by the new listing's version and shows
    // current data. If the item is gone, it stays empty.
    if (ancora) {
        const qint64 id = ancora->id;
        ancora.reset();
        for (const Nodo &n : elenco->elementi)
            if (n.id == id)
                ancora = n;
    }
    errore.reset();
    caricamento = false;
    emit cambiato();
}

// Fetches a view's listing from its source without changing what is shown. The view is a copy,
// since the member may change while the answer is awaited.
QCoro::Task<Elenco> StatoApp::_carica(Vista v)
{
    if (v.tipo == QLatin1String("cloud"))
        co_return co_await _elencoCloud(v);
    if (v.tipo == QLatin1String("word"))
        co_return co_await _elencoWord(v);
    OpzioniElenco o;
    o.vista = v.tipo;
    o.cartella = v.cartella;
    o.cerca = v.cerca;
    // The client is named only at the top of a space; inside a folder the folder's id is sent
    // instead.
    if (v.tipo == QLatin1String("cartella") && !v.cartella)
        o.cliente = v.clienteId;
    co_return co_await api.elenco(o);
}

// Searches without touching the view, the listing or the generation, so the screen behind is
// undisturbed. Word results are still recorded in nodiWord by _daWord and can be downloaded like
// listed ones.
QCoro::Task<QList<Nodo>> StatoApp::cercaSenzaVista(QString testo)
{
    Vista v;
    v.tipo = soloWord() ? QStringLiteral("word") : QStringLiteral("cerca");
    v.cerca = testo;
    const Elenco e = co_await _carica(v);
    co_return e.elementi;
}

QCoro::Task<Elenco> StatoApp::_elencoCloud(Vista v)
{
    const CartellaCloud c = co_await api.cloudLista(v.cloudId.value_or(0), v.percorso);
    // Kept aside for puoCaricare, which has to answer even at the cloud's root, where the listing
    // has no folder of its own.
    permessoCloud = c.permesso;
    // Empty parts are skipped, so an empty path gives no pieces: that is the root, left without a
    // folder and without crumbs.
    const QStringList pezzi = v.percorso.split(QLatin1Char('/'), Qt::SkipEmptyParts);

    auto base = [&](Nodo n) {
        n.fonte = QStringLiteral("cloud");
        n.versione = 0;
        n.permesso = c.permesso;
        return n;
    };
    Elenco e;
    if (!pezzi.isEmpty()) {
        Nodo cartella;
        cartella.id = idSintetico(v.percorso);
        cartella.tipo = QStringLiteral("cartella");
        cartella.nome = pezzi.last();
        cartella.percorso = v.percorso;
        e.cartella = base(cartella);
    }
    // For "a/b/c" the crumbs lead to "a", "a/b" and "a/b/c", the open folder included. Their id is
    // just a position; it is the path that opens them.
    for (int k = 0; k < pezzi.size(); ++k)
        e.antenati.append(Briciola{.id = k, .nome = pezzi[k], .percorso = pezzi.mid(0, k + 1).join(QLatin1Char('/'))});
    for (const Json &voce : c.voci) {
        Nodo n;
        const QString percorso = lettura::testo(lettura::valore(voce, "percorso"));
        // The cloud's id is part of the text, so the same path on two linked clouds does not give
        // the same input.
        n.id = idSintetico(QString::number(v.cloudId.value_or(0)) + QLatin1Char(':') + percorso);
        // Read leniently, like the service's other records: the flag as true, 1, "1" or "true",
        // the size as a number or numeric text.
        n.tipo = letturaEstesa::b(lettura::valore(voce, "cartella")) ? QStringLiteral("cartella") : QStringLiteral("file");
        n.nome = lettura::testo(lettura::valore(voce, "nome"));
        n.percorso = percorso;
        n.dimensione = letturaEstesa::i(lettura::valore(voce, "dimensione"));
        n.modificatoIl = lettura::d(lettura::valore(voce, "modificato"));
        e.elementi.append(base(n));
    }
    co_return e;
}

Nodo StatoApp::_daWord(const NodoWord &w)
{
    Nodo n;
    n.id = idSintetico(w.id);
    // A side effect others depend on: nodoWord, destinazioneWord and downloads find the full
    // record here by the synthetic id, because the node keeps only part of it.
    nodiWord.insert(n.id, w);
    n.tipo = w.cartella() ? QStringLiteral("cartella") : QStringLiteral("file");
    n.nome = w.nome;
    n.dimensione = w.dimensione;
    n.autore = w.modificatoDa.isEmpty() ? std::nullopt : std::optional<QString>(w.modificatoDa);
    // A zero time means none is known. The field stays empty instead of showing 1970.
    if (w.modificatoIl > 0)
        n.modificatoIl = QDateTime::fromSecsSinceEpoch(w.modificatoIl);
    // Several rights are reduced to two levels, and any one of the three gives "modificare". That
    // is too coarse for uploads, so destinazioneWord asks the record itself for "crea".
    n.permesso = w.puo("modifica") || w.puo("crea") || w.puo("rinomina") ? QStringLiteral("modificare") : QStringLiteral("vedere");
    n.fonte = QStringLiteral("word");
    n.percorso = w.id;
    n.formato = w.formato;
    n.sistema = w.sistema;
    n.versione = 0;
    return n;
}

QCoro::Task<Elenco> StatoApp::_elencoWord(Vista v)
{
    // The shared copy keeps the drive alive during the waits below, even if the state's own
    // pointer changes.
    const auto word = driveWord;
    if (!word)
        throw ErroreApi(QStringLiteral("Il Drive di Word non è disponibile con questo account."));
    Elenco e;
    // A search has no folder and no crumbs, just the items found.
    if (v.cerca) {
        const QList<NodoWord> trovati = co_await word->cerca(*v.cerca);
        for (const NodoWord &w : trovati)
            e.elementi.append(_daWord(w));
        co_return e;
    }
    const ElencoWord ew = co_await word->elenco(v.cartellaWord);
    // Converted even at the root, so that its record is registered too. The listing gets a folder
    // only when one was asked for, and without it titoloVista uses its general title.
    const Nodo cartella = _daWord(ew.cartella);
    if (v.cartellaWord)
        e.cartella = cartella;
    for (const NodoWord &w : ew.percorso)
        e.antenati.append(Briciola{.id = idSintetico(w.id), .nome = w.nome, .percorso = w.id});
    if (v.cartellaWord)
        e.antenati.append(Briciola{.id = cartella.id, .nome = cartella.nome, .percorso = ew.cartella.id});
    for (const NodoWord &w : ew.figli)
        e.elementi.append(_daWord(w));
    co_return e;
}

QString StatoApp::titoloVista() const
{
    const QString &t = vista.tipo;
    const auto risultati = [](const QString &testo) { return QStringLiteral("Risultati per «") + testo + QStringLiteral("»"); };
    if (t == QLatin1String("recenti"))
        return QStringLiteral("Recenti");
    if (t == QLatin1String("preferiti"))
        return QStringLiteral("Preferiti");
    if (t == QLatin1String("condivisi"))
        return staff() ? QStringLiteral("Condivisi") : QStringLiteral("Condivisi con me");
    if (t == QLatin1String("cestino"))
        return QStringLiteral("Cestino");
    if (t == QLatin1String("cerca"))
        return risultati(vista.cerca.value_or(QString()));
    // The open folder's name comes first. At the cloud's root the listing has no folder, so the
    // linked cloud's own name is used, and the plain word if that is unknown.
    if (t == QLatin1String("cloud")) {
        if (elenco && elenco->cartella)
            return elenco->cartella->nome;
        if (const auto c = cloudAperto())
            return c->nome;
        return QStringLiteral("Cloud");
    }
    if (t == QLatin1String("word")) {
        if (vista.cerca)
            return risultati(*vista.cerca);
        if (elenco && elenco->cartella)
            return elenco->cartella->nome;
        return soloWord() ? QStringLiteral("I miei lavori") : QStringLiteral("Word e Pdf");
    }
    if (elenco && elenco->cartella)
        return elenco->cartella->nome;
    // Staff see the space of the client in the view; anyone else is matched by their own id. With
    // no matching space in the list, a general title is used.
    std::optional<qint64> chi;
    if (staff())
        chi = vista.clienteId;
    else if (utente)
        chi = utente->id;
    for (const Spazio &s : spazi)
        if (s.clienteId == chi)
            return s.nome;
    return staff() ? QStringLiteral("Spazio di Ombrivex") : QStringLiteral("I miei file");
}

namespace {

// Folders pass when there is no filter, or when they are shared, but not the filters by file type.
// An unknown filter key hides nothing.
bool passaFiltro(const Nodo &n, const QString &filtro)
{
    static const QStringList documenti = {"doc", "docx", "odt", "txt", "rtf", "xls", "xlsx", "ods", "csv",
                                          "ppt", "pptx", "pages", "numbers", "key"};
    static const QStringList immagini = {"png", "jpg", "jpeg", "gif", "webp", "heic", "svg", "psd", "ai", "tif", "tiff"};
    static const QStringList pdf = {"pdf", "p7m"};
    if (filtro == QLatin1String("documenti"))
        return !n.cartella() && documenti.contains(n.estensione());
    if (filtro == QLatin1String("immagini"))
        return !n.cartella() && immagini.contains(n.estensione());
    if (filtro == QLatin1String("pdf"))
        return !n.cartella() && pdf.contains(n.estensione());
    if (filtro == QLatin1String("condivisi"))
        return n.condiviso;
    return true;
}

} // namespace

QList<Nodo> StatoApp::elementiFiltrati() const
{
    if (!elenco)
        return {};
    // Screens read this on every change: each key is computed once per item, not in every
    // comparison (a local time's epoch value costs a time-zone look-up), and the sort moves
    // small records rather than items.
    struct Riga {
        // Points into the current listing, so rows must not outlive this call. Nothing here
        // changes the listing before the items are copied out at the end.
        const Nodo *nodo;
        bool cartella;
        qint64 numero;
        QString nome;
    };
    // Items without a date are sorted as if from the start of 2000, so they gather at the old end
    // rather than in front.
    static const qint64 dal2000 = QDateTime(QDate(2000, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    const bool perData = ordine == QLatin1String("modificato");
    const bool perDimensione = ordine == QLatin1String("dimensione");
    // Service times are local times; their offset from UTC is looked up once per day, and exactly
    // only on the days the offset changes.
    QHash<qint64, std::optional<int>> scostamenti;
    const auto epoca = [&scostamenti](const QDateTime &t) -> qint64 {
        if (t.timeSpec() != Qt::LocalTime)
            return t.toMSecsSinceEpoch();
        const QDate giorno = t.date();
        auto it = scostamenti.find(giorno.toJulianDay());
        if (it == scostamenti.end()) {
            // If the day begins and ends with the same offset, that offset serves for all its
            // times. If the two differ, an empty value is stored, and times of that day go through
            // the exact conversion.
            const int inizio = giorno.startOfDay().offsetFromUtc();
            const int fine = giorno.endOfDay().offsetFromUtc();
            it = scostamenti.insert(giorno.toJulianDay(), inizio == fine ? std::optional<int>(inizio) : std::nullopt);
        }
        if (!*it)
            return t.toMSecsSinceEpoch();
        // 2440588 is the Julian day of 1 January 1970. For 2 January 1970 at 01:00 with an offset
        // of 3600 seconds: 86400000 + 3600000 - 3600000 = 86400000, midnight UTC.
        return (giorno.toJulianDay() - 2440588) * 86400000LL + t.time().msecsSinceStartOfDay() - **it * 1000LL;
    };
    std::vector<Riga> righe;
    righe.reserve(elenco->elementi.size());
    for (const Nodo &n : elenco->elementi) {
        if (!passaFiltro(n, filtro))
            continue;
        Riga r{&n, n.cartella(), 0, {}};
        if (perData)
            r.numero = n.modificatoIl ? epoca(*n.modificatoIl) : dal2000;
        else if (perDimensione)
            r.numero = n.dimensione;
        else
            r.nome = n.nome.toLower();
        righe.push_back(std::move(r));
    }
    const bool su = crescente;
    const bool perNumero = perData || perDimensione;
    // Folders come first in both directions. The descending order swaps the operands instead of
    // negating the result: a negated test would be true for equal items, which std::sort does not
    // allow. Equal items may come out in any order.
    std::sort(righe.begin(), righe.end(), [su, perNumero](const Riga &a, const Riga &b) {
        if (a.cartella != b.cartella)
            return a.cartella;
        if (perNumero)
            return su ? a.numero < b.numero : b.numero < a.numero;
        return su ? a.nome < b.nome : b.nome < a.nome;
    });
    QList<Nodo> r;
    r.reserve(static_cast<qsizetype>(righe.size()));
    for (const Riga &x : righe)
        r.append(*x.nodo);
    return r;
}

QList<Nodo> StatoApp::elementiScelti() const
{
    QList<Nodo> r;
    // Goes through the visible rows, so the chosen items come out in the order shown, not in the
    // set's arbitrary one.
    for (const Nodo &n : elementiFiltrati())
        if (scelti.contains(n.id))
            r.append(n);
    return r;
}

std::optional<CloudCollegato> StatoApp::cloudAperto() const
{
    if (vista.tipo != QLatin1String("cloud"))
        return std::nullopt;
    for (const CloudCollegato &c : cloud)
        if (c.id == vista.cloudId)
            return c;
    return std::nullopt;
}

// No value means that uploading is not possible here, which differs from an empty Destinazione:
// that one is the top of the user's own space.
std::optional<Destinazione> StatoApp::destinazione() const
{
    if (vista.tipo != QLatin1String("cartella"))
        return std::nullopt;
    if (!vista.cartella) {
        if (staff())
            return Destinazione{.cliente = vista.clienteId, .parent = std::nullopt};
        return Destinazione{};
    }
    // The permission is judged only when the loaded listing is that of this very folder. While
    // another listing is still in place, the folder is accepted by its id.
    if (elenco && elenco->cartella && elenco->cartella->id == *vista.cartella
        && elenco->cartella->permesso != QStringLiteral("modificare"))
        return std::nullopt;
    return Destinazione{.cliente = std::nullopt, .parent = vista.cartella};
}

std::optional<QString> StatoApp::destinazioneWord() const
{
    if (vista.tipo != QLatin1String("word") || !vista.cartellaWord || !elenco || !elenco->cartella)
        return std::nullopt;
    // The right to create is read from the Word record, not from the node's reduced permission. A
    // folder without a record is refused.
    const auto w = nodiWord.find(elenco->cartella->id);
    if (w == nodiWord.end() || !w->puo("crea"))
        return std::nullopt;
    return w->id;
}

bool StatoApp::puoCaricare() const
{
    // The permission comes from the last cloud listing, so a listing must be present too.
    if (vista.tipo == QLatin1String("cloud"))
        return permessoCloud == QLatin1String("modificare") && elenco.has_value();
    if (vista.tipo == QLatin1String("word"))
        return destinazioneWord().has_value();
    return destinazione().has_value();
}

std::optional<NodoWord> StatoApp::nodoWord(const Nodo &n) const
{
    const auto w = nodiWord.find(n.id);
    return w == nodiWord.end() ? std::nullopt : std::optional<NodoWord>(*w);
}

// With no node the selection is cleared. Otherwise there are three ways: a range from the anchor,
// adding or removing one item, or choosing that item alone. A range asked for without an anchor
// falls to the other two.
void StatoApp::seleziona(const std::optional<Nodo> &nodo, OpzioniSeleziona o)
{
    if (!nodo) {
        ancora.reset();
        scelti.clear();
    } else if (o.intervallo && ancora) {
        const QList<Nodo> righe = elementiFiltrati();
        // Positions are those of the filtered and sorted rows, as seen on screen; -1 means not
        // found. With the anchor at row 5 and a click on row 2, rows 2 to 5 are added to what was
        // already chosen.
        qsizetype da = -1, a = -1;
        for (qsizetype k = 0; k < righe.size(); ++k) {
            if (righe[k].id == ancora->id)
                da = k;
            if (righe[k].id == nodo->id)
                a = k;
        }
        if (da >= 0 && a >= 0)
            for (qsizetype k = std::min(da, a); k <= std::max(da, a); ++k)
                scelti.insert(righe[k].id);
        ancora = nodo;
    } else if (o.aggiungi) {
        if (scelti.contains(nodo->id)) {
            scelti.remove(nodo->id);
            // The item just removed cannot be the start of the next range, so the anchor goes with
            // it.
            ancora.reset();
        } else {
            scelti.insert(nodo->id);
            ancora = nodo;
        }
    } else {
        scelti = {nodo->id};
        ancora = nodo;
    }
    emit cambiato();
}

void StatoApp::selezionaTutti()
{
    scelti.clear();
    // Takes the filtered rows, so "select all" leaves out what the filter hides.
    for (const Nodo &n : elementiFiltrati())
        scelti.insert(n.id);
    emit cambiato();
}

void StatoApp::impostaOrdine(const QString &chiave)
{
    // The same key again turns the order round. A new key starts ascending for names and
    // descending for the rest, so the newest or largest come first. The listing itself is not
    // reordered: elementiFiltrati sorts when read.
    if (chiave == ordine) {
        crescente = !crescente;
    } else {
        ordine = chiave;
        crescente = chiave == QLatin1String("nome");
    }
    emit cambiato();
}

void StatoApp::impostaFiltro(const QString &f)
{
    filtro = f;
    // What the filter hides leaves the selection: nothing is acted on, or shown in the details
    // panel, that the person cannot see.
    if (elenco && (!scelti.isEmpty() || ancora)) {
        QSet<qint64> visibili;
        // The filter is applied directly, without elementiFiltrati, because the order does not
        // matter for a set of ids.
        for (const Nodo &n : elenco->elementi)
            if (passaFiltro(n, filtro))
                visibili.insert(n.id);
        scelti.intersect(visibili);
        if (ancora && !visibili.contains(ancora->id))
            ancora.reset();
    }
    emit cambiato();
}

void StatoApp::impostaGriglia(bool g)
{
    griglia = g;
    emit cambiato();
    // The key names no account, so the choice holds for everyone who uses these preferences,
    // unlike the saved client spaces.
    preferenze().setValue(QStringLiteral("griglia"), g);
}

// Runs a change on the service and brings the screens up to date. If the operation throws, none of
// the later steps happen and the failure reaches the caller. Taking it by value keeps its captures
// alive while it is suspended.
QCoro::Task<QString> StatoApp::esegui(std::function<QCoro::Task<>()> operazione, QString messaggio)
{
    co_await operazione();
    ++modificheSpazio;
    // Awaited, so the caller gets its message after the refresh has ended. The sync engine and the
    // file provider are then told in the background, and their work does not delay the message.
    co_await ricarica(true);
    if (motore)
        om::avvia(motore->sveglia());
    if (fileProviderAttivo)
        om::avvia(FileProviderMac::segnala());
    co_return messaggio;
}

} // namespace om
