/*
 * Copies chosen drive items to the home NAS, downloads them as one zip, and shows a section with
 * the NAS state from which a link or a full backup can be started. Plain functions pick the
 * eligible items and build the names and texts; the coroutines check, ask, announce and then call
 * the service through ApiExtra, with the work wrapped in an Operazione that conAvviso runs.
 * SezioneNas draws itself in mostra() from its last state, its last error and two progress flags,
 * so whoever changes one of those fields must call mostra() afterwards. A widget can be destroyed
 * while a coroutine waits, so QPointer guards are tested before members are used again.
 */
#include "app/ui/nas_zip.h"

#include "app/api_extra.h"
#include "app/asincrono.h"
#include "app/errori.h"
#include "app/stato.h"
#include "app/ui/amm_comune.h"
#include "app/ui/attivita.h"
#include "app/ui/cloud_modulo.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace om {

using amm::etichetta;
using amm::simbolo;

// ---- decisions ---------------------------------------------------------------------------------

QList<Nodo> idoneiNas(const QList<Nodo> &nodi)
{
    QList<Nodo> r;
    // Keeps the order given. The ids of items from other sources are made up on this side, so
    // sending them to the service could name unrelated drive items.
    for (const Nodo &n : nodi)
        if (n.fonte == QLatin1String("om") && !n.nelCestino)
            r.append(n);
    return r;
}

QString nomeZip(const QList<Nodo> &idonei, QDate oggi)
{
    // One folder "Foto" gives "Foto.zip"; a single file, or several items, gives "Drive " plus the
    // day. The size test also protects first() from an empty list.
    if (idonei.size() == 1 && idonei.first().cartella())
        // The folder's name comes from the service: it must not climb out of the Downloads folder
        // ("../x") nor name a sub-folder ("a/b").
        return componenteSicuro(componenteSicuro(idonei.first().nome) + QStringLiteral(".zip"));
    return QStringLiteral("Drive ") + giornoServizio(oggi) + QStringLiteral(".zip");
}

// Returns the path of an empty file that now exists on disk, so the caller has to fill it or
// remove it. Throws when no candidate could be created.
QString riservaFileZip(const QString &cartella, const QString &nome)
{
    // Each candidate is created on the spot, so two archives started together never share a name;
    // the numbered names shorten the base so that " (n).zip" still fits in one component.
    bool creato = false;
    int tentativi = 0;
    // The lambda answers whether a candidate is taken: true asks nomeLibero for another name,
    // false ends the search.
    const QString scelto = nomeLibero(nome, [&](const QString &candidato) {
        // Bounds the search: the 10001st candidate is refused without being created, so `creato`
        // stays false and the function throws.
        if (++tentativi > 10000)
            return false;
        const QString file = QDir(cartella).filePath(candidato);
        // O_EXCL makes the test for existence and the creation one step; checking first and
        // creating later would let another process take the name in between.
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            creato = true;
            return false;
        }
        // Only an existing name is worth another try. An error such as a missing permission would
        // hit the next names too, so it ends the search with `creato` still false.
        return errno == EEXIST;
    });
    // The lambda returns false on success, on the limit and on a real error alike; only `creato`
    // tells them apart.
    if (!creato)
        throw ErroreApi(QStringLiteral("Non riesco a creare lo zip nella cartella «%1».").arg(QFileInfo(cartella).fileName()));
    return QDir(cartella).filePath(scelto);
}

QString messaggioCopiaNas(const QList<Nodo> &idonei)
{
    // Expects a list that is not empty, which copiaSulNas ensures before asking; otherwise the
    // text would speak of "0 elementi".
    const QString cosa = idonei.size() == 1 ? QStringLiteral("«") + idonei.first().nome + QStringLiteral("»")
                                            : QStringLiteral("%1 elementi").arg(idonei.size());
    return cosa + QStringLiteral(" vengono copiati sul NAS di casa, nella cartella «Ombrivex Drive». Le cartelle con tutto il contenuto.");
}

