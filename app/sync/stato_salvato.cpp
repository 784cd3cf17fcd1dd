#include "app/sync/stato_salvato.h"

#include "app/errori.h"
#include "app/file_privati.h"
#include "app/lettura.h"
#include "app/sync/regole_sync.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <unistd.h>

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

Json jsonFuoriStrada(const QList<FuoriStrada> &fuoriStrada)
{
    Json fuori = Json::array();
    for (const FuoriStrada &f : fuoriStrada)
        fuori.push_back(Json{{"id", f.id}, {"da", ss(f.da)}, {"via", ss(f.via)}});
    return fuori;
}

Json jsonCaricamenti(const QList<CaricamentoAperto> &caricamenti)
{
    Json aperti = Json::array();
    for (const CaricamentoAperto &c : caricamenti)
        aperti.push_back(Json{{"p", ss(c.p)}, {"s", ss(c.s)}, {"d", c.d}, {"m", c.m}});
    return aperti;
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
    if (!fuoriStrada.isEmpty())
        o["fuori_strada"] = jsonFuoriStrada(fuoriStrada);
    if (!caricamenti.isEmpty())
        o["caricamenti"] = jsonCaricamenti(caricamenti);
    if (dispositivo)
        o["dispositivo"] = *dispositivo;
    return o;
}

namespace {

// Each fails (ErroreTipo) on what the engine did not write.
QList<FuoriStrada> leggiFuoriStrada(const Json &fuori)
{
    if (!fuori.is_array())
        throw ErroreTipo("copie fuori strada non in elenco");
    QList<FuoriStrada> r;
    for (const Json &e : fuori) {
        const Json f = elementoOggetto(e, "fuori_strada");
        const Json *da = valore(f, "da");
        const Json *via = valore(f, "via");
        if (!da || !da->is_string() || !via || !via->is_string())
            throw ErroreTipo("copia fuori strada senza percorsi");
        FuoriStrada x{numeroRichiesto(f, "id"), qs(da->get<std::string>()), qs(via->get<std::string>())};
        // The engine renames at these paths: only its own intermediate names below the root.
        if (!relativoValido(x.da) || !relativoValido(x.via) || !x.via.endsWith(suffissoRinomina))
            throw ErroreTipo("copia fuori strada fuori dalla cartella");
        r.append(x);
    }
    return r;
}

QList<CaricamentoAperto> leggiCaricamenti(const Json &aperti)
{
    if (!aperti.is_array())
        throw ErroreTipo("caricamenti non in elenco");
    QList<CaricamentoAperto> r;
    for (const Json &e : aperti) {
        const Json c = elementoOggetto(e, "caricamenti");
        const Json *p = valore(c, "p");
        const Json *h = valore(c, "s");
        if (!p || !p->is_string() || !h || !h->is_string())
            throw ErroreTipo("caricamento senza percorso o impronta");
        CaricamentoAperto a{qs(p->get<std::string>()), qs(h->get<std::string>()), numeroRichiesto(c, "d"), numeroRichiesto(c, "m")};
        if (!relativoValido(a.p))
            throw ErroreTipo("caricamento fuori dalla cartella");
        r.append(a);
    }
    return r;
}

StatoSalvato leggiTestoStato(const QByteArray &dati, const QString &radice)
{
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
        if (const auto fuori = o.find("fuori_strada"); fuori != o.end())
            s.fuoriStrada = leggiFuoriStrada(Json(*fuori));
        if (const auto aperti = o.find("caricamenti"); aperti != o.end())
            s.caricamenti = leggiCaricamenti(Json(*aperti));
        if (const auto d = o.find("dispositivo"); d != o.end())
            s.dispositivo = numeroRichiesto(Json{{"d", Json(*d)}}, "d");
        s.perLaRadice = true;
        return s;
    } catch (...) {
        return {};
    }
}

QByteArray leggiTutto(const QString &file, bool *letto)
{
    QFile f(file);
    *letto = f.open(QIODevice::ReadOnly);
    return *letto ? f.readAll() : QByteArray();
}

} // namespace

StatoSalvato leggiFileStato(const QString &file, const QString &radice)
{
    bool letto = false;
    const QByteArray dati = leggiTutto(file, &letto);
    if (!letto)
        return {};
    return leggiTestoStato(dati, radice);
}

QString fileGiornale(const QString &file) { return file + QStringLiteral(".giornale"); }

