// The first half of a pass: the change feed read whole, the new-files notice, the plan of what
// belongs on disk, the freeing of local copies that left it, the server's moves and renames
// followed locally, new folders, and new and changed files downloaded, a local version set aside
// as a conflict copy where both sides changed.
//
// Whatever the engine writes in the local folder goes to the path the plan gives an item; what
// it finds there that is not that item's own copy is never overwritten nor taken for it: the local
// copy of another known item is moved aside until that item's turn, anything else becomes a
// conflict copy.

#include "app/sync/motore_sync.h"

#include "app/errori.h"
#include "app/push.h"
#include "app/stato.h"
#include "app/sync/file_locali.h"
#include "app/sync/passo_locale.h"
#include "app/sync/posa_scaricato.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace om {

struct MotoreSync::Piano {
    // The items that belong in the local folder in this pass, with their paths.
    QHash<qint64, QString> daTenere;
    // Ids of `daTenere`: folders first, shallow paths before deep ones.
    QList<qint64> ordine;
    // Folders once synced and now missing on disk: what lies below them is left alone.
    QStringList mancanti;
    // Paths passed over in this pass: a symbolic link, or a folder that cannot be listed or entered.
    // Nothing at or below them is read, written, renamed or deleted.
    QStringList saltate;
    QList<RadiceSpazio> spazi;
    // Folders of items that left and still held something when they were freed, deepest first.
    QStringList rimaste;
    // The place in `ordine` whose turn it is.
    qsizetype corrente = -1;

    static bool dentro(const QStringList &cartelle, const QString &rel)
    {
        return std::any_of(cartelle.begin(), cartelle.end(), [&](const QString &m) {
            return m.isEmpty() || rel == m || rel.startsWith(m + QLatin1Char('/'));
        });
    }
    bool dentroMancante(const QString &rel) const { return dentro(mancanti, rel); }
    // A missing folder whose entries moved with a folder above it is missing at the new path too:
    // taken for present there, it would be made again and its content scattered.
    void spostaMancanti(const QString &da, const QString &a)
    {
        const QString sotto = da + QLatin1Char('/');
        for (qsizetype i = 0, n = mancanti.size(); i < n; ++i) {
            const QString m = mancanti.at(i);
            if (m == da || m.startsWith(sotto))
                mancanti.append(a + m.mid(da.size()));
        }
    }
    bool dentroSaltata(const QString &rel) const { return dentro(saltate, rel); }
};

namespace {

QString ultimo(const QString &rel) { return rel.section(QLatin1Char('/'), -1); }

// Nothing at the path, and not merely out of sight.
bool assente(const QString &percorso)
{
    const InfoLocale info = infoLocale(percorso, false);
    return !info.esiste && !info.negato && !info.ignoto;
}

QString genitore(const QString &rel)
{
    const qsizetype barra = rel.lastIndexOf(QLatin1Char('/'));
    return barra < 0 ? QString() : rel.left(barra);
}

// Where a download lands before it takes the target's place: beside the target, hidden, and
// named like a partial download so that neither the scan nor the watch takes it for a user's file;
// `volta` from 2 when that name is taken by something that is not the engine's.
QString provvisorio(const QString &file, int volta)
{
    const QFileInfo info(file);
    const QByteArray impronta = QCryptographicHash::hash(info.fileName().toUtf8(), QCryptographicHash::Sha256).toHex();
    return info.absolutePath() + QStringLiteral("/.omdrive-") + QString::fromLatin1(impronta.left(16))
           + (volta > 1 ? QStringLiteral("-%1").arg(volta) : QString()) + suffissoParziale;
}

// The engine's own name beside `file` (see provvisorio) that nothing holds: a leftover of an
// interrupted download goes, and anything else there (put by hand) is never replaced.
QString provvisorioLibero(const QString &file)
{
    const QString cartella = QFileInfo(file).absolutePath();
    for (int volta = 1;; ++volta) {
        const QString nome = provvisorio(file, volta);
        if (liberaNomeProprio(cartella, QFileInfo(nome).fileName()))
            return nome;
        if (volta >= 100)
            throw ErroreFile(QStringLiteral("Non trovo un nome libero per «%1»").arg(QFileInfo(file).fileName()));
    }
}

// Room for the landing file and the download's own partial file beside a target, in bytes.
constexpr qsizetype margineArrivo = 100;

const QString testoTroppoLungo = QStringLiteral("il percorso è troppo lungo per il disco");

// Why no download can land at `file`: the folder that would hold it, or the nearest one above it
// that is there (the download makes the rest), may not be written (the system's error). None
// when it may, or when the look says nothing sure: the landing then tells.
std::optional<int> arrivoChiuso(const QString &file, const QString &radice)
{
    QString cartella = QFileInfo(file).absolutePath();
    for (;;) {
        if (::faccessat(AT_FDCWD, QFile::encodeName(cartella).constData(), W_OK | X_OK, AT_EACCESS) == 0)
            return std::nullopt;
        const int e = errno;
        if (e == EACCES || e == EPERM || e == EROFS)
            return e;
        if (e != ENOENT || cartella.size() <= radice.size())
            return std::nullopt;
        cartella = QFileInfo(cartella).absolutePath();
    }
}

} // namespace

