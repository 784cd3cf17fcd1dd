/*
 * Drives the Finder location by sending named calls over one method channel to the host.
 * Activation sends the configuration, rebuilds the location when the stored layout version
 * differs, switches it on, asks for its folder and starts a repeating signal; a failure in these
 * steps ends in a full deactivation. The linked clouds, the reported folder and the timer are
 * static state shared by all callers, so the clouds must be set before a configuration is built.
 * The last function stands apart and words the notice about new files.
 */
#include "app/file_provider_mac.h"

#include "app/asincrono.h"
#include "app/notifiche.h"
#include "app/preferenze.h"
#include "piattaforma/canali.h"
#include "piattaforma/domini.h"
#include "piattaforma/info_applicazione.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

namespace om {

namespace {

piattaforma::CanaleMetodi canale() { return piattaforma::CanaleMetodi(FileProviderMac::nomeCanale()); }

// The channel is a local of the coroutine, so it lives in its frame until the host has answered;
// the arguments are taken by value for the same reason.
QCoro::Task<QVariant> chiama(QString metodo, QVariant argomenti = {})
{
    const auto c = canale();
    co_return co_await c.chiama(metodo, argomenti);
}

// A call whose failure nobody needs to hear about.
QCoro::Task<> chiamaSenzaEsito(QString metodo)
{
    try {
        (void)co_await chiama(metodo);
    } catch (...) {
    }
}

// An absent number travels as a null QVariant, so the key stays in the map with no value.
QVariant opzionale(const std::optional<qint64> &n) { return n ? QVariant::fromValue<qint64>(*n) : QVariant(); }

} // namespace

QString FileProviderMac::nomeCanale()
{
    return piattaforma::infoApplicazione().identificatore + QStringLiteral("/fileprovider");
}

bool FileProviderMac::disponibileDa(const QString &eseguibile)
{
    // The first ".app/" counts, so a bundle nested in another resolves to the outer one.
    // "/Applications/X.app/Contents/MacOS/X" is cut at index 15 to "/Applications/X", and the
    // suffix is then put back with the plug-in path.
    const int app = eseguibile.indexOf(QLatin1String(".app/"));
    if (app < 0)
        return false;
    return QFileInfo(eseguibile.left(app) + QStringLiteral(".app/Contents/PlugIns/FinderLink.appex")).isDir();
}

bool FileProviderMac::disponibile() { return piattaforma::gestoreDomini()->disponibile(); }

QTimer *FileProviderMac::orologioSegnale()
{
    // Created once, at the first call, and owned by the application object, which must exist by
    // then. It is returned stopped; `attiva` starts it.
    static QTimer *orologio = [] {
        auto *t = new QTimer(QCoreApplication::instance());
        // Nobody waits for this call, which is why `segnala` swallows its own failures.
        QObject::connect(t, &QTimer::timeout, t, [] { om::avvia(segnala()); });
        return t;
    }();
    return orologio;
}

QVariantMap FileProviderMac::configurazione(const QList<Spazio> &spazi, const QString &token, const Utente &utente)
{
    QVariantList listaSpazi;
    for (const Spazio &s : spazi)
        listaSpazi.append(QVariantMap{{QStringLiteral("cliente_id"), opzionale(s.clienteId)}, {QStringLiteral("nome"), s.nome}});
    QVariantList listaCloud;
    for (const CloudCollegato &c : std::as_const(cloud)) {
        if (!c.attivo())
            continue;
        listaCloud.append(QVariantMap{{QStringLiteral("id"), QVariant::fromValue<qint64>(c.id)},
                                      {QStringLiteral("nome"), c.nome},
                                      {QStringLiteral("permesso"), c.permesso}});
    }
    // A staff account is sent as "admin" with a null "cliente_id"; another account, say with id 7,
    // as "cliente" with 7.
    return QVariantMap{
        {QStringLiteral("token"), token},
        {QStringLiteral("tipo"), utente.staff() ? QStringLiteral("admin") : QStringLiteral("cliente")},
        {QStringLiteral("cliente_id"), utente.staff() ? QVariant() : QVariant::fromValue<qint64>(utente.id)},
        {QStringLiteral("spazi"), listaSpazi},
        {QStringLiteral("cloud"), listaCloud},
    };
}

QCoro::Task<> FileProviderMac::configura(QList<Spazio> spazi, QString token, Utente utente)
{
    (void)co_await chiama(QStringLiteral("configura"), configurazione(spazi, token, utente));
}

QCoro::Task<bool> FileProviderMac::attiva(QList<Spazio> spazi, QString token, Utente utente)
{
    if (!disponibile())
        co_return false;
    // co_await is not allowed inside a catch handler, so the handler only records the outcome and
    // the clean-up is awaited after the try block.
    bool riuscita = false;
    try {
        co_await configura(spazi, token, utente);
        // A missing setting reads as 0, which differs from 5, so the first activation on a machine
        // goes through the rebuild too.
        if (preferenze().value(QStringLiteral("fp_versione")).toInt() != versioneCorrente) {
            // An older layout: the location is rebuilt, keeping what the user changed and did
            // not upload yet.
            std::optional<QString> conservati;
            // Set in the handler and acted on after it, again because a handler cannot await. Only
            // an unimplemented method leads to the plain removal here; another failure goes to the
            // outer handler and gives up the activation.
            bool senzaConservare = false;
            try {
                const QVariant percorso = co_await chiama(QStringLiteral("disattivaConservando"));
                if (percorso.metaType().id() == QMetaType::QString)
                    conservati = percorso.toString();
            } catch (const piattaforma::MetodoNonImplementato &) {
                // A host that cannot keep the changed files.
                senzaConservare = true;
            }
            if (senzaConservare)
                (void)co_await chiama(QStringLiteral("disattiva"));
            // A missing or empty path means the host named no folder of kept files, so the user is
            // told nothing.
            if (conservati && !conservati->isEmpty())
                co_await Notifiche::comune().mostra(
                    QStringLiteral("Modifiche non caricate tenute da parte"),
                    QStringLiteral("La cartella Drive nel Finder è stata aggiornata. I file cambiati e non ancora caricati "
                                   "sono in «")
                        + *conservati + QStringLiteral("»: ricaricali in Drive."));
            // The removal deleted the configuration.
            co_await configura(spazi, token, utente);
            // Stored only once the old location is gone and the configuration is back. A failure
            // before this point leaves the old number, so the next activation tries the rebuild
            // again.
            preferenze().setValue(QStringLiteral("fp_versione"), versioneCorrente);
        }
        (void)co_await chiama(QStringLiteral("attiva"));
        // A host that answers with something other than a string leaves the folder unknown, but
        // the activation still counts as successful.
        const QVariant percorso = co_await chiama(QStringLiteral("cartella"));
        if (percorso.metaType().id() == QMetaType::QString)
            cartellaFinder = percorso.toString();
        else
            cartellaFinder.reset();
        // Starting a running timer restarts it, so activating twice still leaves a single signal.
        orologioSegnale()->start(intervalloSegnale);
        riuscita = true;
    } catch (...) {
        riuscita = false;
    }
    if (!riuscita) {
        // Folder sync takes over: nothing of Finder mode may stay behind on the host, neither a
        // location nor the configuration with the account's token.
        co_await disattiva();
    }
    co_return riuscita;
}

QCoro::Task<> FileProviderMac::disattiva()
{
    // The local state is cleared before the wait, so no tick sends a signal while the host is
    // removing the location, and it is cleared even when the host fails.
    orologioSegnale()->stop();
    cartellaFinder.reset();
    co_await chiamaSenzaEsito(QStringLiteral("disattiva"));
}

QCoro::Task<> FileProviderMac::segnala() { co_await chiamaSenzaEsito(QStringLiteral("segnala")); }

QCoro::Task<> FileProviderMac::reimporta() { co_await chiamaSenzaEsito(QStringLiteral("reimporta")); }

QCoro::Task<> FileProviderMac::apriImpostazioni() { co_await chiamaSenzaEsito(QStringLiteral("impostazioni")); }

QCoro::Task<bool> FileProviderMac::abilitata()
{
    try {
        const QVariant r = co_await chiama(QStringLiteral("abilitata"));
        // An answer of another type falls through, like a failure, to the default of true below.
        if (r.metaType().id() == QMetaType::Bool)
            co_return r.toBool();
    } catch (...) {
    }
    co_return true;
}

std::optional<std::pair<QString, QString>> avvisoNuoviFile(const QList<Nodo> &cambiati)
{
    // Holds pointers into `cambiati`, which stays unchanged until the function returns, so no item
    // is copied.
    QList<const Nodo *> nuovi;
    for (const Nodo &n : cambiati)
        if (n.visibile && !n.cancellato && !n.nelCestino && !n.cartella() && n.versione < 2)
            nuovi.append(&n);
    if (nuovi.isEmpty())
        return std::nullopt;
    if (nuovi.size() == 1)
        return std::pair{QStringLiteral("Nuovo file in Drive"), QStringLiteral("«") + nuovi.first()->nome + QStringLiteral("»")};
    // Three new files with "a" first give the title "3 file nuovi in Drive" and the text "«a» e
    // altri 2".
    return std::pair{QString::number(nuovi.size()) + QStringLiteral(" file nuovi in Drive"),
                     QStringLiteral("«") + nuovi.first()->nome + QStringLiteral("» e altri ")
                         + QString::number(nuovi.size() - 1)};
}

} // namespace om