// A message from the service that is not blank wins; otherwise the text is built from the counts.
// With copiati 3, gia_presenti 2 and errori 0 it reads "Copiati sul NAS: 3 · già presenti: 2."
QString esitoCopiaNas(const Json &r)
{
    // Reads a count that may come as a number or as text: 12 and "12" both give 12, while a
    // missing key, another type or text that is no number gives 0.
    const auto intero = [&r](const char *chiave) -> qint64 {
        if (!r.is_object() || !r.contains(chiave))
            return 0;
        const Json &v = r[chiave];
        if (v.is_number())
            return v.get<qint64>();
        if (v.is_string())
            return QString::fromStdString(v.get<std::string>()).toLongLong();
        return 0;
    };
    if (r.is_object() && r.contains("messaggio") && r["messaggio"].is_string()) {
        const QString m = QString::fromStdString(r["messaggio"].get<std::string>()).trimmed();
        if (!m.isEmpty())
            return m;
    }
    QString t = QStringLiteral("Copiati sul NAS: %1").arg(intero("copiati"));
    if (const qint64 g = intero("gia_presenti"); g != 0)
        t += QStringLiteral(" · già presenti: %1").arg(g);
    if (const qint64 e = intero("errori"); e != 0)
        t += QStringLiteral(" · non riusciti: %1").arg(e);
    return t + QLatin1Char('.');
}

// No pill is shown during a check or before the first state, since an old verdict would look
// current.
std::optional<PastigliaNas> pastigliaNas(const std::optional<StatoNas> &stato, bool controllo)
{
    if (controllo || !stato)
        return std::nullopt;
    if (!stato->configurato)
        return PastigliaNas{QStringLiteral("Da collegare"), Ruolo::ambraFondo, Ruolo::ambraTesto};
    // `raggiungibile` has three cases: this line tests whether there is a value at all, the next
    // one reads it. Merging the two would show an untested NAS as not responding.
    if (!stato->raggiungibile)
        return PastigliaNas{QStringLiteral("Non verificato"), Ruolo::campo, Ruolo::tenue};
    if (*stato->raggiungibile)
        return PastigliaNas{QStringLiteral("Raggiungibile"), Ruolo::verdeFondo, Ruolo::verdeTesto};
    return PastigliaNas{QStringLiteral("Non risponde"), Ruolo::rossoFondo, Ruolo::rossoTesto};
}

// The first case that applies wins: check in progress, failed request, NAS not linked, then the
// details. Only a failed request sets the error flag; an error reported inside the state is joined
// to the normal line as its first part.
RigaNas rigaNas(const std::optional<StatoNas> &stato, const std::optional<QString> &errore, bool controllo, const QDateTime &ora)
{
    if (controllo)
        return {QStringLiteral("Controllo il NAS…"), false};
    if (errore)
        return {*errore, true};
    if (!stato || !stato->configurato)
        return {QStringLiteral("Collega il Synology per copiare file e fare il backup completo."), false};
    QStringList parti;
    if (stato->errore && !stato->errore->isEmpty())
        parti << *stato->errore;
    if (stato->ultimoBackup) {
        QString b = QStringLiteral("Ultimo backup ") + quando(stato->ultimoBackup, ora);
        if (stato->riepilogo && !stato->riepilogo->isEmpty())
            b += QStringLiteral(" · ") + *stato->riepilogo;
        parti << b;
    } else {
        parti << QStringLiteral("Nessun backup completo ancora");
    }
    // A count that is absent or zero adds nothing, so a NAS without backups shows just "Nessun
    // backup completo ancora" when the state has no error.
    if (stato->byteCopiati && *stato->byteCopiati > 0)
        parti << peso(*stato->byteCopiati) + QStringLiteral(" copiati");
    return {parti.join(QStringLiteral(" · ")), false};
}

// ---- entry points ------------------------------------------------------------------------------