QCoro::Task<bool> MotoreSync::faseDownload()
{
    const auto vivo = weak_from_this().lock();
    const bool primo = seq == 0;
    co_await leggiNovita(primo);
    if (fermato)
        co_return false;

    Piano piano = pianifica();
    co_await liberaUsciti(piano);

    // Which files of the order were in step, recorded while the entries stay as they were: the
    // next pass, when neither the entries nor the items changed, passes them without a look-up.
    const bool stessoOrdine = _pianoCalcolato && _pianoCalcolato->ordine.isSharedWith(piano.ordine);
    const bool noti = stessoOrdine && piano.mancanti.isEmpty() && _pianoCalcolato->inPassoValido
                      && _pianoCalcolato->vociInPasso.isSharedWith(voci);
    const QList<bool> inPassoNoti = noti ? _pianoCalcolato->inPasso : QList<bool>();
    const QMap<qint64, Voce> vociNote = noti ? _pianoCalcolato->vociInPasso : QMap<qint64, Voce>();
    const QMap<qint64, NodoSalvato> nodiNoti = noti ? _pianoCalcolato->nodi : QMap<qint64, NodoSalvato>();
    const bool registra = stessoOrdine && piano.mancanti.isEmpty() && !noti;
    const QMap<qint64, Voce> vociAllInizio = registra ? voci : QMap<qint64, Voce>();
    QList<bool> inPasso;
    if (registra)
        inPasso.fill(false, piano.ordine.size());

    const quint64 impostazioni = _impostazioni;
    bool interrotta = false;
    std::exception_ptr guasto;
    // However the pass ends, no request sent ahead outlives it.
    struct Lascia {
        std::optional<DriveApi::ScaricamentoAvviato> &anticipo;
        ~Lascia() { anticipo.reset(); }
    } lascia{_anticipo};
    try {
        for (qsizetype i = 0; i < piano.ordine.size(); ++i) {
            piano.corrente = i;
            const qint64 id = piano.ordine.at(i);
            // A new folder or new spaces cleared the entries: the pass that follows starts over.
            if (fermato || pausa || impostazioni != _impostazioni) {
                interrotta = true;
                break;
            }
            if (noti && inPassoNoti.at(i) && voci.isSharedWith(vociNote) && nodi.isSharedWith(nodiNoti))
                continue;
            const auto trovato = nodi.constFind(id);
            if (trovato == nodi.cend())
                continue;
            const auto voce = voci.constFind(id);
            // A file in step and in its place, the most of a large folder: nothing to do, and no
            // turn taken through the steps below.
            const bool inPassoQui = voce != voci.cend() && voce->v == trovato->versione && voce->p == piano.daTenere.value(id);
            if (piano.mancanti.isEmpty() && piano.saltate.isEmpty() && !trovato->cartella() && inPassoQui) {
                if (registra)
                    inPasso[i] = true;
                continue;
            }
            const NodoSalvato nodo = *trovato;
            const QString rel = piano.daTenere.value(id);
            const bool haVoce = voce != voci.cend();
            if (!piano.mancanti.isEmpty()) {
                if (piano.dentroMancante(rel) || (haVoce && piano.dentroMancante(voce->p))) {
                    if (haVoce && voce->cartella())
                        piano.mancanti.append(rel);
                    // An upload of this engine whose answer was lost, its folder moved since: the
                    // item is taken for the file where the folder went, so that the local pass
                    // carries it along with the folder rather than sending the file up again.
                    else if (!haVoce && !nodo.cartella() && !caricamenti.isEmpty() && !infoLocale(assoluto(rel), false).esiste)
                        co_await riprendiCaricamento(nodo, rel);
                    continue;
                }
            }
            // A folder passed over takes its content along, at its old path and at its new one.
            const auto saltata = [&](const QString &ostacolo) {
                piano.saltate.append(ostacolo);
                if (nodo.cartella() && ostacolo != rel)
                    piano.saltate.append(rel);
            };
            if (!piano.saltate.isEmpty() && (piano.dentroSaltata(rel) || (haVoce && piano.dentroSaltata(voce->p)))) {
                if (nodo.cartella() && !piano.dentroSaltata(rel))
                    piano.saltate.append(rel);
                continue;
            }
            if (!nodo.cartella() && inPassoQui)
                continue;
            // Work is due here: none of it goes through a link or into a folder that cannot be
            // listed, and an entry's copy that such a thing hides is not taken for gone.
            if (!nodo.cartella() || (haVoce && voce->p != rel)) {
                const QString vecchio = haVoce ? voce->p : QString();
                std::optional<Ostacolo> o = passatoOltre(rel, true);
                if (!o && haVoce && vecchio != rel)
                    o = passatoOltre(vecchio, true);
                if (o) {
                    saltata(o->rel);
                    continue;
                }
            }
            // A failure that belongs to this item alone (a folder that may not be written, a path
            // the disk refuses) skips it, with what lies below a folder, and the pass goes on.
            std::exception_ptr diQuesto;
            try {
                bool segue = true;
                if (haVoce && voce->p != rel) {
                    segue = co_await seguiSpostamento(nodo, rel, piano);
                    // A folder that could not follow keeps its content: moved one by one into its
                    // new place, the content would be parted from the folder's own entry.
                    if (!segue && nodo.cartella())
                        piano.saltate.append(rel);
                }
                if (segue && nodo.cartella())
                    co_await preparaCartella(nodo, rel, piano);
                else if (segue)
                    co_await aggiornaFile(nodo, rel, piano);
            } catch (...) {
                diQuesto = std::current_exception();
            }
            if (diQuesto) {
                if (!diUnElemento(diQuesto))
                    std::rethrow_exception(diQuesto);
                segnalaElemento(rel, motivoDiUnElemento(diQuesto));
                if (nodo.cartella())
                    piano.saltate.append(rel);
            }
        }
    } catch (...) {
        guasto = std::current_exception();
    }
    if (guasto || interrotta) {
        // Whatever ends the pass, no copy stays hidden under an intermediate name: its item would
        // be taken for deleted, and the copy lost from view.
        try {
            co_await rimettiFuoriStrada();
        } catch (...) {
            // The records stay in the state: the next pass, or the next start, tries again.
        }
        if (guasto)
            std::rethrow_exception(guasto);
        co_return false;
    }

    if (registra && voci.isSharedWith(vociAllInizio) && _pianoCalcolato && _pianoCalcolato->ordine.isSharedWith(piano.ordine)) {
        _pianoCalcolato->inPasso = inPasso;
        _pianoCalcolato->vociInPasso = vociAllInizio;
        _pianoCalcolato->inPassoValido = true;
    }

    co_await rimettiFuoriStrada();

    // A folder that left may have been emptied by the moves out of it: left there, the local pass
    // would take it for a new folder of the user's.
    for (const QString &rel : std::as_const(piano.rimaste)) {
        const bool preso = std::any_of(voci.cbegin(), voci.cend(), [&](const Voce &v) { return v.p == rel; });
        if (!preso && QFileInfo(assoluto(rel)).isDir())
            co_await togliCartellaSeVuota(assoluto(rel));
    }
    co_return true;
}

