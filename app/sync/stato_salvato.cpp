#include "app/sync/stato_salvato.h"

#include "app/errori.h"
#include "app/file_privati.h"
#include "app/lettura.h"
#include "app/sync/regole_sync.h"

#include <QFile>
#include <QSet>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <istream>
#include <streambuf>
#include <unistd.h>

namespace om {

using namespace lettura;

ImprontaSalvata::ImprontaSalvata(const QString &testo)
{
    const auto cifra = [](QChar c) -> int {
        const char16_t u = c.unicode();
        return u >= '0' && u <= '9' ? u - '0' : u >= 'a' && u <= 'f' ? u - 'a' + 10 : -1;
    };
    if (testo.size() == 64) {
        std::array<unsigned char, 32> b{};
        bool esadecimale = true;
        for (int k = 0; k < 32 && esadecimale; ++k) {
            const int alta = cifra(testo[2 * k]);
            const int bassa = cifra(testo[2 * k + 1]);
            esadecimale = alta >= 0 && bassa >= 0;
            b[size_t(k)] = static_cast<unsigned char>(alta << 4 | bassa);
        }
        if (esadecimale) {
            _valore = b;
            return;
        }
    }
    _valore = testo;
}

ImprontaSalvata::ImprontaSalvata(const std::optional<QString> &testo)
{
    if (testo)
        *this = ImprontaSalvata(*testo);
}

QString ImprontaSalvata::operator*() const
{
    if (const auto *b = std::get_if<std::array<unsigned char, 32>>(&_valore)) {
        static const char cifre[] = "0123456789abcdef";
        QString t(64, Qt::Uninitialized);
        QChar *d = t.data();
        for (const unsigned char x : *b) {
            *d++ = QLatin1Char(cifre[x >> 4]);
            *d++ = QLatin1Char(cifre[x & 15]);
        }
        return t;
    }
    if (const auto *t = std::get_if<QString>(&_valore))
        return *t;
    return {};
}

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

Json jsonNodoSalvato(const NodoSalvato &n)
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

Json jsonStato(const QString &radice, qint64 seq, const QMap<qint64, NodoSalvato> &nodi, const QMap<qint64, Voce> &voci,
               const QList<FuoriStrada> &fuoriStrada, const QList<CaricamentoAperto> &caricamenti,
               std::optional<qint64> dispositivo)
{
    Json server = Json::array();
    for (const NodoSalvato &n : nodi)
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

void testoStatoAPezzi(const std::function<void(QByteArrayView)> &uscita, const QString &radice, qint64 seq,
                     const QMap<qint64, NodoSalvato> &nodi, const QMap<qint64, Voce> &voci,
                     const QList<FuoriStrada> &fuoriStrada, const QList<CaricamentoAperto> &caricamenti,
                     std::optional<qint64> dispositivo)
{
    // The same bytes as the whole tree printed at once, one record at a time, handed on in pieces:
    // a large folder's text is never held whole, nor beside its tree.
    constexpr qsizetype pezzo = 256 * 1024;
    QByteArray t;
    t.reserve(pezzo + 4096);
    const auto forseConsegna = [&] {
        if (t.size() >= pezzo) {
            uscita(t);
            t.resize(0);
        }
    };
    t += "{\"radice\":";
    t += testoJson(Json(ss(radice)));
    t += ",\"seq\":";
    t += QByteArray::number(seq);
    t += ",\"server\":[";
    bool primo = true;
    for (const NodoSalvato &n : nodi) {
        if (!primo)
            t += ',';
        primo = false;
        t += testoJson(jsonNodoSalvato(n));
        forseConsegna();
    }
    t += "],\"locale\":{";
    primo = true;
    for (auto it = voci.cbegin(); it != voci.cend(); ++it) {
        if (!primo)
            t += ',';
        primo = false;
        t += '"';
        t += QByteArray::number(it.key());
        t += "\":";
        t += testoJson(it->json());
        forseConsegna();
    }
    t += '}';
    if (!fuoriStrada.isEmpty()) {
        t += ",\"fuori_strada\":";
        t += testoJson(jsonFuoriStrada(fuoriStrada));
    }
    if (!caricamenti.isEmpty()) {
        t += ",\"caricamenti\":";
        t += testoJson(jsonCaricamenti(caricamenti));
    }
    if (dispositivo) {
        t += ",\"dispositivo\":";
        t += QByteArray::number(*dispositivo);
    }
    t += '}';
    uscita(t);
}

QByteArray testoStato(const QString &radice, qint64 seq, const QMap<qint64, NodoSalvato> &nodi, const QMap<qint64, Voce> &voci,
                      const QList<FuoriStrada> &fuoriStrada, const QList<CaricamentoAperto> &caricamenti,
                      std::optional<qint64> dispositivo)
{
    QByteArray t;
    testoStatoAPezzi([&t](QByteArrayView pezzo) { t += pezzo; }, radice, seq, nodi, voci, fuoriStrada, caricamenti,
                     dispositivo);
    return t;
}

namespace {

struct LiberaContesto {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

} // namespace

StatoScritto scriviTestoStato(FilePrivatoNuovo &destinazione, const QString &radice, qint64 seq,
                              const QMap<qint64, NodoSalvato> &nodi, const QMap<qint64, Voce> &voci,
                              const QList<FuoriStrada> &fuoriStrada, const QList<CaricamentoAperto> &caricamenti,
                              std::optional<qint64> dispositivo)
{
    const std::unique_ptr<EVP_MD_CTX, LiberaContesto> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
    StatoScritto s;
    testoStatoAPezzi(
        [&](QByteArrayView pezzo) {
            destinazione.scrivi(pezzo);
            EVP_DigestUpdate(ctx.get(), pezzo.data(), size_t(pezzo.size()));
            s.byte += pezzo.size();
        },
        radice, seq, nodi, voci, fuoriStrada, caricamenti, dispositivo);
    unsigned char h[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), h, &n);
    s.impronta = QByteArray(reinterpret_cast<const char *>(h), int(n)).toHex();
    return s;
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

// The file as the parser reads it: in blocks, each added to the fingerprint as it passes, so that
// neither the whole text nor the whole tree of a large folder is ever held at once.
class LetturaImprontata : public std::streambuf
{
public:
    explicit LetturaImprontata(QFile &file) : _file(file), _blocco(1 << 16, Qt::Uninitialized), _ctx(EVP_MD_CTX_new())
    {
        EVP_DigestInit_ex(_ctx, EVP_sha256(), nullptr);
    }
    ~LetturaImprontata() override { EVP_MD_CTX_free(_ctx); }
    LetturaImprontata(const LetturaImprontata &) = delete;
    LetturaImprontata &operator=(const LetturaImprontata &) = delete;

    // Reads what the parser left (nothing, after a whole value) and gives the fingerprint of every
    // byte of the file, with their number; false when the file could not be read to its end.
    bool fine(QByteArray *impronta, qint64 *byte)
    {
        while (underflow() != traits_type::eof())
            setg(_blocco.data(), _blocco.data() + _letti, _blocco.data() + _letti);
        unsigned char h[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(_ctx, h, &n);
        *impronta = QByteArray(reinterpret_cast<const char *>(h), int(n)).toHex();
        *byte = _totale;
        return !_guasto;
    }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        const qint64 n = _file.read(_blocco.data(), _blocco.size());
        if (n <= 0) {
            _guasto = _guasto || n < 0;
            return traits_type::eof();
        }
        EVP_DigestUpdate(_ctx, _blocco.constData(), size_t(n));
        _letti = n;
        _totale += n;
        setg(_blocco.data(), _blocco.data(), _blocco.data() + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    QFile &_file;
    QByteArray _blocco;
    EVP_MD_CTX *_ctx;
    qint64 _letti = 0;
    qint64 _totale = 0;
    bool _guasto = false;
};

// Texts that thousands of records hold alike (a kind, a permission) are kept once and shared.
class Condivisi
{
public:
    void condividi(QString &t)
    {
        if (const auto c = _testi.constFind(t); c != _testi.cend())
            t = *c;
        else if (_testi.size() < 64)
            _testi.insert(t);
    }
    void condividi(std::optional<QString> &t)
    {
        if (t)
            condividi(*t);
    }

private:
    QSet<QString> _testi;
};

// The state in `file`, read record by record: each item and entry is taken as it ends and dropped
// from the parser's tree, so that what is held is the records and never the text or its tree.
// `impronta` and `byte` receive the fingerprint and the size of the file as read.
StatoSalvato leggiStatoDa(QFile &file, const QString &radice, QByteArray *impronta = nullptr, qint64 *byte = nullptr)
{
    // Read into sorted objects: the ordered kind looks for every key it inserts among those before
    // it. Each record is small and is read as the rest of the system reads JSON.
    using Ordinato = nlohmann::json;
    using Evento = Ordinato::parse_event_t;
    LetturaImprontata lettura(file);
    std::istream flusso(&lettura);
    StatoSalvato s;
    Condivisi condivisi;
    std::string sezione;
    std::optional<qint64> chiave;
    const auto tieni = [&](int profondita, Evento evento, Ordinato &letto) -> bool {
        // The records are copied below, and a copy recurses once per level.
        if ((evento == Evento::object_start || evento == Evento::array_start) && profondita >= profonditaMassimaJson)
            throw ErroreTipo("stato annidato troppo in profondità");
        if (profondita == 1 && evento == Evento::key) {
            sezione = letto.get<std::string>();
            return true;
        }
        if (profondita != 2 || (sezione != "server" && sezione != "locale"))
            return true;
        if (evento == Evento::key) {
            chiave = interoDaTesto(qs(letto.get<std::string>()));
            if (!chiave)
                throw ErroreTipo("voce dello stato senza numero");
            return true;
        }
        if (evento == Evento::value || evento == Evento::array_end)
            throw ErroreTipo("elemento dello stato non oggetto");
        if (evento != Evento::object_end)
            return true;
        if (sezione == "server") {
            NodoSalvato n = Nodo::da(Json(letto));
            condivisi.condividi(n.tipo);
            condivisi.condividi(n.permesso);
            const qint64 id = n.id;
            s.nodi.insert(id, std::move(n));
        } else {
            Voce v = Voce::da(Json(letto));
            condivisi.condividi(v.t);
            s.voci.insert(*chiave, std::move(v));
        }
        return false;
    };
    try {
        const Ordinato o = Ordinato::parse(flusso, tieni, false);
        QByteArray fatta;
        qint64 quanti = 0;
        if (!lettura.fine(&fatta, &quanti) || !o.is_object())
            return {};
        const auto r = o.find("radice");
        if (r == o.end() || !r->is_string() || qs(r->get<std::string>()) != radice)
            return {};
        const auto numero = o.find("seq");
        const auto server = o.find("server");
        const auto locale = o.find("locale");
        if (numero == o.end() || server == o.end() || !server->is_array() || locale == o.end() || !locale->is_object())
            return {};
        s.seq = numeroRichiesto(Json{{"seq", Json(*numero)}}, "seq");
        // An entry's content is its item's as last in step: the same text, held once.
        for (auto v = s.voci.begin(); v != s.voci.end(); ++v) {
            if (const auto n = s.nodi.constFind(v.key()); v->s && n != s.nodi.cend() && n->sha256 == v->s)
                v->s = n->sha256;
        }
        if (const auto fuori = o.find("fuori_strada"); fuori != o.end())
            s.fuoriStrada = leggiFuoriStrada(Json(*fuori));
        if (const auto aperti = o.find("caricamenti"); aperti != o.end())
            s.caricamenti = leggiCaricamenti(Json(*aperti));
        if (const auto d = o.find("dispositivo"); d != o.end())
            s.dispositivo = numeroRichiesto(Json{{"d", Json(*d)}}, "d");
        s.perLaRadice = true;
        if (impronta)
            *impronta = fatta;
        if (byte)
            *byte = quanti;
        return s;
    } catch (...) {
        return {};
    }
}

} // namespace

StatoSalvato leggiFileStato(const QString &file, const QString &radice)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return leggiStatoDa(f, radice);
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
    QList<NodoSalvato> server;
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
    for (const NodoSalvato &n : std::as_const(server))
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
    QFile f(file);
    const QString giornale = fileGiornale(file);
    if (!f.open(QIODevice::ReadOnly)) {
        // A journal without its file follows nothing.
        QFile::remove(giornale);
        return {};
    }
    QByteArray base;
    qint64 byte = 0;
    StatoSalvato s = leggiStatoDa(f, radice, &base, &byte);
    f.close();
    s.base = base;
    s.byte = byte;
    if (!s.perLaRadice)
        return s;
    QFile g(giornale);
    if (!g.open(QIODevice::ReadOnly))
        return s;
    if (g.readLine() != testataGiornale(s.base)) {
        // Another content's: the file was written whole after it.
        g.close();
        QFile::remove(giornale);
        return s;
    }
    int applicate = 0;
    // Only whole lines: the last one may have been cut by a crash while it was written, and a line
    // that does not read ends the replay (nothing after it can be trusted to follow from it).
    for (QByteArray riga = g.readLine(); riga.endsWith('\n'); riga = g.readLine()) {
        const Json letta = Json::parse(riga.constData(), riga.constData() + riga.size() - 1, nullptr, false);
        try {
            applicaRigaGiornale(s, letta);
        } catch (...) {
            break;
        }
        ++applicate;
    }
    g.close();
    if (applicate == 0)
        return s;
    try {
        FilePrivatoNuovo nuovo(file);
        const StatoScritto scritto = scriviTestoStato(nuovo, radice, s.seq, s.nodi, s.voci, s.fuoriStrada, s.caricamenti,
                                                      s.dispositivo);
        nuovo.concludi();
        s.base = scritto.impronta;
        s.byte = scritto.byte;
        QFile::remove(giornale);
    } catch (...) {
        s.base.clear();
    }
    return s;
}

} // namespace om