namespace {

QList<qint64> idDi(const QList<Nodo> &nodi)
{
    QList<qint64> r;
    for (const Nodo &n : nodi)
        r.append(n.id);
    return r;
}

// The ids are taken by value so that they live in the coroutine's frame while it waits; `api` is
// only borrowed and must outlive the request.
QCoro::Task<std::optional<QString>> copiaOp(DriveApi *api, QList<qint64> ids)
{
    const Json r = co_await ApiExtra::nasCopia(*api, std::move(ids));
    co_return esitoCopiaNas(r);
}

// Shows a saved file in the file manager. The file is there whatever happens: a file manager
// that cannot show it does not turn the download into a failure.
QCoro::Task<> mostraSalvato(QString file)
{
    try {
        co_await StatoApp::mostraNelFinder(std::move(file));
    } catch (...) {
    }
}

QCoro::Task<std::optional<QString>> zipOp(DriveApi *api, QList<qint64> ids, QString nome)
{
    const QString cartella = cartellaDownload();
    // The result is not checked here: if the folder cannot be made, riservaFileZip fails to create
    // its file and throws.
    QDir().mkpath(cartella);
    // Stays outside the try block, because when the reservation itself fails there is no file to
    // give back.
    const QString file = riservaFileZip(cartella, nome);
    try {
        const QString salvato = co_await ApiExtra::scaricaZip(*api, std::move(ids), file);
        co_await mostraSalvato(salvato);
    } catch (...) {
        // The reserved name goes back, unless something has been written there meanwhile.
        const QFileInfo f(file);
        if (f.exists() && !f.isSymLink() && f.size() == 0)
            QFile::remove(file);
        // Thrown on after the cleanup, so that the failed download does not end as a success text.
        throw;
    }
    co_return QStringLiteral("Zip salvato in ") + QFileInfo(cartella).fileName() + QLatin1Char('.');
}

} // namespace

QCoro::Task<> copiaSulNas(QWidget *contesto, StatoApp &app, QList<Nodo> nodi)
{
    // The confirmation can stay open for long, and the widget may be destroyed meanwhile; `vivo`
    // then becomes null.
    const QPointer<QWidget> vivo(contesto);
    if (!app.staff()) {
        avviso(contesto, QStringLiteral("Solo lo staff può copiare sul NAS."), {.errore = true});
        co_return;
    }
    const QList<Nodo> idonei = idoneiNas(nodi);
    if (idonei.isEmpty()) {
        avviso(contesto, QStringLiteral("Scegli file o cartelle di Drive da copiare."), {.errore = true});
        co_return;
    }
    const bool si = co_await conferma(contesto, QStringLiteral("Copia"), messaggioCopiaNas(idonei), QStringLiteral("Copiare sul NAS?"));
    // Refusal and a destroyed widget end the same way, before `contesto` or `app` is touched
    // again.
    if (!si || !vivo)
        co_return;
    avviso(contesto, QStringLiteral("Copia sul NAS in corso…"));
    DriveApi *api = &app.api;
    const QList<qint64> ids = idDi(idonei);
    // Named first: a temporary inside a co_await expression is destroyed twice by this compiler.
    Operazione op = [api, ids] { return copiaOp(api, ids); };
    co_await conAvviso(contesto, std::move(op));
}

QCoro::Task<> scaricaComeZip(QWidget *contesto, StatoApp &app, QList<Nodo> nodi)
{
    const QList<Nodo> idonei = idoneiNas(nodi);
    if (idonei.isEmpty())
        co_return;
    // One view-only item stops the whole download instead of being left out, so the user never
    // gets an archive that silently lacks something. Nothing has been reserved on disk yet.
    for (const Nodo &n : idonei) {
        if (!n.scaricabile) {
            avviso(contesto, QStringLiteral("Alcuni elementi si possono solo vedere: il download non è consentito."), {.errore = true});
            co_return;
        }
    }
    // This is only the wished name: riservaFileZip may number it if the folder already has such a
    // file.
    const QString nome = nomeZip(idonei, app.ora().date());
    avviso(contesto, QStringLiteral("Preparo lo zip…"));
    DriveApi *api = &app.api;
    const QList<qint64> ids = idDi(idonei);
    // The lambda is an ordinary function that copies its captures into the parameters of zipOp,
    // whose frame keeps them. Written as a coroutine itself, it would depend on its captures
    // outliving each wait.
    Operazione op = [api, ids, nome] { return zipOp(api, ids, nome); };
    co_await conAvviso(contesto, std::move(op));
}

