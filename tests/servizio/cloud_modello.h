#pragma once

// The linked clouds as the test service keeps them: each cloud is a tree of entries by path,
// which the service (not the application) reads and writes. Shared by the linked-cloud actions
// and the transfers in and out of a cloud; always used under Servizio::mutex().

#include "servizio.h"

#include <map>
#include <optional>
#include <string>

namespace om::prova {

struct VoceCloudProva {
    bool cartella = false;
    std::string contenuto;
    long long modificatoIl = 0;
};

struct AssegnazioneProva {
    std::string cartella;
    std::string permesso = "vedere";
};

struct CloudProva {
    long long id = 0;
    std::string tipo;       // "google", "dropbox", "webdav", ...
    std::string etichetta;
    std::string nome;
    std::string stato = "attivo";
    std::optional<std::string> errore;
    std::string permesso = "modificare";
    Json campi = Json::object();
    bool oauthRichiesto = false;
    std::map<long long, AssegnazioneProva> assegnazioni; // client id -> assignment
    // Entries by full path without leading slash ("Documenti/a.pdf"); "" is the root.
    std::map<std::string, VoceCloudProva> voci;
};

struct CloudInsieme {
    std::map<long long, CloudProva> cloud;
    long long prossimoId = 1;
};

CloudInsieme &nuvole(Servizio &s);

// "a/b" + "c" -> "a/b/c"; "" + "c" -> "c".
std::string uniscPercorso(const std::string &cartella, const std::string &nome);

} // namespace om::prova
