#pragma once
// The program's own files are the user's alone: the session cookie, local storage,
// IndexedDB, HSTS and the caches live under the data and cache directories, which are made
// (or tightened to) 0700 whatever the umask. Files the user saves elsewhere (downloads)
// keep the umask.
#include <string>
#include <vector>

namespace velmora::app {

struct PrivateStorage {
    std::string data_dir;   // $XDG_DATA_HOME/<identifier>; "" when there is none
    std::string cache_dir;  // $XDG_CACHE_HOME/<identifier>; "" when there is none
    std::string web_data_dir() const { return data_dir.empty() ? "" : data_dir + "/web"; }
    std::string web_cache_dir() const { return cache_dir.empty() ? "" : cache_dir + "/web"; }
    // The engine's cookie database, made 0600 before the engine opens it (SQLite gives its
    // journal files the database's mode).
    std::string cookie_file() const {
        return data_dir.empty() ? "" : web_data_dir() + "/cookies.sqlite";
    }
};

// Makes the data and cache directories and their web/ folders 0700 (tightening existing
// ones) and the cookie file 0600. Returns one text per step that failed; the program goes
// on, the engine then keeps what it can.
std::vector<std::string> make_storage_private(const PrivateStorage& storage);

}  // namespace velmora::app