// ---- the section -------------------------------------------------------------------------------

std::function<QCoro::Task<std::optional<qint64>>(QWidget *, StatoApp &)> SezioneNas::nuovoCloudNas = [](QWidget *contesto, StatoApp &app) {
    // The default way to link the NAS. It sits in a replaceable std::function, which may also be
    // empty; collega() tests for that before calling it.
    return mostraNuovoCloud(contesto, app, OpzioniNuovoCloud{.esistente = std::nullopt, .nasCasa = true});
};

SezioneNas::SezioneNas(StatoApp &app, QWidget *parent)
    : QWidget(parent), _app(app)
{
    setObjectName(QStringLiteral("sezioneNas"));
    auto *colonna = new QVBoxLayout(this);
    colonna->setContentsMargins(0, 0, 0, 0);
    colonna->setSpacing(10);

    _riga = new QHBoxLayout;
    _riga->setSpacing(12);
    _riga->addWidget(new amm::Distintivo(simbolo("server"), 40, 11), 0, Qt::AlignTop);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(3);
    auto *capo = new QHBoxLayout;
    capo->setSpacing(8);
    _nome = etichetta(QStringLiteral("NAS di casa"), Ruolo::testo, 15, 700);
    _nome->setElidi(true);
    capo->addWidget(_nome, 0);
    _pastiglia = new Pastiglia(QString(), QColor(), QColor());
    _pastiglia->setObjectName(QStringLiteral("pastigliaNas"));
    capo->addWidget(_pastiglia, 0);
    capo->addStretch(1);
    testi->addLayout(capo);
    _linea = amm::paragrafo(QString(), Ruolo::tenue, 13, 2);
    _linea->setObjectName(QStringLiteral("lineaNas"));
    testi->addWidget(_linea);
    _riga->addLayout(testi, 1);
    _aggiorna = new PulsanteIcona(simbolo("aggiorna"), QStringLiteral("Aggiorna"), [this] { avvia(aggiorna()); });
    _aggiorna->setObjectName(QStringLiteral("aggiornaNas"));
    _riga->addWidget(_aggiorna, 0, Qt::AlignTop);
    colonna->addLayout(_riga);

    auto *pulsanti = new QHBoxLayout;
    _collega = new PulsanteOm(QStringLiteral("Collega il NAS"), QStringLiteral("prim"), [this] { avvia(collega()); });
    _collega->setObjectName(QStringLiteral("collegaNas"));
    _collega->setIcona(simbolo("link"));
    pulsanti->addWidget(_collega);
    // Created without an action: mostra() sets or removes it according to `_avvio`.
    _backup = new PulsanteOm(QStringLiteral("Backup completo ora"), QStringLiteral("prim"));
    _backup->setObjectName(QStringLiteral("backupNas"));
    _backup->setIcona(simbolo("archivio"));
    pulsanti->addWidget(_backup);
    pulsanti->addStretch(1);
    colonna->addLayout(pulsanti);
    _nota = amm::paragrafo(QStringLiteral("Per copiare file o cartelle: selezionali e scegli «Copia sul NAS»."), Ruolo::tenue, 12);
    colonna->addWidget(_nota);

    mostra();
    // A request starts with construction, so the section may be gone before the answer arrives;
    // aggiorna() checks for that.
    avvia(aggiorna());
}