QCoro::Task<> MotoreSync::leggiNovita(bool primo)
{
    QList<Nodo> nuovi;
    for (;;) {
        if (fermato)
            co_return;
        const qint64 dal = seq;
        const PaginaCambiamenti pagina = co_await api().cambiamenti(dal);
        for (const Nodo &n : pagina.cambiamenti) {
            if (n.visibile && !n.cancellato && !n.nelCestino) {
                if (!nodi.contains(n.id) && !n.cartella() && !caricati.contains(n.id))
                    nuovi.append(n);
                nodi.insert(n.id, n);
            } else {
                nodi.remove(n.id);
            }
        }
        seq = pagina.seq;
        if (pagina.completo)
            break;
        // A feed that says there is more but does not move on would be asked for ever.
        if (pagina.seq <= dal)
            throw ErroreApi(QStringLiteral("Il server ha risposto in modo non valido all'elenco delle novità. Riprova tra poco."));
    }

    // Not new to the user: a file that will never be on disk for its name (the activity says why),
    // and one made by an upload of this engine whose answer was lost.
    const Disposizione d = disposizione();
    nuovi.removeIf([&](const Nodo &n) {
        if (d.nomeEscluso(n))
            return true;
        return std::any_of(caricamenti.cbegin(), caricamenti.cend(), [&](const CaricamentoAperto &c) {
            return n.sha256 == c.s && n.dimensione == c.d;
        });
    });
    // With a device token the push notification tells the user.
    if (primo || nuovi.isEmpty() || PushDrive::token || !notifica)
        co_return;
    const qsizetype quanti = nuovi.size();
    const QString titolo = quanti == 1 ? QStringLiteral("Nuovo file in Drive")
                                       : QString::number(quanti) + QStringLiteral(" file nuovi in Drive");
    QString testo = QStringLiteral("«") + nuovi.first().nome + QStringLiteral("»");
    if (quanti > 1)
        testo += QStringLiteral(" e altri ") + QString::number(quanti - 1);
    notifica(titolo, testo);
}

MotoreSync::Piano MotoreSync::pianifica()
{
    Piano piano;
    piano.spazi = radiciSpazi();
    esclusi.clear();
    const QHash<qint64, QString> percorsi = percorsiLocali();
    const auto &c = _pianoCalcolato;
    if (c && c->percorsi.isSharedWith(percorsi) && c->nodi.isSharedWith(nodi) && c->soloOnline == soloOnline) {
        piano.daTenere = c->daTenere;
        piano.ordine = c->ordine;
        esclusi = c->esclusi;
    } else {
        tieniEOrdina(piano, percorsi);
        _pianoCalcolato = PianoCalcolato{percorsi, nodi, soloOnline, piano.daTenere, piano.ordine, esclusi};
        // Items of the synced spaces whose names cannot be used on disk: said, and counted as skipped.
        const Disposizione d = disposizione();
        QSet<QString> detti;
        for (auto it = nodi.cbegin(); it != nodi.cend(); ++it) {
            if (percorsi.contains(it.key()))
                continue;
            if (const auto escluso = d.nomeEscluso(*it); escluso && !detti.contains(escluso->first)) {
                detti.insert(escluso->first);
                _pianoCalcolato->perNome.append(*escluso);
            }
        }
    }
    for (const auto &[rel, perche] : std::as_const(_pianoCalcolato->perNome))
        segnalaElemento(rel, perche);

    for (auto it = voci.cbegin(); it != voci.cend(); ++it) {
        if (it->cartella() && !infoLocale(assoluto(it->p)).cartella)
            piano.mancanti.append(it->p);
    }
    return piano;
}

void MotoreSync::tieniEOrdina(Piano &piano, const QHash<qint64, QString> &percorsi)
{
    // The paths themselves, shared, less what is not kept: for a large folder, one table and not two.
    piano.daTenere = percorsi;
    for (auto it = nodi.cbegin(); it != nodi.cend(); ++it) {
        const auto p = percorsi.constFind(it.key());
        if (p == percorsi.cend())
            continue;
        if (eSoloOnline(*it)) {
            if (soloOnline.contains(it.key()))
                esclusi.insert(*p);
            piano.daTenere.remove(it.key());
        } else if (!it->cartella() && !it->scaricabile) {
            esclusi.insert(*p);
            piano.daTenere.remove(it.key());
        }
    }

    // Sorted on keys read once: looking the item and the path up at every comparison costs more
    // than the rest of a pass with nothing to do.
    struct Chiave {
        bool cartella;
        const QString *p;
        qint64 id;
    };
    std::vector<Chiave> chiavi;
    chiavi.reserve(size_t(piano.daTenere.size()));
    for (auto it = piano.daTenere.cbegin(); it != piano.daTenere.cend(); ++it)
        chiavi.push_back(Chiave{nodi.constFind(it.key())->cartella(), &it.value(), it.key()});
    std::sort(chiavi.begin(), chiavi.end(), [](const Chiave &a, const Chiave &b) {
        if (a.cartella != b.cartella)
            return a.cartella;
        if (a.p->size() != b.p->size())
            return a.p->size() < b.p->size();
        const int confronto = QString::compare(*a.p, *b.p);
        return confronto != 0 ? confronto < 0 : a.id < b.id;
    });
    piano.ordine.reserve(qsizetype(chiavi.size()));
    for (const Chiave &c : chiavi)
        piano.ordine.append(c.id);
}

QCoro::Task<> MotoreSync::liberaUsciti(Piano &piano)
{
    // Files first and the deepest folders before their parents, so that a folder that left with
    // its content is empty by its turn.
    QList<qint64> usciti;
    for (auto it = voci.cbegin(); it != voci.cend(); ++it) {
        if (!piano.daTenere.contains(it.key()))
            usciti.append(it.key());
    }
    std::sort(usciti.begin(), usciti.end(), [&](qint64 a, qint64 b) {
        const Voce &va = *voci.constFind(a);
        const Voce &vb = *voci.constFind(b);
        if (va.cartella() != vb.cartella())
            return !va.cartella();
        return va.p.size() > vb.p.size();
    });
    for (const qint64 id : std::as_const(usciti)) {
        const auto trovata = voci.constFind(id);
        if (trovata == voci.cend())
            continue;
        const Voce v = *trovata;
        // Behind a link or in a folder that cannot be listed: nothing there is deleted, and the
        // entry stays for the pass that finds it in view again.
        if (!piano.saltate.isEmpty() && piano.dentroSaltata(v.p))
            continue;
        if (const auto o = passatoOltre(v.p, true)) {
            piano.saltate.append(o->rel);
            continue;
        }
        voci.remove(id);
        const QString percorso = assoluto(v.p);
        if (!v.cartella()) {
            // A copy changed since it was last in step stays, and the local pass takes it for new.
            // Where only the change time moved (the permissions changed), the content tells.
            const InfoLocale info = infoLocale(percorso, false);
            bool inPasso = info.file && info.ms == v.m && info.dimensione == v.d;
            if (inPasso && v.c && info.cambio != v.c) {
                inPasso = false;
                if (v.s && provaLettura(percorso) == Lettura::possibile) {
                    const QString hash = co_await impronta(percorso);
                    inPasso = hash == *v.s;
                }
            }
            if (inPasso) {
                Posa tolto = Posa::niente;
                try {
                    const QString via = provvisorioLibero(percorso);
                    tolto = eliminaSeUguale(radice, percorso, info, via);
                    // Written again in the very moment and its path taken once more: kept beside it.
                    if (tolto == Posa::messoDaParte)
                        co_await conflitto(via, ultimo(v.p));
                } catch (...) {
                    // Left on disk with its entry: taken for new, it would go up again.
                    const auto guasto = std::current_exception();
                    if (!diUnElemento(guasto))
                        throw;
                    voci.insert(id, v);
                    segnalaElemento(v.p, motivoDiUnElemento(guasto));
                    continue;
                }
                // Changed since the look: it stays, and the local pass takes it for new.
                if (tolto == Posa::fatto)
                    annota(QStringLiteral("Tolto ") + ultimo(v.p));
            }
        } else if (infoLocale(percorso, false).cartella) {
            co_await togliCartellaSeVuota(percorso);
            if (infoLocale(percorso, false).cartella)
                piano.rimaste.append(v.p);
        }
    }
}

