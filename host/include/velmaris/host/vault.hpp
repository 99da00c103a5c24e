// The encrypted vault plug-in ("plugin:vault|..."): named clients holding small records, kept in
// one snapshot file per vault, encrypted with XChaCha20-Poly1305 under a key derived with
// Argon2id from the page's password and the salt file. Keys and record values live in guarded
// memory (libsodium's sodium_malloc: guard pages, locked, wiped on release); the key is readable
// only while a snapshot is read or written.
//
// Commands (asynchronous; every one names its vault by `snapshotPath`, which must lie inside the
// application's data or local data folder; record values travel as arrays of bytes 0..255):
//   initialize          {snapshotPath, password}                  -> null
//                       opens the snapshot (a missing file starts an empty vault); a wrong
//                       password or a damaged file is an error and leaves nothing open
//   load_client         {snapshotPath, client}                    -> null  (the client must exist)
//   create_client       {snapshotPath, client}                    -> null  (replaces it, empty)
//   get_store_record    {snapshotPath, client, key}               -> bytes | null
//   save_store_record   {snapshotPath, client, key, value: bytes} -> null
//   remove_store_record {snapshotPath, client, key}               -> null
//   save_secret         {snapshotPath, client, vault, recordPath, secret: bytes} -> null
//                       a secret is never answered back; only procedures use it
//   execute_procedure   {snapshotPath, client, procedure: {type, payload}}
//                       "GenerateKey" {type "Ed25519", output {vault, record}}     -> null
//                       "PublicKey"   {type "Ed25519", privateKey {vault, record}} -> 32 bytes
//                       "Ed25519Sign" {privateKey {vault, record}, msg: bytes}     -> 64 bytes
//                       (a secret of 32 bytes is taken as a seed, of 64 as a secret key)
//   save                {snapshotPath}                            -> null  written atomically, mode 0600
//   destroy             {snapshotPath}                            -> null  forgets the open vault
//
// Snapshot file: "VLMVAULT", format byte 1, Argon2id opslimit (u32 LE), memlimit in KiB (u32 LE),
// a 24-byte nonce, then the sealed body (the 41 header bytes are the associated data). Body:
// u32 client count, then per client its name, its store records (u32 count, then each key and
// value) and its secret vaults (u32 count, then each vault name and its records in the same form);
// every text or value is a u32 length followed by its bytes (integers little-endian).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "velmaris/host/plugin.hpp"

namespace vm::host {

struct VaultOptions {
  // Created (random, mode 0600) when missing or empty as a new vault is made; missing beside an
  // existing snapshot, it is an error naming the file.
  std::string salt_path;
  // Argon2id cost for new snapshots; an existing snapshot keeps the cost it was written with,
  // and one that asks for more than these is refused as damaged.
  uint64_t opslimit = 3;
  uint64_t memlimit_kib = 64 * 1024;
};

std::shared_ptr<Plugin> make_vault_plugin(VaultOptions options);

// Adds the vault plug-in with the salt file "stronghold.salt" of the application's local data
// folder. Throws std::runtime_error("could not resolve app local data path") without one.
void add_vault_plugin(AppContext& app);

}  // namespace vm::host
