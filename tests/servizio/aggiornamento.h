#pragma once

// The self-update's files on the drive web server: "/scarica/versione.json", its detached
// Ed25519 signature "/scarica/versione.json.sig" (base64) and the packages under "/scarica/".
// The service signs with a key pair of its own, made when the area is first used.

#include "servizio.h"

#include <string>

namespace om::prova {

// The 32 raw bytes of the service's public key.
std::string chiavePubblicaAggiornamento(Servizio &s);
// Publishes `manifesto` exactly as given, signed with the service's key.
void pubblicaManifesto(Servizio &s, const std::string &manifesto);
// Publishes a manifesto with a signature of the caller's choice (base64 text, sent as it is).
void pubblicaManifestoFirmato(Servizio &s, const std::string &manifesto, const std::string &firma);
// The base64 signature of `dati` with the service's key.
std::string firmaManifesto(Servizio &s, const std::string &dati);
// Serves `dati` at "/scarica/" + `nome`.
void pubblicaPacchetto(Servizio &s, const std::string &nome, const std::string &dati);
// The SHA-256 of `dati` as lower-case hexadecimal text.
std::string sha256Esadecimale(const std::string &dati);

} // namespace om::prova