void MotoreSync::spostaVoci(const QString &da, const QString &a)
{
    // Looked for without changing, then changed by key: the save writes only those entries.
    const QString sotto = da + QLatin1Char('/');
    QList<qint64> spostate;
    for (auto it = voci.cbegin(); it != voci.cend(); ++it) {
        if (it->p == da || it->p.startsWith(sotto))
            spostate.append(it.key());
    }
    for (const qint64 id : std::as_const(spostate)) {
        Voce &v = voci[id];
        v.p = v.p == da ? a : a + v.p.mid(da.size());
    }
}

QList<qint64> MotoreSync::vociIn(const QString &rel)
{
    if (!_indiceValido || voci.tuttaDaIndicizzare()) {
        _perPercorso.clear();
        _percorsoDi.clear();
        for (auto it = voci.cbegin(); it != voci.cend(); ++it) {
            _perPercorso.emplace(it->p, it.key());
            _percorsoDi.insert(it.key(), it->p);
        }
        _indiceValido = true;
    } else {
        for (const qint64 k : voci.daIndicizzare()) {
            if (const auto prima = _percorsoDi.constFind(k); prima != _percorsoDi.cend()) {
                auto [da, a] = _perPercorso.equal_range(*prima);
                for (; da != a; ++da) {
                    if (da->second == k) {
                        _perPercorso.erase(da);
                        break;
                    }
                }
                _percorsoDi.erase(prima);
            }
            if (const auto v = voci.constFind(k); v != voci.cend()) {
                _perPercorso.emplace(v->p, k);
                _percorsoDi.insert(k, v->p);
            }
        }
    }
    voci.indicizzata();
    QList<qint64> r;
    auto [da, a] = _perPercorso.equal_range(rel);
    for (; da != a; ++da)
        r.append(da->second);
    // Everything below `rel` sorts together, right from "rel/" on.
    const QString sotto = rel + QLatin1Char('/');
    for (auto it = _perPercorso.lower_bound(sotto); it != _perPercorso.end() && it->first.startsWith(sotto); ++it)
        r.append(it->second);
    return r;
}

void MotoreSync::scostaAssenti(const QString &rel, qint64 id)
{
    // Only a path with nothing on disk: a copy that is there is set aside by liberaPercorso.
    if (infoLocale(assoluto(rel), false).esiste)
        return;
    // Another item may still have its entry here while its copy is gone (the user deleted it and
    // the local pass has not sent the deletion yet). Sharing the path with the item that takes it
    // now, the next move of either would carry both entries, and one item would end up with the
    // other's copy. The missing one steps aside to a name nobody uses and stays missing, so the
    // local pass treats it as before.
    QList<qint64> scostate = vociIn(rel);
    scostate.removeAll(id);
    // What lies below the item's own entry is its content, whatever its copy: set aside, it would
    // be parted from the folder, and a path the longer name takes past the limit would keep it
    // there for good.
    if (const auto propria = voci.constFind(id); propria != voci.cend() && propria->p == rel)
        scostate.removeIf([&](qint64 k) { return voci.value(k).p != rel; });
    if (scostate.isEmpty())
        return;
    const QString via = intermedio(rel);
    for (const qint64 k : std::as_const(scostate)) {
        Voce &v = voci[k];
        v.p = via + v.p.mid(rel.size());
    }
}

QString MotoreSync::intermedio(const QString &rel) const
{
    const QString cartella = genitore(rel);
    const QString nome = ultimo(rel);
    const auto preso = [&](const QString &r) {
        return infoLocale(assoluto(r), false).esiste
               || std::any_of(voci.cbegin(), voci.cend(), [&](const Voce &v) { return v.p == r; });
    };
    QString r;
    for (int volta = 1; r.isEmpty() || preso(r); ++volta) {
        const QString coda = (volta > 1 ? QStringLiteral("-%1").arg(volta) : QString()) + suffissoRinomina;
        // A name at the length limit keeps room for the ending.
        const QString n = accorciato(nome, 255 - coda.toUtf8().size()) + coda;
        r = cartella.isEmpty() ? n : cartella + QLatin1Char('/') + n;
    }
    return r;
}

void MotoreSync::pronto(const QString &rel, const Piano &piano)
{
    const auto spazio = spazioDi(piano.spazi, rel);
    if (!spazio)
        throw ErroreFile(QStringLiteral("«%1» non è in uno spazio sincronizzato").arg(rel));
    verificaSpazio(*spazio, true);
    const QString cartella = genitore(rel);
    if (!cartella.isEmpty())
        creaCartelle(assoluto(cartella));
}

QCoro::Task<bool> MotoreSync::liberaPercorso(QString rel, qint64 id, Piano &piano)
{
    const QString percorso = assoluto(rel);
    if (!infoLocale(percorso, false).esiste)
        co_return true;
    std::optional<qint64> altro;
    bool conosciutoSotto = false;
    // Known items below that are still on the service: they leave in their own turn.
    bool escono = false;
    const QString sotto = rel + QLatin1Char('/');
    for (auto it = voci.cbegin(); it != voci.cend(); ++it) {
        if (it.key() == id)
            continue;
        if (it->p == rel) {
            altro = it.key();
        } else if (it->p.startsWith(sotto)) {
            conosciutoSotto = true;
            escono = escono || piano.daTenere.contains(it.key());
        }
    }
    if (altro) {
        // Another item's copy: it stays that item's, out of the way until its own turn.
        if (piano.daTenere.value(*altro) == rel)
            co_return false;
        // Recorded in the state before the copy moves and again after, so that no way out of the
        // pass, a crash included, leaves it hidden under the intermediate name.
        const QString via = intermedio(rel);
        fuoriStrada.append({*altro, rel, via});
        co_await salvaStato();
        if (!rinominaSenzaSostituire(percorso, assoluto(via))) {
            fuoriStrada.removeLast();
            co_return false;
        }
        spostaVoci(rel, via);
        piano.spostaMancanti(rel, via);
        co_await salvaStato();
        co_return true;
    }
    // A folder holding known items is not the engine's to set aside while they are to leave it.
    // Those gone from the service that stay only because the engine cannot look at them (a path
    // past the limit, a folder it may not open) never leave: waiting for them, the item would never
    // come down and the folder would be refused by the service for ever. The folder goes aside as
    // a conflict copy, and their entries with it.
    if (escono)
        co_return false;
    const QString copia = ultimo(co_await conflitto(percorso));
    if (conosciutoSotto) {
        const QString cartella = genitore(rel);
        spostaVoci(rel, cartella.isEmpty() ? copia : cartella + QLatin1Char('/') + copia);
    }
    co_return true;
}

