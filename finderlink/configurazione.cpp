/*
 * Builds the account's configuration from the host's file and the stored token, then uses it to
 * translate between the service's JSON nodes and the system's items and containers. Reading goes
 * from leggi through daJson, which replaces unusable values with defaults; the members do not
 * change afterwards. In one direction a node becomes an item under the container where this
 * account sees it, which depends on staff or client and, for shared items, on the common item map.
 * In the other, destinazione turns a container into the ids that create and move actions need.
 */
#include "finderlink/configurazione.h"

#include "finderlink/identificatori.h"
#include "finderlink/mappa_cloud.h"

#include "piattaforma/file_provider/contenitore.h"
#include "piattaforma/file_provider/estensione.h"
#include "piattaforma/file_provider/portachiavi.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace om {

namespace {

[[noreturn]] void nonAutenticato() { throw fp::EccezioneFp(fp::Errore::fileProvider(fp::codice::nonAutenticato)); }

[[noreturn]] void erroreFile(int numero)
{
    throw fp::EccezioneFp({fp::DominioErrore::posix, numero,
                           QStringLiteral("Non riesco a leggere la configurazione (%1).").arg(QString::fromLocal8Bit(std::strerror(numero)))});
}

// The whole file. A missing file means that the host has not configured the extension (or has
// switched it off): not authenticated, so that the system repeats the work once the host reports
// a new configuration. Other failures are the file system's own.
QByteArray leggiFile(const QString &percorso)
{
    const QByteArray p = QFile::encodeName(percorso);
    const int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            nonAutenticato();
        erroreFile(errno);
    }
    QByteArray r;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved before close, which may overwrite errno.
            const int numero = errno;
            ::close(fd);
            erroreFile(numero);
        }
        if (n == 0)
            break;
        r.append(buffer, n);
    }
    ::close(fd);
    return r;
}

// Every element an object, else no element at all.
bool listaDiOggetti(const Json &file, const char *chiave)
{
    // A true result also promises that the key exists and holds an array, so daJson can use at()
    // without checks. An empty array passes and gives an empty list.
    const auto it = file.find(chiave);
    if (it == file.end() || !it->is_array())
        return false;
    for (const auto &x : *it)
        if (!x.is_object())
            return false;
    return true;
}

} // namespace

QString gruppoCondiviso() { return fp::gruppoCondiviso(); }

Configurazione::Configurazione(QString token, QString base, bool staff, std::optional<qint64> clienteId,
                               QList<SpazioConfigurato> spazi, QList<CloudConfigurato> cloud)
    : _token(std::move(token)), _base(std::move(base)), _staff(staff), _clienteId(clienteId), _spazi(std::move(spazi)),
      _cloud(std::move(cloud))
{
}

QString Configurazione::basePredefinita()
{
    return QStringLiteral("https://") + QStringLiteral(OM_CONSOLE_HOST) + QStringLiteral("/api/app/v2/index.php");
}

QCoro::Task<Configurazione> Configurazione::leggi()
{
    const auto cartella = fp::contenitoreGruppo(gruppoCondiviso());
    if (!cartella)
        nonAutenticato();
    const Json file = leggiJson(leggiFile(*cartella + QStringLiteral("/drive.json")));
    if (!file.is_object())
        nonAutenticato();
    std::optional<QString> token;
    // Only the store's own error is absorbed; any other exception reaches the caller.
    try {
        token = co_await fp::leggiTokenCondiviso();
    } catch (const fp::ErrorePortachiavi &) {
        // A store that cannot be read gives no token, like a missing entry.
        token.reset();
    }
    // An empty entry counts as no token, so no request goes out with an empty bearer.
    if (!token || token->isEmpty())
        nonAutenticato();
    co_return daJson(file, *token);
}