QByteArray improntaStato(const QByteArray &dati)
{
    unsigned char h[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(dati.constData(), size_t(dati.size()), h, &n, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char *>(h), int(n)).toHex();
}

QByteArray testataGiornale(const QByteArray &base)
{
    return QByteArray::fromStdString(Json{{"giornale", 1}, {"base", base.toStdString()}}.dump()) + '\n';
}

void applicaRigaGiornale(StatoSalvato &s, const Json &riga)
{
    if (!riga.is_object())
        throw ErroreTipo("riga del giornale non oggetto");
    // Checked whole before anything is applied: a line is taken entirely or not at all.
    StatoSalvato nuovo;
    const qint64 seq = numeroRichiesto(riga, "seq");
    QList<Nodo> server;
    if (const Json *e = valore(riga, "server")) {
        if (!e->is_array())
            throw ErroreTipo("elementi del giornale non in elenco");
        for (const Json &n : *e)
            server.append(Nodo::da(elementoOggetto(n, "server")));
    }
    QList<qint64> via;
    if (const Json *e = valore(riga, "via")) {
        if (!e->is_array())
            throw ErroreTipo("elementi tolti non in elenco");
        for (const Json &n : *e) {
            if (!n.is_number_integer())
                throw ErroreTipo("elemento tolto non numerico");
            via.append(n.get<qint64>());
        }
    }
    QList<std::pair<qint64, std::optional<Voce>>> locale;
    if (const Json *e = valore(riga, "locale")) {
        if (!e->is_object())
            throw ErroreTipo("voci del giornale non oggetto");
        for (auto it = e->begin(); it != e->end(); ++it) {
            const auto id = interoDaTesto(qs(it.key()));
            if (!id)
                throw ErroreTipo("voce del giornale senza numero");
            locale.append({*id, it.value().is_null() ? std::nullopt : std::optional<Voce>(Voce::da(it.value()))});
        }
    }
    std::optional<QList<FuoriStrada>> fuori;
    if (const Json *e = valore(riga, "fuori_strada"))
        fuori = leggiFuoriStrada(*e);
    std::optional<QList<CaricamentoAperto>> aperti;
    if (const Json *e = valore(riga, "caricamenti"))
        aperti = leggiCaricamenti(*e);
    std::optional<std::optional<qint64>> dispositivo;
    if (const auto d = riga.find("dispositivo"); d != riga.end())
        dispositivo = d->is_null() ? std::optional<qint64>() : std::optional<qint64>(numeroRichiesto(riga, "dispositivo"));

    s.seq = seq;
    for (const Nodo &n : std::as_const(server))
        s.nodi.insert(n.id, n);
    for (const qint64 id : std::as_const(via))
        s.nodi.remove(id);
    for (const auto &[id, v] : std::as_const(locale)) {
        if (v)
            s.voci.insert(id, *v);
        else
            s.voci.remove(id);
    }
    if (fuori)
        s.fuoriStrada = *fuori;
    if (aperti)
        s.caricamenti = *aperti;
    if (dispositivo)
        s.dispositivo = *dispositivo;
}

StatoSalvato leggiStatoEGiornale(const QString &file, const QString &radice)
{
    bool letto = false;
    const QByteArray dati = leggiTutto(file, &letto);
    const QString giornale = fileGiornale(file);
    if (!letto) {
        // A journal without its file follows nothing.
        QFile::remove(giornale);
        return {};
    }
    StatoSalvato s = leggiTestoStato(dati, radice);
    if (!s.perLaRadice)
        return s;
    s.base = improntaStato(dati);
    s.byte = dati.size();
    bool conGiornale = false;
    const QByteArray righe = leggiTutto(giornale, &conGiornale);
    if (!conGiornale)
        return s;
    qsizetype inizio = righe.indexOf('\n');
    if (inizio < 0 || righe.left(inizio + 1) != testataGiornale(s.base)) {
        // Another content's: the file was written whole after it.
        QFile::remove(giornale);
        return s;
    }
    ++inizio;
    int applicate = 0;
    // Only whole lines: the last one may have been cut by a crash while it was written, and a line
    // that does not read ends the replay (nothing after it can be trusted to follow from it).
    for (qsizetype fine = righe.indexOf('\n', inizio); fine >= 0; inizio = fine + 1, fine = righe.indexOf('\n', inizio)) {
        const Json riga = Json::parse(righe.constData() + inizio, righe.constData() + fine, nullptr, false);
        try {
            applicaRigaGiornale(s, riga);
        } catch (...) {
            break;
        }
        ++applicate;
    }
    if (applicate == 0)
        return s;
    try {
        const QByteArray intero = testoJson(jsonStato(radice, s.seq, s.nodi, s.voci, s.fuoriStrada, s.caricamenti, s.dispositivo));
        scriviFilePrivato(file, intero);
        s.base = improntaStato(intero);
        s.byte = intero.size();
        QFile::remove(giornale);
    } catch (...) {
        s.base.clear();
    }
    return s;
}

} // namespace om
