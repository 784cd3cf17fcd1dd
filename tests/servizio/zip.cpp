// "drive/scarica_zip": chosen items packed into one ZIP archive, built while it is sent. Entries
// are stored (no compression), so that the archive's length is known before the first byte and
// the body streams from the model piece by piece; each file's CRC-32 is computed as its bytes go
// out and written in the data descriptor after it and in the central directory at the end.
// Transfers' settings apply as to any download (no Content-Length, stall after N bytes).

#include "drive_modello.h"
#include "richiesta.h"
#include "trasferimenti.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <memory>

namespace om::prova {

namespace {

struct VoceZip {
    std::string nome;   // path inside the archive; folders end in "/"
    long long nodo = 0;
    long long versione = 0;
    size_t dimensione = 0;
    uint16_t ora = 0;   // MS-DOS time and date of the item's last change
    uint16_t giorno = 0;
    bool cartella() const { return !nome.empty() && nome.back() == '/'; }
};

// One stretch of the archive: a local header, a file's bytes, its descriptor, or the central
// directory with the end record.
struct Tratto {
    enum Tipo { locale, dati, descrittore, centrale } tipo;
    size_t voce = 0;
    size_t inizio = 0;
    size_t lunghezza = 0;
};

struct Archivio {
    std::vector<VoceZip> voci;
    std::vector<Tratto> tratti;
    std::vector<size_t> offsetLocale;
    std::vector<uint32_t> crc;
    size_t totale = 0;
    // The stretch being sent and how far its CRC has got: the body goes out in order.
    size_t corrente = 0;
    size_t crcFinoA = 0;
};

void le16(std::string &s, uint32_t v)
{
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}

void le32(std::string &s, uint32_t v)
{
    le16(s, v & 0xffff);
    le16(s, v >> 16);
}

uint16_t flagVoce(const VoceZip &v) { return v.cartella() ? 0x0800 : 0x0808; } // UTF-8 names; files: descriptor after data

std::string intestazioneLocale(const VoceZip &v)
{
    std::string s;
    le32(s, 0x04034b50);
    le16(s, 20);
    le16(s, flagVoce(v));
    le16(s, 0); // stored
    le16(s, v.ora);
    le16(s, v.giorno);
    le32(s, 0); // CRC and sizes follow in the descriptor (folders have none)
    le32(s, 0);
    le32(s, 0);
    le16(s, static_cast<uint32_t>(v.nome.size()));
    le16(s, 0);
    return s + v.nome;
}

std::string descrittore(const VoceZip &v, uint32_t crc)
{
    std::string s;
    le32(s, 0x08074b50);
    le32(s, crc);
    le32(s, static_cast<uint32_t>(v.dimensione));
    le32(s, static_cast<uint32_t>(v.dimensione));
    return s;
}

std::string centrale(const Archivio &a)
{
    std::string s;
    for (size_t k = 0; k < a.voci.size(); ++k) {
        const auto &v = a.voci[k];
        le32(s, 0x02014b50);
        le16(s, 20);
        le16(s, 20);
        le16(s, flagVoce(v));
        le16(s, 0);
        le16(s, v.ora);
        le16(s, v.giorno);
        le32(s, a.crc[k]);
        le32(s, static_cast<uint32_t>(v.dimensione));
        le32(s, static_cast<uint32_t>(v.dimensione));
        le16(s, static_cast<uint32_t>(v.nome.size()));
        le16(s, 0);
        le16(s, 0);
        le16(s, 0);
        le16(s, 0);
        le32(s, v.cartella() ? 0x10 : 0);
        le32(s, static_cast<uint32_t>(a.offsetLocale[k]));
        s += v.nome;
    }
    const size_t dimensione = s.size();
    le32(s, 0x06054b50);
    le16(s, 0);
    le16(s, 0);
    le16(s, static_cast<uint32_t>(a.voci.size()));
    le16(s, static_cast<uint32_t>(a.voci.size()));
    le32(s, static_cast<uint32_t>(dimensione));
    le32(s, static_cast<uint32_t>(a.tratti.back().inizio));
    le16(s, 0);
    return s;
}

size_t lunghezzaCentrale(const Archivio &a)
{
    size_t n = 22;
    for (const auto &v : a.voci)
        n += 46 + v.nome.size();
    return n;
}

void dataDos(long long secondi, VoceZip &v)
{
    std::time_t t = static_cast<std::time_t>(secondi);
    std::tm tm{};
    localtime_r(&t, &tm);
    const int anno = std::clamp(tm.tm_year + 1900, 1980, 2107);
    v.giorno = static_cast<uint16_t>(((anno - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    v.ora = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// The entries of one chosen item under `percorso`: a folder with everything below it that is
// not in the trash, each folder before its content.
void aggiungi(DriveProva &d, const NodoProva &n, const std::string &percorso, std::vector<VoceZip> &voci, int profondita = 0)
{
    VoceZip v;
    v.nodo = n.id;
    dataDos(n.modificatoIl, v);
    if (!n.cartella()) {
        v.nome = percorso;
        v.versione = n.corrente() ? n.corrente()->versione : 0;
        v.dimensione = static_cast<size_t>(n.dimensione());
        voci.push_back(std::move(v));
        return;
    }
    v.nome = percorso + "/";
    voci.push_back(v);
    if (profondita > 64)
        return;
    std::vector<const NodoProva *> figli;
    for (const auto &[id, x] : d.nodi)
        if (!x.cancellato && !x.nelCestino && x.parentId == n.id)
            figli.push_back(&x);
    std::sort(figli.begin(), figli.end(), [](auto *a, auto *b) { return a->nome < b->nome; });
    for (const auto *f : figli)
        aggiungi(d, *f, percorso + "/" + f->nome, voci, profondita + 1);
}

std::string nomeUnico(const std::string &nome, std::vector<std::string> &usati)
{
    auto libero = [&](const std::string &x) {
        return std::none_of(usati.begin(), usati.end(), [&](const std::string &u) { return minuscolo(u) == minuscolo(x); });
    };
    std::string r = nome;
    const auto punto = nome.rfind('.');
    const bool conEstensione = punto != std::string::npos && punto > 0;
    for (int k = 2; !libero(r); ++k)
        r = (conEstensione ? nome.substr(0, punto) : nome) + " (" + std::to_string(k) + ")" + (conEstensione ? nome.substr(punto) : "");
    usati.push_back(r);
    return r;
}

const std::string *contenuto(Servizio &s, const VoceZip &v)
{
    const NodoProva *n = drive(s).trova(v.nodo);
    if (!n)
        return nullptr;
    for (const auto &x : n->versioni)
        if (x.versione == v.versione)
            return &x.contenuto;
    return nullptr;
}

// Gives the bytes from `offset`, at most `massimo`, of the stretch that holds it.
bool pezzoDi(Servizio &s, Archivio &a, size_t offset, size_t massimo, std::string &pezzo)
{
    while (a.corrente < a.tratti.size() && offset >= a.tratti[a.corrente].inizio + a.tratti[a.corrente].lunghezza)
        ++a.corrente;
    if (a.corrente >= a.tratti.size()) {
        pezzo.clear();
        return true;
    }
    const Tratto &t = a.tratti[a.corrente];
    if (offset < t.inizio)
        return false; // the body goes out in order or not at all
    const size_t dentro = offset - t.inizio;
    const size_t quanto = std::min(massimo, t.lunghezza - dentro);
    switch (t.tipo) {
    case Tratto::locale:
        pezzo = intestazioneLocale(a.voci[t.voce]).substr(dentro, quanto);
        return true;
    case Tratto::descrittore:
        pezzo = descrittore(a.voci[t.voce], a.crc[t.voce]).substr(dentro, quanto);
        return true;
    case Tratto::centrale:
        pezzo = centrale(a).substr(dentro, quanto);
        return true;
    case Tratto::dati: {
        if (dentro != a.crcFinoA)
            return false;
        std::lock_guard l(s.mutex());
        const std::string *c = contenuto(s, a.voci[t.voce]);
        if (!c || c->size() != t.lunghezza)
            return false; // the file changed or went away while it was sent
        pezzo = c->substr(dentro, quanto);
        a.crc[t.voce] = static_cast<uint32_t>(
            crc32_z(a.crc[t.voce], reinterpret_cast<const Bytef *>(pezzo.data()), pezzo.size()));
        a.crcFinoA += pezzo.size();
        if (a.crcFinoA == t.lunghezza)
            a.crcFinoA = 0;
        return true;
    }
    }
    return false;
}

Risposta scaricaZip(Contesto &c)
{
    Account &a = utenteDrive(c);
    auto &d = drive(c.servizio);
    const Json *ids = campo(c, "ids");
    if (!ids || !ids->is_array() || ids->empty())
        rifiuta(400, "Richiesta non valida: «ids» deve essere una lista di numeri.");
    auto archivio = std::make_shared<Archivio>();
    std::vector<std::string> usati;
    std::vector<NodoProva *> scelti;
    for (const auto &v : *ids) {
        if (!v.is_number_integer())
            rifiuta(400, "Richiesta non valida: «ids» deve essere una lista di numeri.");
        NodoProva &n = nodoVisibile(c, v.get<long long>());
        if (d.inCestino(n))
            rifiuta(400, "«" + n.nome + "» è nel cestino.");
        aggiungi(d, n, nomeUnico(n.nome, usati), archivio->voci);
        scelti.push_back(&n);
    }
    for (const auto &v : archivio->voci) {
        const NodoProva *n = d.trova(v.nodo);
        if (!v.cartella() && a.tipo != "admin" && n && !n->scaricabile)
            rifiuta(403, "Alcuni file si possono solo vedere: il download non è consentito.", {{"errore", "download_non_consentito"}});
    }
    // The layout, with every length known now.
    size_t posizione = 0;
    for (size_t k = 0; k < archivio->voci.size(); ++k) {
        const auto &v = archivio->voci[k];
        archivio->offsetLocale.push_back(posizione);
        archivio->tratti.push_back({Tratto::locale, k, posizione, 30 + v.nome.size()});
        posizione += 30 + v.nome.size();
        if (!v.cartella()) {
            archivio->tratti.push_back({Tratto::dati, k, posizione, v.dimensione});
            posizione += v.dimensione;
            archivio->tratti.push_back({Tratto::descrittore, k, posizione, 16});
            posizione += 16;
        }
    }
    archivio->crc.assign(archivio->voci.size(), 0);
    archivio->tratti.push_back({Tratto::centrale, 0, posizione, 0});
    archivio->tratti.back().lunghezza = lunghezzaCentrale(*archivio);
    archivio->totale = posizione + archivio->tratti.back().lunghezza;
    if (archivio->voci.size() >= 0xffff || archivio->totale >= 0xffffffffULL)
        rifiuta(413, "Troppi dati per un solo archivio: scegli meno elementi.");
    // Empty stretches (empty files) are skipped by the walk; drop them so it never stops there.
    std::erase_if(archivio->tratti, [](const Tratto &t) { return t.lunghezza == 0; });

    for (NodoProva *n : scelti)
        d.registra(*n, "scaricato", a.nome, c.servizio.adesso(), "zip");

    const auto &imp = trasferimenti(c.servizio);
    const std::optional<long long> bloccaDopo = imp.bloccaDopo;
    Servizio *s = &c.servizio;
    Risposta r;
    r.tipoContenuto = "application/zip";
    r.intestazioni.push_back({"Content-Disposition", "attachment; filename=\"Drive.zip\""});
    if (!imp.senzaLunghezza)
        r.lunghezza = archivio->totale;
    r.fornitore = [s, archivio, bloccaDopo](size_t offset, size_t massimo, std::string &pezzo) {
        if (bloccaDopo && offset >= static_cast<size_t>(*bloccaDopo)) {
            while (!s->fermo())
                s->dormi(std::chrono::milliseconds(20));
            return false;
        }
        if (bloccaDopo)
            massimo = std::min(massimo, static_cast<size_t>(*bloccaDopo) - offset);
        return pezzoDi(*s, *archivio, offset, massimo, pezzo);
    };
    return r;
}

void installa(Servizio &s)
{
    s.azione("drive/scarica_zip", [](Contesto &c) {
        try {
            return scaricaZip(c);
        } catch (const Rifiuto &r) {
            return fallito(r.stato, r.messaggio, r.extra);
        }
    });
}

RegistraArea area("70-zip", installa);

} // namespace

} // namespace om::prova
