// The self-update's files on the drive web server (aggiornamento.h). Without a published
// manifest the manifest and its signature answer 404, like a server that announces nothing.

#include "aggiornamento.h"

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace om::prova {

namespace {

// Signs the update files and serves them from memory. The publishing functions at the end store a
// manifest, its signature text and packages in this per-service state, and the GET routes hand
// them out as stored. Both sides lock the service's mutex and then go through area(), which makes
// the key pair on first use and keeps it, so signatures made at different moments verify against
// the same public key.
struct AreaAggiornamento {
    std::shared_ptr<EVP_PKEY> chiave;
    std::string pubblica;
    std::optional<std::string> manifesto;
    std::string firma;
    std::map<std::string, std::string> pacchetti;
};

std::string base64(const std::string &dati)
{
    // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock adds a closing NUL:
    // a 64-byte signature needs 4 * 22 = 88 characters, so 89 bytes. The count it returns leaves
    // the NUL out, and the resize drops it.
    std::string fuori(4 * ((dati.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(fuori.data()),
                                  reinterpret_cast<const unsigned char *>(dati.data()), int(dati.size()));
    fuori.resize(size_t(n));
    return fuori;
}

// Call with the service's mutex held: the test for a missing key and its creation have no lock of
// their own.
AreaAggiornamento &area(Servizio &s)
{
    auto &a = s.area<AreaAggiornamento>();
    if (!a.chiave) {
        EVP_PKEY *k = nullptr;
        EVP_PKEY_CTX *c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        if (!c || EVP_PKEY_keygen_init(c) != 1 || EVP_PKEY_keygen(c, &k) != 1)
            throw std::runtime_error("chiave Ed25519 non creata");
        EVP_PKEY_CTX_free(c);
        // EVP_PKEY must be released by its own function, so the shared pointer gets it as deleter.
        a.chiave.reset(k, EVP_PKEY_free);
        size_t n = 32;
        a.pubblica.assign(32, '\0');
        EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char *>(a.pubblica.data()), &n);
    }
    return a;
}

std::string firma(EVP_PKEY *k, const std::string &dati)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string f(64, '\0');
    size_t n = f.size();
    // No digest is named because Ed25519 hashes the message itself, and OpenSSL refuses one here.
    // The result is 64 raw bytes, which callers encode before sending.
    if (EVP_DigestSignInit(c.get(), nullptr, nullptr, nullptr, k) != 1
        || EVP_DigestSign(c.get(), reinterpret_cast<unsigned char *>(f.data()), &n,
                          reinterpret_cast<const unsigned char *>(dati.data()), dati.size())
               != 1)
        throw std::runtime_error("firma non riuscita");
    return f;
}

Risposta testoSemplice(int stato, std::string corpo, const char *tipo)
{
    Risposta r;
    r.stato = stato;
    r.corpo = std::move(corpo);
    r.tipoContenuto = tipo;
    return r;
}

void installa(Servizio &s)
{
    s.rotta("GET", "/scarica/versione.json", [](Contesto &c) {
        std::lock_guard g(c.servizio.mutex());
        auto &a = area(c.servizio);
        if (!a.manifesto)
            return testoSemplice(404, "non trovato", "text/plain");
        return testoSemplice(200, *a.manifesto, "application/json");
    });
    s.rotta("GET", "/scarica/versione.json.sig", [](Contesto &c) {
        std::lock_guard g(c.servizio.mutex());
        auto &a = area(c.servizio);
        if (!a.manifesto)
            return testoSemplice(404, "non trovato", "text/plain");
        return testoSemplice(200, a.firma, "text/plain");
    });
    s.rotta("GET", "/scarica/*", [](Contesto &c) {
        std::lock_guard g(c.servizio.mutex());
        auto &a = area(c.servizio);
        // The name is what follows the prefix, so "/scarica/app.tar.xz" looks up "app.tar.xz",
        // which must equal the name given to pubblicaPacchetto.
        const std::string nome = c.richiesta.percorso.substr(std::string("/scarica/").size());
        const auto it = a.pacchetti.find(nome);
        if (it == a.pacchetti.end())
            return testoSemplice(404, "non trovato", "text/plain");
        return testoSemplice(200, it->second, "application/x-xz");
    });
}

RegistraArea registra("85-aggiornamento", installa);

} // namespace

std::string chiavePubblicaAggiornamento(Servizio &s)
{
    std::lock_guard g(s.mutex());
    return area(s).pubblica;
}

void pubblicaManifesto(Servizio &s, const std::string &manifesto)
{
    std::lock_guard g(s.mutex());
    auto &a = area(s);
    a.manifesto = manifesto;
    // The signature covers the exact bytes stored, and both change under one lock, so no request
    // is answered between the two assignments.
    a.firma = base64(firma(a.chiave.get(), manifesto));
}

void pubblicaManifestoFirmato(Servizio &s, const std::string &manifesto, const std::string &f)
{
    std::lock_guard g(s.mutex());
    auto &a = area(s);
    a.manifesto = manifesto;
    // Nothing compares the signature with the manifest, so a test can publish a pair that fails
    // verification.
    a.firma = f;
}

std::string firmaManifesto(Servizio &s, const std::string &dati)
{
    std::lock_guard g(s.mutex());
    return base64(firma(area(s).chiave.get(), dati));
}

void pubblicaPacchetto(Servizio &s, const std::string &nome, const std::string &dati)
{
    std::lock_guard g(s.mutex());
    area(s).pacchetti[nome] = dati;
}

std::string sha256Esadecimale(const std::string &dati)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(dati.data(), dati.size(), d, &n, EVP_sha256(), nullptr);
    static const char *cifre = "0123456789abcdef";
    std::string h;
    for (unsigned int i = 0; i < n; ++i) {
        // High half first, so the byte 0xAF gives "af"; the 32 bytes of the digest give 64
        // characters.
        h += cifre[d[i] >> 4];
        h += cifre[d[i] & 15];
    }
    return h;
}

} // namespace om::prova
