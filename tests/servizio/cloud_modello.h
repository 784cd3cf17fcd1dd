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
    bool nasCasa = false; // the home NAS, where the service copies the drive
    std::map<long long, AssegnazioneProva> assegnazioni; // client id -> assignment
    // Entries by full path without leading slash ("Documenti/a.pdf"); "" is the root.
    std::map<std::string, VoceCloudProva> voci;
};

struct CloudInsieme {
    std::map<long long, CloudProva> cloud;
    long long prossimoId = 1;
};

CloudInsieme &nuvole(Servizio &s);

// "a/b" + "c" -> "a/b/c"; "" + "c" -> "c"; "a/b" + "" -> "a/b".
std::string uniscPercorso(const std::string &cartella, const std::string &nome);

// Paths inside a cloud. A path is written without leading or trailing "/"; "" is the root.
// normalizzaPercorso("/a//b/") is "a/b"; none when a component is "." or "..".
std::optional<std::string> normalizzaPercorso(const std::string &percorso);
std::string genitoreCloud(const std::string &percorso); // "a/b/c" -> "a/b", "a" -> ""
std::string nomeCloud(const std::string &percorso);     // "a/b/c" -> "c"
// "" or an existing folder entry.
bool cartellaCloud(const CloudProva &c, const std::string &percorso);

// What an account may do on a cloud: staff have the cloud's own permission, a client that of its
// assignment; none when the cloud is not theirs to see.
std::optional<std::string> permessoCloud(const CloudProva &c, const Account &a);
// A client sees its assignment's folder as the cloud's root; staff see the whole cloud.
std::string radiceCloud(const CloudProva &c, const Account &a);
// A path as the account writes it -> the path in the cloud (none when it is not a valid path),
// and back.
std::optional<std::string> percorsoReale(const CloudProva &c, const Account &a, const std::string &visto);
std::string percorsoVisto(const CloudProva &c, const Account &a, const std::string &reale);
// One entry as the service describes it: nome, percorso (as the account sees it), tipo
// ("cartella"/"file"), dimensione, modificato_il.
Json voceCloudJson(const CloudProva &c, const Account &a, const std::string &reale, const VoceCloudProva &v);

} // namespace om::prova
