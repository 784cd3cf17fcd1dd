#include "app/sync/stato_salvato.h"

#include "app/errori.h"
#include "app/lettura.h"
#include "app/sync/regole_sync.h"

#include <QFile>

namespace om {

using namespace lettura;

Voce Voce::da(const Json &o)
{
    if (!o.is_object())
        throw ErroreTipo("una voce dello stato dovrebbe essere un oggetto");
    Voce v;
    const Json *p = valore(o, "p");
    const Json *t = valore(o, "t");
    if (!p || !p->is_string() || !t || !t->is_string())
        throw ErroreTipo("percorso e tipo di una voce dovrebbero essere testi");
    v.p = qs(p->get<std::string>());
    v.t = qs(t->get<std::string>());
    // The engine deletes and renames at these paths: one that leaves the root is never taken.
    if (!relativoValido(v.p))
        throw ErroreTipo("percorso di una voce fuori dalla cartella");
    if (v.t != QLatin1String("file") && v.t != QLatin1String("cartella"))
        throw ErroreTipo("tipo di una voce sconosciuto");
    v.v = numeroRichiesto(o, "v");
    v.d = numeroRichiesto(o, "d");
    v.m = numeroRichiesto(o, "m");
    if (const Json *s = valore(o, "s"); s && s->is_string())
        v.s = qs(s->get<std::string>());
    // Added later: an entry without it is read as before.
    if (valore(o, "c"))
        v.c = numeroRichiesto(o, "c");
    return v;
}

Json Voce::json() const
{
    Json o = Json::object();
    o["p"] = ss(p);
    o["t"] = ss(t);
    o["v"] = this->v;
    o["s"] = s ? Json(ss(*s)) : Json(nullptr);
    o["d"] = d;
    o["m"] = m;
    if (c)
        o["c"] = c;
    return o;
}

QString nomeFileStato(const Utente &utente)
{
    QString tipo = utente.tipo;
    for (QChar &c : tipo) {
        const char16_t u = c.unicode();
        const bool ammesso = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-'
                             || u == u'_';
        if (!ammesso)
            c = QLatin1Char('-');
    }
    return QStringLiteral("sync_stato_%1_%2.json").arg(tipo, QString::number(utente.id));
}

Json jsonNodoSalvato(const Nodo &n)
{
    auto opzionale = [](const auto &x) { return x ? Json(*x) : Json(nullptr); };
    Json o = Json::object();
    o["id"] = n.id;
    o["tipo"] = ss(n.tipo);
    o["nome"] = ss(n.nome);
    o["parent_id"] = opzionale(n.parentId);
    o["cliente_id"] = opzionale(n.clienteId);
    o["dimensione"] = n.dimensione;
    o["sha256"] = n.sha256 ? Json(ss(*n.sha256)) : Json(nullptr);
    o["versione"] = n.versione;
    o["permesso"] = n.permesso ? Json(ss(*n.permesso)) : Json(nullptr);
    o["scaricabile"] = n.scaricabile;
    return o;
}

Json jsonStato(const QString &radice, qint64 seq, const QMap<qint64, Nodo> &nodi, const QMap<qint64, Voce> &voci,
               const QList<FuoriStrada> &fuoriStrada, const QList<CaricamentoAperto> &caricamenti,
               std::optional<qint64> dispositivo)
{
    Json server = Json::array();
    for (const Nodo &n : nodi)
        server.push_back(jsonNodoSalvato(n));
    // Appended to the object's list as they come: the ids of a map are unique, and the ordered
    // object's own insert looks for each key from the start, which for a large folder makes
    // every save cost the square of its entries.
    Json locale = Json::object();
    auto &elenco = static_cast<Json::object_t::Container &>(locale.get_ref<Json::object_t &>());
    elenco.reserve(size_t(voci.size()));
    for (auto it = voci.cbegin(); it != voci.cend(); ++it)
        elenco.emplace_back(std::to_string(it.key()), it->json());
    Json o = Json::object();
    o["radice"] = ss(radice);
    o["seq"] = seq;
    o["server"] = std::move(server);
    o["locale"] = std::move(locale);
    // Only while a copy is out of the way: otherwise the file is as it always was.
    if (!fuoriStrada.isEmpty()) {
        Json fuori = Json::array();
        for (const FuoriStrada &f : fuoriStrada)
            fuori.push_back(Json{{"id", f.id}, {"da", ss(f.da)}, {"via", ss(f.via)}});
        o["fuori_strada"] = std::move(fuori);
    }
    if (!caricamenti.isEmpty()) {
        Json aperti = Json::array();
        for (const CaricamentoAperto &c : caricamenti)
            aperti.push_back(Json{{"p", ss(c.p)}, {"s", ss(c.s)}, {"d", c.d}, {"m", c.m}});
        o["caricamenti"] = std::move(aperti);
    }
    if (dispositivo)
        o["dispositivo"] = *dispositivo;
    return o;
}

StatoSalvato leggiFileStato(const QString &file, const QString &radice)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray dati = f.readAll();
    if (!entroProfondita(dati))
        return {};
    // Read into sorted objects: the ordered kind looks for every key it inserts among those before
    // it, which for the entries of a large folder costs the square of their number. Each entry is
    // small and is read as the rest of the system reads JSON.
    using Ordinato = nlohmann::json;
    const Ordinato o = Ordinato::parse(dati.constData(), dati.constData() + dati.size(), nullptr, false);
    try {
        if (!o.is_object())
            return {};
        const auto r = o.find("radice");
        if (r == o.end() || !r->is_string() || qs(r->get<std::string>()) != radice)
            return {};
        const auto numero = o.find("seq");
        const auto server = o.find("server");
        const auto locale = o.find("locale");
        if (numero == o.end() || server == o.end() || !server->is_array() || locale == o.end() || !locale->is_object())
            return {};
        StatoSalvato s;
        s.seq = numeroRichiesto(Json{{"seq", Json(*numero)}}, "seq");
        for (const Ordinato &e : *server) {
            const Nodo n = Nodo::da(elementoOggetto(Json(e), "server"));
            s.nodi.insert(n.id, n);
        }
        for (auto it = locale->begin(); it != locale->end(); ++it) {
            const auto id = interoDaTesto(qs(it.key()));
            if (!id)
                return {};
            s.voci.insert(*id, Voce::da(Json(it.value())));
        }
        if (const auto fuori = o.find("fuori_strada"); fuori != o.end()) {
            if (!fuori->is_array())
                return {};
            for (const Ordinato &e : *fuori) {
                const Json f = elementoOggetto(Json(e), "fuori_strada");
                const Json *da = valore(f, "da");
                const Json *via = valore(f, "via");
                if (!da || !da->is_string() || !via || !via->is_string())
                    return {};
                FuoriStrada r{numeroRichiesto(f, "id"), qs(da->get<std::string>()), qs(via->get<std::string>())};
                // The engine renames at these paths: only its own intermediate names below the root.
                if (!relativoValido(r.da) || !relativoValido(r.via) || !r.via.endsWith(suffissoRinomina))
                    return {};
                s.fuoriStrada.append(r);
            }
        }
        if (const auto aperti = o.find("caricamenti"); aperti != o.end()) {
            if (!aperti->is_array())
                return {};
            for (const Ordinato &e : *aperti) {
                const Json c = elementoOggetto(Json(e), "caricamenti");
                const Json *p = valore(c, "p");
                const Json *h = valore(c, "s");
                if (!p || !p->is_string() || !h || !h->is_string())
                    return {};
                CaricamentoAperto a{qs(p->get<std::string>()), qs(h->get<std::string>()), numeroRichiesto(c, "d"),
                                    numeroRichiesto(c, "m")};
                if (!relativoValido(a.p))
                    return {};
                s.caricamenti.append(a);
            }
        }
        if (const auto d = o.find("dispositivo"); d != o.end())
            s.dispositivo = numeroRichiesto(Json{{"d", Json(*d)}}, "d");
        s.perLaRadice = true;
        return s;
    } catch (...) {
        return {};
    }
}

} // namespace om