Configurazione Configurazione::daJson(const Json &file, QString token)
{
    QList<SpazioConfigurato> spazi;
    if (listaDiOggetti(file, "spazi")) {
        // A space without "cliente_id" is kept, since a missing id denotes the staff's own space.
        for (const auto &s : file.at("spazi"))
            spazi.append({interoDi(s, "cliente_id"), testoDi(s, "nome").value_or(QStringLiteral("Spazio"))});
    }
    QList<CloudConfigurato> cloud;
    if (listaDiOggetti(file, "cloud")) {
        for (const auto &c : file.at("cloud")) {
            const auto id = interoDi(c, "id");
            // Unlike a space, a cloud cannot be addressed without its id, so the entry is dropped
            // and the others stay.
            if (!id)
                continue;
            // Only "vedere" makes a cloud read-only: {"id": 4} gives cloud 4, named "Cloud",
            // modifiable.
            cloud.append({*id, testoDi(c, "nome").value_or(QStringLiteral("Cloud")), !testoUguale(c, "permesso", "vedere")});
        }
    }
    // Everyone is staff unless "tipo" is "cliente", so a file without "tipo" gives a staff
    // configuration.
    return Configurazione(std::move(token), testoDi(file, "base").value_or(basePredefinita()),
                          !testoUguale(file, "tipo", "cliente"), interoDi(file, "cliente_id"), std::move(spazi),
                          std::move(cloud));
}

fp::Identificatore Configurazione::genitore(const Json &nodo) const
{
    if (const auto p = interoDi(nodo, "parent_id"))
        return idNodoDi(*p);
    const auto cliente = interoDi(nodo, "cliente_id");
    // For client 12, a node without a folder and with "cliente_id" 12 lies in the root, one with
    // 15 among the shared items. For staff the same two lie in the spaces of clients 12 and 15,
    // and one without the id in the team's space.
    if (!_staff)
        return cliente == _clienteId ? fp::radice() : idCondivisi();
    return cliente ? idSpazio(*cliente) : idTeam();
}

// The change feed and a lookup name a shared item's own folder, which a client may not see: the
// item would move under a container the system cannot reach. It stays where the client reached it.
fp::Identificatore Configurazione::genitoreRaggiunto(const Json &nodo) const
{
    // The map is asked only for a client's node that has a folder in another space; without a
    // folder, genitore already answers with the shared container.
    if (!_staff && interoDi(nodo, "parent_id") && interoDi(nodo, "cliente_id") != _clienteId
        && MappaCloud::comune().traCondivisi(idNodoDi(interoDi(nodo, "id").value_or(0))))
        return idCondivisi();
    return genitore(nodo);
}

ElementoFl Configurazione::elemento(const Json &nodo, std::optional<fp::Identificatore> genitoreVisibile) const
{
    // Missing fields take defaults, such as id 0 and size 0. The date is looked up only after
    // contains, because indexing a constant JSON object needs an existing key.
    return std::make_shared<const Elemento>(DatiElemento{
        .id = idNodoDi(interoDi(nodo, "id").value_or(0)),
        .genitore = genitoreVisibile ? *genitoreVisibile : genitoreRaggiunto(nodo),
        .nome = testoDi(nodo, "nome").value_or(QStringLiteral("senza nome")),
        .cartella = testoUguale(nodo, "tipo", "cartella"),
        .modificabile = testoUguale(nodo, "permesso", "modificare"),
        .virtuale = false,
        .dimensione = interoDi(nodo, "dimensione").value_or(0),
        .modificato = nodo.is_object() && nodo.contains("modificato_il") ? leggiData(nodo["modificato_il"]) : std::nullopt,
        .versione = interoDi(nodo, "versione").value_or(0),
        .seq = interoDi(nodo, "seq").value_or(0),
    });
}

Destinazione Configurazione::destinazione(const fp::Identificatore &id) const
{
    if (const auto n = idNodo(id))
        return {*n, std::nullopt};
    // Both ids left empty mean the staff's space.
    if (id == idTeam())
        return {};
    // The client's number follows the prefix: "s-15" gives client 15 and no parent.
    if (const auto c = numeroDopo(id, QLatin1StringView("s-")))
        return {std::nullopt, *c};
    // The root is a place for files only for a client, whose own space it is; for staff it falls
    // through to the refusal.
    if (id == fp::radice() && !_staff)
        return {std::nullopt, _clienteId};
    throw fp::EccezioneFp(fp::Errore::cocoa(fp::codice::nonPermesso,
                                            QStringLiteral("Qui non si possono creare file: usa uno spazio o una cartella.")));
}

} // namespace om