QCoro::Task<> MotoreSync::rimettiFuoriStrada()
{
    // A copy set out of the way whose item did not take it in its turn (its new place lies in a
    // folder the user deleted, a step failed, the pass stopped, the engine ended without its last
    // steps) must not stay under a name the walk skips: the local pass would find the item missing
    // and delete it on the server, and the copy would be hidden for good. It goes back to its path,
    // or beside it as a conflict copy when that path is taken now; its entry follows, so the item
    // stays known.
    if (fuoriStrada.isEmpty())
        co_return;
    const auto vivo = weak_from_this().lock();
    const QList<FuoriStrada> fuori = fuoriStrada;
    for (const FuoriStrada &f : fuori) {
        bool fatto = true;
        try {
            const auto voce = voci.constFind(f.id);
            const bool via = voce != voci.cend() && voce->p == f.via;
            const bool da = voce != voci.cend() && voce->p == f.da;
            const InfoLocale qui = infoLocale(assoluto(f.via), false);
            if ((via || da) && (qui.negato || ostacoloSulPercorso(radice, genitore(f.via), true))) {
                // Out of sight for now: the record waits.
                fatto = false;
            } else if (via && qui.esiste) {
                QString dove = f.da;
                if (infoLocale(assoluto(f.da), false).esiste || !rinominaSenzaSostituire(assoluto(f.via), assoluto(f.da))) {
                    const QString copia = ultimo(co_await conflitto(assoluto(f.via), ultimo(f.da)));
                    const QString cartella = genitore(f.da);
                    dove = cartella.isEmpty() ? copia : cartella + QLatin1Char('/') + copia;
                }
                spostaVoci(f.via, dove);
            } else if (da && qui.esiste) {
                // Moved, and the engine ended before the state could say so. When something took the
                // path meanwhile the copy comes back beside it. Its entries follow it there, a
                // folder's content with it, so that its next turn moves it where the service has it:
                // an entry dropped would make it new (a second copy of its content on the service),
                // and one left at the old path would send its item to the trash. Only when another
                // entry holds the path too is it unclear what lies below: the item's entry goes, and
                // its next turn compares what is there with the service.
                if (!rinominaSenzaSostituire(assoluto(f.via), assoluto(f.da))) {
                    const QString copia = ultimo(co_await conflitto(assoluto(f.via), ultimo(f.da)));
                    const QString cartella = genitore(f.da);
                    bool altrui = false;
                    for (auto it = voci.cbegin(); it != voci.cend() && !altrui; ++it)
                        altrui = it.key() != f.id && it->p == f.da;
                    if (altrui)
                        voci.remove(f.id);
                    else
                        spostaVoci(f.da, cartella.isEmpty() ? copia : cartella + QLatin1Char('/') + copia);
                }
            } else if (via) {
                // Nothing at the intermediate name: the copy went back before the state could say so,
                // or the user took it. Back at its path when that is free of other entries; otherwise
                // the entries go, so that no deletion is sent for the item and its next pass brings
                // it again.
                const QString sotto = f.via + QLatin1Char('/');
                const bool altrui = std::any_of(voci.cbegin(), voci.cend(), [&](const Voce &v) { return v.p == f.da; });
                if (infoLocale(assoluto(f.da), false).esiste && !altrui) {
                    spostaVoci(f.via, f.da);
                } else {
                    voci.removeIf([&](const auto &it) { return it.value().p == f.via || it.value().p.startsWith(sotto); });
                }
            }
        } catch (const ErroreFile &) {
            fatto = false;
        }
        if (fatto)
            fuoriStrada.removeOne(f);
    }
    co_await salvaStato();
}

QCoro::Task<bool> MotoreSync::seguiSpostamento(NodoSalvato nodo, QString rel, Piano &piano)
{
    const auto voce = voci.constFind(nodo.id);
    if (voce == voci.cend())
        co_return true;
    const QString vecchio = voce->p;
    pronto(rel, piano);
    const InfoLocale prima = infoLocale(assoluto(vecchio), false);
    const InfoLocale qui = infoLocale(assoluto(rel), false);
    // On a disk that ignores letter case a change of case finds the item itself at its new path.
    const bool occupato = qui.esiste && !qui.stessa(prima);

    if (!prima.esiste) {
        if (occupato) {
            // The copy is gone and something else is at the new path: that is not the item's copy.
            // Whatever is there goes through the table as a file without an entry.
            const bool altrui = std::any_of(voci.cbegin(), voci.cend(), [&](const Voce &v) { return v.p == rel; });
            if (!altrui) {
                voci.remove(nodo.id);
                co_return true;
            }
            const bool libero = co_await liberaPercorso(rel, nodo.id, piano);
            if (!libero)
                co_return false;
        }
        // The local pass finds the item missing and sends its deletion.
        scostaAssenti(rel, nodo.id);
        spostaVoci(vecchio, rel);
        co_return true;
    }

    if (occupato) {
        const bool libero = co_await liberaPercorso(rel, nodo.id, piano);
        if (!libero)
            co_return false;
    }
    scostaAssenti(rel, nodo.id);
    const QString da = assoluto(vecchio);
    const QString a = assoluto(rel);
    if (vecchio.compare(rel, Qt::CaseInsensitive) == 0) {
        // A change of letter case is always made in two renames: in one, a disk that ignores case
        // would see nothing to do. Nothing is awaited between them, and a failure of the second
        // puts the copy back: it never stays under the intermediate name.
        // The copy is recorded in the state before it takes the intermediate name: an engine that
        // ends between the two renames (a crash) finds it there and brings it back, instead of
        // taking the item for deleted and leaving its content under a name the walk skips.
        const FuoriStrada tappa{nodo.id, vecchio, intermedio(vecchio)};
        const QString via = assoluto(tappa.via);
        fuoriStrada.append(tappa);
        co_await salvaStato();
        if (!rinominaSenzaSostituire(da, via)) {
            fuoriStrada.removeOne(tappa);
            co_return false;
        }
        // Back at its path unless something took it meanwhile (a save of the user's): then the record
        // stays, and the copy comes back beside it with the others set out of the way.
        const auto rimetti = [&] {
            if (rinominaSenzaSostituire(via, da))
                fuoriStrada.removeOne(tappa);
        };
        bool fatto = false;
        try {
            fatto = rinominaSenzaSostituire(via, a);
        } catch (...) {
            rimetti();
            throw;
        }
        if (!fatto) {
            rimetti();
            co_return false;
        }
        fuoriStrada.removeOne(tappa);
        annota(QStringLiteral("Rinominato ") + nodo.nome);
    } else {
        if (!rinominaSenzaSostituire(da, a))
            co_return false;
        annota(QStringLiteral("Spostato ") + nodo.nome);
    }
    // A folder's content moved with it.
    spostaVoci(vecchio, rel);
    piano.spostaMancanti(vecchio, rel);
    // The rename moved the file's change time: a copy that was in step stays so.
    if (const auto v = voci.find(nodo.id); v != voci.end() && !v->cartella() && prima.ms == v->m
                                            && prima.dimensione == v->d && prima.cambio == v->c)
        v->c = infoLocale(a, false).cambio;
    co_return true;
}

