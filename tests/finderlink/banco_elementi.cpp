/*
 * Sets up one test case and translates between the short names its tables use and the identifiers
 * that the extension and the service exchange. The constructor seeds the service and only then
 * starts it; configura writes an account's configuration and token from the ids gathered there. id
 * and nome work in opposite directions over the same two maps, while items inside a cloud go
 * through the shared MappaCloud. After an operation, azioni turns the service's request log into
 * text and empties it.
 */
#include "banco_elementi.h"

#include "drive_modello.h"

#include "finderlink/estensione.h"
#include "finderlink/mappa_cloud.h"

#include "piattaforma/file_provider/errore.h"

namespace om::prova {

namespace fp = piattaforma::fp;

BancoElementi::BancoElementi() : servizio(std::make_unique<Servizio>())
{
    // seminaDrive and seminaCloud lock the service's mutex themselves, so they stay outside the
    // block below, which takes the same lock.
    drive = seminaDrive(*servizio);
    for (const char *nome : {"A", "B", "C"})
        cloud.insert(QLatin1String(nome), seminaCloud(*servizio));
    {
        std::lock_guard blocco(servizio->mutex());
        // The qualified name is needed because the member drive hides the function of the same
        // name.
        auto &d = om::prova::drive(*servizio);
        auto &c = d.creaCartella("Circolari", std::nullopt, std::nullopt, servizio->adesso());
        c.condivisioni[101] = "vedere";
        circolari = c.id;
    }
    // "ignoto" sits among the real nodes, so id needs no special case for it and nome gives it
    // back as "n:ignoto" instead of "n-inesistente".
    _nodi = {{"Contratti", drive.contratti}, {"Quadro", drive.quadro},       {"Riservato", drive.riservato},
             {"Listino", drive.listino},     {"Bilancio", drive.bilancio},   {"Fatture", drive.fatture},
             {"Preventivo", drive.preventivo}, {"Nota", drive.nota},         {"Guida", drive.guida},
             {"Manuale", drive.manuale},     {"Circolari", circolari},       {"ignoto", 987654}};
    servizio->avvia();
}

BancoElementi::~BancoElementi() { servizio->ferma(); }

void BancoElementi::configura(const QString &conto)
{
    // Only the file goes away here; a token written by an earlier call stays in the credential
    // store.
    if (conto == QLatin1String("nessuno")) {
        togliConfigurazione();
        return;
    }
    const bool staff = conto == QLatin1String("staff");
    Json cfg = staff ? configurazioneStaff(*servizio) : configurazioneCliente(*servizio);
    cfg["cloud"] = Json::array({cloudConfigurato(cloud["A"], "Archivio"), cloudConfigurato(cloud["B"], "Società"),
                                cloudConfigurato(cloud["C"], "Sola vista", "vedere")});
    scriviConfigurazione(cfg);
    scriviToken(QString::fromStdString(staff ? drive.tokenStaff : drive.tokenCliente));
}

QString BancoElementi::id(const QString &nome) const
{
    if (nome == QLatin1String("radice"))
        return fp::radice();
    if (nome == QLatin1String("cestino"))
        return fp::cestino();
    // The two "ignoto" names must be tested before the general prefixes: "c:ignoto" would
    // otherwise be looked up in the map, miss, and become "c-0".
    if (nome == QLatin1String("k:ignoto"))
        return QStringLiteral("k-%1-00000000-0000-0000-0000-000000000000").arg(cloud["A"]);
    if (nome == QLatin1String("c:ignoto"))
        return QStringLiteral("c-999");
    if (nome.startsWith(QLatin1String("n:")))
        return QStringLiteral("n-%1").arg(_nodi.value(nome.mid(2)));
    if (nome.startsWith(QLatin1String("c:")))
        return QStringLiteral("c-%1").arg(cloud.value(nome.mid(2)));
    if (nome.startsWith(QLatin1String("k:"))) {
        const QString resto = nome.mid(2);
        // Only the first colon splits: "k:A:Documenti/a.pdf" leaves "A:Documenti/a.pdf", so due is
        // 1, the cloud is "A" and the path "Documenti/a.pdf".
        const qsizetype due = resto.indexOf(QLatin1Char(':'));
        return MappaCloud::comune().ident(cloud.value(resto.left(due)), resto.mid(due + 1));
    }
    return nome;
}

QString BancoElementi::nome(const QString &id) const
{
    if (id == fp::radice())
        return QStringLiteral("radice");
    if (id == fp::cestino())
        return QStringLiteral("cestino");
    if (id.startsWith(QLatin1String("@nuovo-")))
        return QStringLiteral("modello");
    for (auto it = cloud.begin(); it != cloud.end(); ++it)
        if (id == QStringLiteral("c-%1").arg(it.value()))
            return QStringLiteral("c:") + it.key();
    if (id.startsWith(QLatin1String("k-"))) {
        const auto dove = MappaCloud::comune().posizione(id);
        if (!dove)
            return QStringLiteral("k-?");
        return QStringLiteral("k:%1:%2").arg(cloud.key(dove->cloud, QStringLiteral("?")), dove->percorso);
    }
    if (id.startsWith(QLatin1String("n-"))) {
        bool ok = false;
        const long long n = id.mid(2).toLongLong(&ok);
        // Seeded nodes are matched before the service is asked, so one deleted during the test
        // keeps its table name. A text that is no number leaves ok false and ends as
        // "n-inesistente".
        for (auto it = _nodi.begin(); it != _nodi.end(); ++it)
            if (ok && it.value() == n)
                return QStringLiteral("n:") + it.key();
        std::lock_guard blocco(servizio->mutex());
        const auto *nodo = om::prova::drive(*servizio).trova(n);
        return ok && nodo && !nodo->cancellato ? QStringLiteral("n-nuovo") : QStringLiteral("n-inesistente");
    }
    return id;
}

QString BancoElementi::espandi(QString testo) const
{
    for (auto it = _nodi.begin(); it != _nodi.end(); ++it)
        testo.replace(QLatin1Char('%') + it.key() + QLatin1Char('%'), QString::number(it.value()));
    for (auto it = cloud.begin(); it != cloud.end(); ++it)
        testo.replace(QLatin1Char('%') + it.key() + QLatin1Char('%'), QString::number(it.value()));
    return testo;
}

QString BancoElementi::descrivi(const fp::Elemento &e) const
{
    return QStringLiteral("%1 in %2 «%3»").arg(nome(e.identificatore()), nome(e.genitore()), e.nomeFile());
}

QString BancoElementi::esito(std::exception_ptr e) { return fp::testo(FileProviderExtension::errore(e)); }

QStringList BancoElementi::azioni()
{
    QStringList r;
    for (const auto &richiesta : servizio->registro()) {
        QString riga = QString::fromStdString(richiesta.azione);
        if (richiesta.metodo == "GET") {
            QStringList query;
            for (const auto &[k, v] : richiesta.query)
                if (k != "path")
                    query.append(QString::fromStdString(k + "=" + v));
            riga += QLatin1Char(' ') + query.join(QLatin1Char('&'));
        } else if (richiesta.json.is_object()) {
            // Works on a copy of the body; erasing a key that is absent changes nothing.
            Json corpo = richiesta.json;
            corpo.erase("sha256");
            corpo.erase("caricamento");
            riga += QLatin1Char(' ') + QString::fromStdString(corpo.dump());
        }
        r.append(riga);
    }
    servizio->svuotaRegistro();
    return r;
}

void BancoElementi::senzaDati(const std::string &azione)
{
    Guasto g;
    g.stato = 200;
    // The answer passes a check for success but its data object is empty, so the caller meets the
    // missing fields themselves.
    g.corpo = R"({"success":true,"data":{}})";
    g.volte = 1;
    servizio->guasto(azione, g);
}

} // namespace om::prova