void SezioneNas::mostra()
{
    _nome->setText(_stato ? _stato->nome : QStringLiteral("NAS di casa"));
    const std::optional<PastigliaNas> p = pastigliaNas(_stato, _controllo);
    _pastiglia->setVisible(p.has_value());
    if (p) {
        _pastiglia->setTesto(p->testo);
        _pastiglia->setColori(OmColori::colore(p->sfondo, this), OmColori::colore(p->colore, this));
    }
    _aggiorna->setEnabled(!_controllo);
    const RigaNas r = rigaNas(_stato, _errore, _controllo, _app.ora());
    _linea->setText(r.testo);
    _linea->setRuolo(r.errore ? Ruolo::rossoTesto : Ruolo::tenue);
    // No state yet counts as not linked. For the owner exactly one of the two buttons is visible;
    // other users see neither.
    const bool configurato = _stato && _stato->configurato;
    _collega->setVisible(_app.titolare && !configurato);
    _backup->setVisible(_app.titolare && configurato);
    _backup->setText(_avvio ? QStringLiteral("Avvio…") : QStringLiteral("Backup completo ora"));
    // While a start is in progress the button has no action, so another click cannot call
    // backupOra() again.
    if (_avvio)
        _backup->setAzione({});
    else
        _backup->setAzione([this] { avvia(backupOra()); });
    _nota->setVisible(configurato);
}

// Failures of the request are caught and kept as the line's error text, so callers can await this
// without handling them.
QCoro::Task<> SezioneNas::aggiorna()
{
    const QPointer<SezioneNas> io(this);
    _controllo = true;
    _errore.reset();
    mostra();
    // The outcome goes into locals first, because the members may no longer exist when the request
    // returns.
    std::optional<StatoNas> stato;
    std::optional<QString> errore;
    try {
        stato = co_await ApiExtra::nasStato(_app.api);
    } catch (...) {
        errore = messaggioErrore(std::current_exception());
    }
    if (!io)
        co_return;
    // A failed request leaves the previous state in place: name and buttons stay as they were
    // while the line shows the error.
    if (stato)
        _stato = stato;
    _errore = errore;
    _controllo = false;
    mostra();
}

namespace {
// A free function holding a QPointer, so the backup request can finish even if the section is
// closed while it runs.
QCoro::Task<std::optional<QString>> backupOp(DriveApi *api, QPointer<SezioneNas> sezione)
{
    const Json r = co_await ApiExtra::nasBackupOra(*api);
    // The section is refreshed before the text is returned. A refresh that fails does not turn a
    // started backup into a failure, since aggiorna() keeps its error to itself.
    if (sezione)
        co_await sezione->aggiorna();
    if (r.is_object() && r.contains("messaggio") && r["messaggio"].is_string()) {
        const QString m = QString::fromStdString(r["messaggio"].get<std::string>());
        if (!m.isEmpty())
            co_return m;
    }
    co_return QStringLiteral("Backup avviato: al termine lo stato si aggiorna.");
}
} // namespace

QCoro::Task<> SezioneNas::backupOra()
{
    const QPointer<SezioneNas> io(this);
    const bool si = co_await conferma(this, QStringLiteral("Avvia backup"),
                                      QStringLiteral("Tutto il Drive (staff e clienti) viene copiato sul NAS di casa. Può durare a lungo: il "
                                                     "server lo fa in sottofondo."),
                                      QStringLiteral("Backup completo ora?"));
    if (!si || !io)
        co_return;
    // Set only after the confirmation, and held until conAvviso is done, which includes the
    // refresh made by backupOp.
    _avvio = true;
    mostra();
    DriveApi *api = &_app.api;
    Operazione op = [api, io] { return backupOp(api, io); };
    co_await conAvviso(this, std::move(op));
    if (!io)
        co_return;
    _avvio = false;
    mostra();
}

QCoro::Task<> SezioneNas::collega()
{
    const QPointer<SezioneNas> io(this);
    if (!nuovoCloudNas) {
        avviso(this, QStringLiteral("Il collegamento di un cloud non è ancora disponibile in questa versione."), {.errore = true});
        co_return;
    }
    const std::optional<qint64> id = co_await nuovoCloudNas(this, _app);
    // Without an id nothing was linked, so there is nothing to reload.
    if (!id || !io)
        co_return;
    co_await _app.caricaCloud();
    // Tested a second time because loading the clouds is another wait in which the section can
    // disappear.
    if (io)
        co_await aggiorna();
}

} // namespace om