QCoro::Task<> MotoreSync::preparaCartella(NodoSalvato nodo, QString rel, Piano &piano)
{
    const InfoLocale info = infoLocale(assoluto(rel), false);
    // A link where the folder belongs, or a folder above it that cannot be entered: passed over
    // with everything below it. So is any change here that would reach through one.
    const auto saltata = [&] {
        if (const auto o = passatoOltre(rel, true)) {
            piano.saltate.append(o->rel);
            if (o->rel != rel)
                piano.saltate.append(rel);
            return true;
        }
        return false;
    };
    if ((info.collegamento || info.negato) && saltata())
        co_return;
    if (info.cartella) {
        // The folder there may be the copy of another known folder that leaves this path in this
        // pass: taken for this one, both would share one entry and one of them would be lost.
        const auto propria = voci.constFind(nodo.id);
        const bool giaQui = propria != voci.cend() && propria->p == rel;
        const bool altrui = !giaQui && std::any_of(voci.cbegin(), voci.cend(), [&](const Voce &v) { return v.p == rel; });
        if (altrui) {
            if (saltata())
                co_return;
            pronto(rel, piano);
            const bool libero = co_await liberaPercorso(rel, nodo.id, piano);
            if (!libero)
                co_return;
            scostaAssenti(rel, nodo.id);
            creaCartelle(assoluto(rel));
        }
    } else {
        if (saltata())
            co_return;
        pronto(rel, piano);
        if (infoLocale(assoluto(rel), false).esiste) {
            const bool libero = co_await liberaPercorso(rel, nodo.id, piano);
            if (!libero)
                co_return;
        }
        scostaAssenti(rel, nodo.id);
        creaCartelle(assoluto(rel));
    }
    // Written only when it differs: an untouched map tells the state file that nothing changed.
    const Voce voce{rel, QStringLiteral("cartella"), 0, std::nullopt, 0, 0};
    const auto prima = voci.constFind(nodo.id);
    if (prima == voci.cend() || !(*prima == voce))
        voci.insert(nodo.id, voce);
}

QCoro::Task<> MotoreSync::aggiornaFile(NodoSalvato nodo, QString rel, Piano &piano)
{
    const auto trovata = voci.constFind(nodo.id);
    // In step: nothing to do, and nothing to ask of the disk, which for a large folder is most of
    // the time of a pass with nothing to do.
    if (trovata != voci.cend() && trovata->v == nodo.versione)
        co_return;
    const QString percorso = assoluto(rel);
    // Never through a link: the loop passed over a link at this path or above it.
    const InfoLocale info = infoLocale(percorso, false);
    if (trovata == voci.cend()) {
        if (info.cartella) {
            // A folder of the user's where the file belongs is set aside like a different file:
            // left there, the file would wait and the folder would be refused by the service for
            // ever. One that holds known items, or is another item's, stays and the file waits.
            pronto(rel, piano);
            const bool libero = co_await liberaPercorso(rel, nodo.id, piano);
            if (!libero)
                co_return;
        } else if (info.file) {
            const bool altrui = std::any_of(voci.cbegin(), voci.cend(), [&](const Voce &v) { return v.p == rel; });
            if (altrui) {
                pronto(rel, piano);
                const bool libero = co_await liberaPercorso(rel, nodo.id, piano);
                if (!libero)
                    co_return;
            } else {
                // A file that cannot be read is not compared, not set aside and not replaced.
                const std::optional<QString> letto = co_await improntaDaConfrontare(percorso, rel);
                if (!letto)
                    co_return;
                const QString hash = *letto;
                if (nodo.sha256 && hash == *nodo.sha256) {
                    prendi(nodo, rel, hash);
                    co_return;
                }
                if (caricamentoRiscritto(nodo, rel))
                    co_return;
                pronto(rel, piano);
                co_await conflitto(percorso);
            }
        } else {
            // Nothing there: an upload of this engine whose answer was lost may have become this
            // item under another name than its file's.
            if (!info.esiste && co_await riprendiCaricamento(nodo, rel) != Ripresa::nessuna)
                co_return;
            pronto(rel, piano);
            // Something else that is no file: set aside like a different file.
            if (infoLocale(percorso, false).esiste)
                co_await conflitto(percorso);
        }
        co_await scaricaFile(nodo, rel, piano);
        co_return;
    }
    const Voce voce = *trovata;
    // A version this engine sent, its answer lost: whatever became of the file since (renamed,
    // moved, deleted or written again), the local pass takes it from there as for a file in step.
    if (caricamentoRiscritto(nodo, rel))
        co_return;
    // Missing: the local pass sends the deletion. Same version: nothing to do.
    if (!info.file || voce.v == nodo.versione)
        co_return;
    bool cambiato = info.ms != voce.m || info.dimensione != voce.d;
    std::optional<QString> hash;
    if (!cambiato && voce.c && info.cambio != voce.c) {
        // Only the change time moved: the permissions changed, or an edit put back the size and
        // the modification time (cp -p, rsync -t, touch -r). The content tells.
        hash = co_await improntaDaConfrontare(percorso, rel);
        if (!hash)
            co_return;
        cambiato = !voce.s || *hash != *voce.s;
    }
    if (cambiato && nodo.sha256) {
        // Changed here to what the service holds (an upload whose answer was lost, a download that
        // landed before its entry was written): one edit, not a conflict.
        if (!hash)
            hash = co_await improntaDaConfrontare(percorso, rel);
        if (!hash)
            co_return;
        if (*hash == *nodo.sha256) {
            prendi(nodo, rel, *hash);
            co_return;
        }
    }
    pronto(rel, piano);
    if (cambiato) {
        co_await conflitto(percorso);
        // The path is empty until the download lands: without an entry, a failed download leaves
        // nothing that the local pass could take for a deletion, and the next pass downloads again.
        voci.remove(nodo.id);
    }
    co_await scaricaFile(nodo, rel, piano);
}

void MotoreSync::anticipaProssimo(const Piano &piano)
{
    // Sent ahead only where the next turn plainly downloads it; a guess that turns out wrong costs
    // a request, never a file.
    constexpr qint64 piccolo = 64 * 1024;
    constexpr qsizetype avanti = 8;
    if (piano.corrente < 0 || !piano.mancanti.isEmpty() || !piano.saltate.isEmpty() || !caricamenti.isEmpty())
        return;
    const qsizetype fine = std::min(piano.ordine.size(), piano.corrente + 1 + avanti);
    for (qsizetype j = piano.corrente + 1; j < fine; ++j) {
        const qint64 id = piano.ordine.at(j);
        const auto nodo = nodi.constFind(id);
        if (nodo == nodi.cend())
            continue;
        const QString rel = piano.daTenere.value(id);
        const auto voce = voci.constFind(id);
        // Folders are made here, and files in step are passed over: neither asks the service.
        if (nodo->cartella()) {
            if (voce == voci.cend() || voce->p == rel)
                continue;
            return;
        }
        if (voce != voci.cend()) {
            if (voce->v == nodo->versione && voce->p == rel)
                continue;
            return;
        }
        if (nodo->dimensione > piccolo || rel.isEmpty() || infoLocale(assoluto(rel), false).esiste
            || arrivoChiuso(assoluto(rel), radice))
            return;
        _anticipo = api().avviaScarica(id);
        return;
    }
}

QCoro::Task<std::optional<QString>> MotoreSync::improntaDaConfrontare(QString percorso, QString rel)
{
    switch (provaLettura(percorso)) {
    case Lettura::negata:
        segnalaIlleggibile(rel);
        co_return std::nullopt;
    case Lettura::lungo:
        segnalaElemento(rel, QStringLiteral("il percorso è troppo lungo per il disco"));
        co_return std::nullopt;
    default:
        break;
    }
    const quint64 impostazioni = _impostazioni;
    QString hash = co_await impronta(percorso);
    if (impostazioni != _impostazioni)
        co_return std::nullopt;
    co_return hash;
}

void MotoreSync::prendi(const NodoSalvato &nodo, const QString &rel, const QString &hash)
{
    const InfoLocale ora = infoLocale(assoluto(rel), false);
    voci.insert(nodo.id, Voce{rel, QStringLiteral("file"), nodo.versione, hash, ora.dimensione, ora.ms, ora.cambio});
    // The upload that made this content, if it is one of this engine's, has had its answer; so has
    // one whose file left its path for this one before the answer was known.
    const QList<CaricamentoAperto> aperti = caricamenti;
    for (const CaricamentoAperto &c : aperti) {
        if (c.p == rel || (c.s == hash && c.d == ora.dimensione && assente(assoluto(c.p)))) {
            caricamenti.removeOne(c);
            riprese.remove(c.p);
        }
    }
    riprese.remove(rel);
}

QCoro::Task<MotoreSync::Ripresa> MotoreSync::riprendiCaricamento(NodoSalvato nodo, QString rel)
{
    if (caricamenti.isEmpty() || !nodo.sha256)
        co_return Ripresa::nessuna;
    const QString cartella = genitore(rel);
    const QList<CaricamentoAperto> aperti = caricamenti;
    for (const CaricamentoAperto &c : aperti) {
        if (c.s != *nodo.sha256 || c.d != nodo.dimensione || genitore(c.p) != cartella)
            continue;
        if (std::any_of(voci.cbegin(), voci.cend(), [&](const Voce &v) { return v.p == c.p; }))
            continue;
        const InfoLocale info = infoLocale(assoluto(c.p), false);
        // The file that went up may still be there behind what cannot be looked at now (a link put
        // in its place, a folder that denies access): downloaded meanwhile, the item would be a
        // second copy of it once the file is back in view.
        if (info.collegamento || info.negato || info.ignoto)
            co_return Ripresa::attende;
        if (!info.esiste) {
            // Renamed or moved before the answer was known: the item is that file's wherever it went.
            // Its entry stands at the item's path, where nothing is, and the local pass moves the
            // item on the service to the file as it does for any item whose file moved.
            const std::optional<QString> dove = co_await doveECaricamento(c);
            if (!dove || !caricamenti.contains(c) || voci.contains(nodo.id))
                continue;
            riprese.remove(c.p);
            caricamenti.removeOne(c);
            voci.insert(nodo.id, voceCaricata(nodo, rel, c));
            co_return Ripresa::presa;
        }
        // The file that went up, or what was written at its path since: no other item's copy, and
        // the local pass sends it as the item's next version when it is not what went up.
        if (!info.file)
            continue;
        try {
            if (!rinominaSenzaSostituire(assoluto(c.p), assoluto(rel)))
                co_return Ripresa::nessuna;
        } catch (...) {
            if (!diUnElemento(std::current_exception()))
                throw;
            co_return Ripresa::nessuna;
        }
        riprese.remove(c.p);
        caricamenti.removeOne(c);
        voci.insert(nodo.id, voceCaricata(nodo, rel, c));
        co_return Ripresa::presa;
    }
    co_return Ripresa::nessuna;
}

Voce MotoreSync::voceCaricata(const NodoSalvato &nodo, const QString &rel, const CaricamentoAperto &c)
{
    // The file as it went up, with an inode change time no file has: whatever the size and time
    // of what is there now, the local pass compares the content and sends it if it changed.
    return Voce{rel, QStringLiteral("file"), nodo.versione, c.s, c.d, c.m, 1};
}

bool MotoreSync::caricamentoRiscritto(const NodoSalvato &nodo, const QString &rel)
{
    if (!nodo.sha256)
        return false;
    for (const CaricamentoAperto &c : std::as_const(caricamenti)) {
        if (c.p != rel || c.s != *nodo.sha256 || c.d != nodo.dimensione)
            continue;
        riprese.remove(c.p);
        caricamenti.removeOne(c);
        voci.insert(nodo.id, voceCaricata(nodo, rel, c));
        return true;
    }
    return false;
}

QCoro::Task<std::optional<QString>> MotoreSync::doveECaricamento(CaricamentoAperto caricamento)
{
    PassoLocale cerca(*this);
    co_return co_await cerca.doveECaricamento(caricamento);
}

bool MotoreSync::arrivoTroppoLungo(const QString &rel) const
{
    return troppoLungo(QFile::encodeName(QFileInfo(assoluto(rel)).absolutePath()).size() + 1
                       + std::max<qsizetype>(QFile::encodeName(ultimo(rel)).size(), margineArrivo));
}

std::optional<std::pair<QString, QString>> MotoreSync::maiSulDisco(const NodoSalvato &nodo, const Disposizione &d) const
{
    if (auto escluso = d.nomeEscluso(nodo))
        return escluso;
    if (const auto p = d.percorso(nodo); p && arrivoTroppoLungo(*p))
        return std::make_pair(*p, testoTroppoLungo);
    return std::nullopt;
}

QCoro::Task<> MotoreSync::scaricaFile(NodoSalvato nodo, QString rel, Piano &piano)
{
    const QString file = assoluto(rel);
    // Where the file and the files beside it that a download makes would not fit the system's
    // limit for a path, nothing is asked of the service: the item is skipped, and said once.
    if (arrivoTroppoLungo(rel)) {
        segnalaElemento(rel, testoTroppoLungo);
        co_return;
    }
    // Into a folder that may not be written nothing would land: the transfer is not asked for, in
    // this pass nor in the next ones, until the folder lets it in.
    if (const auto chiuso = arrivoChiuso(file, radice)) {
        segnalaElemento(rel, motivoDiUnElemento(std::make_exception_ptr(
                                 std::filesystem::filesystem_error("", std::error_code(*chiuso, std::generic_category())))));
        co_return;
    }
    const QString arrivo = provvisorioLibero(file);
    // Whatever way the download ends, the landing file does not stay behind unless it took the
    // target's place.
    struct Pulizia {
        QString arrivo;
        bool posato = false;
        ~Pulizia()
        {
            if (!posato)
                eliminaSenzaErrori(arrivo);
        }
    } pulizia{arrivo};

    progresso(QStringLiteral("Scarico ") + nodo.nome);
    const InfoLocale prima = infoLocale(file, false);
    const quint64 impostazioni = _impostazioni;
    std::exception_ptr guasto;
    // Named, not left to the default argument: GCC 12 destroys a temporary of a co_await twice.
    // No link below the root is followed on the way to the file.
    const OpzioniScaricamento opzioni{.base = radice};
    DriveApi::ScaricamentoAvviato avviato;
    if (_anticipo)
        avviato = std::move(*_anticipo);
    _anticipo.reset();
    InfoLocale arrivato;
    try {
        co_await api().scaricaAvviato(std::move(avviato), nodo.id, arrivo, nodo.dimensione, opzioni);
        // Noted as it landed: only this file may take the item's place.
        arrivato = infoLocale(arrivo, false);
    } catch (...) {
        guasto = std::current_exception();
    }
    // The entries were cleared, maybe for another folder, while the file came: it is not placed,
    // and no entry is made for it.
    if (impostazioni != _impostazioni)
        co_return;
    try {
        // The download made the folders of its path if they had gone: the space must still be
        // the one the pass began with.
        pronto(rel, piano);
    } catch (const ErroreApi &) {
        // Gone while the file came (a disk unplugged, the folder deleted): the folders the download
        // made again go too, so that the next pass finds what the user left, not a space emptied.
        eliminaSenzaErrori(arrivo);
        if (const auto spazio = spazioDi(piano.spazi, rel))
            togliCartelleVuote(QFileInfo(file).absolutePath(), assoluto(spazio->rel));
        throw;
    }
    // A link put in the way while the file came (which the download refuses to enter): nothing is
    // placed, nor deleted, through it.
    if (const auto o = passatoOltre(rel, true)) {
        piano.saltate.append(o->rel);
        co_return;
    }
    if (guasto) {
        if (saltabile(guasto)) {
            annota(QStringLiteral("Non scaricato ") + nodo.nome + QStringLiteral(": ") + testoErrore(guasto));
            co_return;
        }
        // The folder may not be written, or refuses the name: this item alone.
        if (diUnElemento(guasto)) {
            segnalaElemento(rel, motivoDiUnElemento(guasto));
            co_return;
        }
        std::rethrow_exception(guasto);
    }

    // The user may have changed the file while it downloaded: that edit is kept as a conflict copy.
    // Nothing is awaited between this look and the rename that replaces the file.
    InfoLocale adesso = infoLocale(file, false);
    if (adesso.esiste && (!prima.esiste || !adesso.stessa(prima) || adesso.ms != prima.ms
                          || adesso.dimensione != prima.dimensione || adesso.cambio != prima.cambio || adesso.cartella)) {
        // A folder appeared there meanwhile: the user's, left alone.
        if (adesso.cartella)
            co_return;
        co_await conflitto(file);
        adesso = InfoLocale{};
    }
    scostaAssenti(rel, nodo.id);
    // What landed is no longer there, or something took the free path: the next pass sorts it out.
    const Posa posa = posaScaricato(radice, arrivo, file, arrivato, adesso);
    if (posa == Posa::niente)
        co_return;
    pulizia.posato = true;
    _scaricatiSulDisco = false;
    if (passoSuDisco)
        passoSuDisco(QStringLiteral("scaricato ") + rel);
    // Written again in the very moment: the user's file came out of the swap, and is kept.
    if (posa == Posa::messoDaParte)
        co_await conflitto(arrivo, ultimo(rel));

    // The request of the next file goes out only once this one is in place: an engine stopped
    // here has nothing on its way.
    anticipaProssimo(piano);
    const InfoLocale scritto = infoLocale(file, false);
    voci.insert(nodo.id, Voce{rel, QStringLiteral("file"), nodo.versione, nodo.sha256, scritto.dimensione, scritto.ms, scritto.cambio});
    annota(QStringLiteral("Scaricato ") + nodo.nome);
    // The file is in place whatever happens to this record: lost, the next pass takes the file over
    // by its content.
    co_await salvaStato(false, true);
}

} // namespace om
