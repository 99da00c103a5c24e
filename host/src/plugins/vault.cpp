/*
 * Opens password-protected snapshot files into memory and serves them to the page as plug-in
 * commands. For each path initialize comes first: it derives the key from the password and the
 * salt file, decrypts an existing snapshot or starts an empty one, and puts it in open_, where
 * later commands find it by its checked path. Edits change memory alone until save encodes, seals
 * and writes the whole snapshot again. Store records can be read back, while secrets are used
 * through the key procedures. One mutex guards open_ and its contents; a second one lines up
 * openings.
 */
#include "velmaris/host/vault.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "velmaris/base/text.hpp"
#include "velmaris/host/atomic_file.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::host {

namespace {

namespace fs = std::filesystem;

constexpr char kMagic[8] = {'V', 'L', 'M', 'V', 'A', 'U', 'L', 'T'};
constexpr uint8_t kFormat = 1;
// Header layout: magic at 0, format at 8, opslimit at 9, memlimit at 13, nonce at 17 (24 bytes),
// so the ciphertext starts at 41. initialize and save use these offsets as plain numbers, so a
// change here has to be made in both.
constexpr std::size_t kHeader = 8 + 1 + 4 + 4 + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kSaltFileBytes = 32;
// Applied in read_file, so it bounds the salt file as well as the snapshots.
constexpr std::size_t kMaxSnapshotBytes = 16 * 1024 * 1024;

// Being noreturn lets callers end a branch, or a whole function with a result, on fail() without a
// return after it.
[[noreturn]] void fail(const std::string& text) { throw CommandError(text); }

// Bytes in guarded memory: guard pages around, locked in RAM, wiped when released.
class SecureBytes {
 public:
  SecureBytes() = default;
  // The new bytes are not zeroed, so the caller must fill them. A size of 0 allocates nothing and
  // leaves data() null, which the copying code allows for by testing the length. libsodium must be
  // initialised before the first allocation.
  explicit SecureBytes(std::size_t n) : size_(n) {
    if (n == 0) return;
    data_ = static_cast<unsigned char*>(sodium_malloc(n));
    if (!data_) throw std::bad_alloc();
  }
  SecureBytes(const unsigned char* p, std::size_t n) : SecureBytes(n) {
    if (n) std::memcpy(data_, p, n);
  }
  // The pointer changes hands and the source is left empty, so exactly one object frees the block.
  // Page protection belongs to the block, so a key closed with no_access() stays closed after a
  // move.
  SecureBytes(SecureBytes&& o) noexcept : data_(o.data_), size_(o.size_) {
    o.data_ = nullptr;
    o.size_ = 0;
  }
  SecureBytes& operator=(SecureBytes&& o) noexcept {
    if (this != &o) {
      release();
      data_ = o.data_;
      size_ = o.size_;
      o.data_ = nullptr;
      o.size_ = 0;
    }
    return *this;
  }
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;
  ~SecureBytes() { release(); }

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // After this, touching the bytes crashes the process until read_write() is called. size() still
  // works, because the length is kept outside the guarded block.
  void no_access() {
    if (data_) sodium_mprotect_noaccess(data_);
  }
  void read_write() {
    if (data_) sodium_mprotect_readwrite(data_);
  }

 private:
  void release() {
    if (data_) {
      sodium_mprotect_readwrite(data_);
      sodium_free(data_);  // wipes before freeing
    }
    data_ = nullptr;
    size_ = 0;
  }
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

using Records = std::map<std::string, SecureBytes>;

struct Client {
  Records records;                       // the store: readable back by the page
  std::map<std::string, Records> vaults;  // secrets: written by the page, used only by procedures
};

// One open vault. The derived key is kept rather than the password, so save can seal again without
// asking for it.
struct Snapshot {
  SecureBytes key;  // no access except while sealing or opening
  // The costs the key was derived with. save writes them into the header, because the next opening
  // needs the same values to reach the same key.
  uint64_t opslimit = 0;
  uint64_t memlimit_kib = 0;
  std::map<std::string, Client> clients;
};

// Little-endian whatever the machine: 0x01020304 is stored as 04 03 02 01.
void put_u32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t get_u32(const unsigned char* p) {
  // Each byte is widened before its shift; shifting a plain promoted int by 24 would overflow for
  // a top byte of 0x80 or more.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The body in guarded memory.
SecureBytes encode_body(const Snapshot& s) {
  auto records_size = [](const Records& r) {
    std::size_t n = 4;
    for (const auto& [key, value] : r) n += 4 + key.size() + 4 + value.size();
    return n;
  };
  std::size_t n = 4;
  for (const auto& [name, client] : s.clients) {
    n += 4 + name.size() + records_size(client.records) + 4;
    for (const auto& [vault, secrets] : client.vaults) n += 4 + vault.size() + records_size(secrets);
  }
  SecureBytes out(n);
  unsigned char* p = out.data();
  auto u32 = [&p](std::size_t v) {
    put_u32(p, static_cast<uint32_t>(v));
    p += 4;
  };
  auto bytes = [&](const void* d, std::size_t len) {
    u32(len);
    if (len) std::memcpy(p, d, len);
    p += len;
  };
  auto records = [&](const Records& r) {
    u32(r.size());
    for (const auto& [key, value] : r) {
      bytes(key.data(), key.size());
      bytes(value.data(), value.size());
    }
  };
  u32(s.clients.size());
  for (const auto& [name, client] : s.clients) {
    bytes(name.data(), name.size());
    records(client.records);
    u32(client.vaults.size());
    for (const auto& [vault, secrets] : client.vaults) {
      bytes(vault.data(), vault.size());
      records(secrets);
    }
  }
  return out;
}

// Throws std::runtime_error on a body that does not hold together.
std::map<std::string, Client> decode_body(const unsigned char* p, std::size_t n) {
  std::size_t at = 0;
  auto u32 = [&]() -> uint32_t {
    // `at` never passes `n`, so the subtraction cannot wrap. Comparing what is left, instead of
    // adding a length to `at`, also keeps a huge length from overflowing.
    if (n - at < 4) throw std::runtime_error("short body");
    uint32_t v = get_u32(p + at);
    at += 4;
    return v;
  };
  // Gives a pointer into the body without copying; the callers copy the bytes before the body is
  // released.
  auto span = [&](const unsigned char*& start) -> std::size_t {
    const std::size_t len = u32();
    if (n - at < len) throw std::runtime_error("short body");
    start = p + at;
    at += len;
    return len;
  };
  auto text = [&]() {
    const unsigned char* start;
    const std::size_t len = span(start);
    return std::string(reinterpret_cast<const char*>(start), len);
  };
  auto records = [&](Records& out) {
    const uint32_t count = u32();
    for (uint32_t r = 0; r < count; ++r) {
      std::string key = text();
      const unsigned char* value;
      const std::size_t value_len = span(value);
      out[std::move(key)] = SecureBytes(value, value_len);
    }
  };
  std::map<std::string, Client> clients;
  const uint32_t count = u32();
  for (uint32_t c = 0; c < count; ++c) {
    Client& client = clients[text()];
    records(client.records);
    const uint32_t vaults = u32();
    for (uint32_t v = 0; v < vaults; ++v) records(client.vaults[text()]);
  }
  // Leftover bytes mean that the counts and the content disagree, so the body is refused even
  // though every field could be read.
  if (at != n) throw std::runtime_error("trailing bytes");
  return clients;
}

// Reports failure through `err` instead of throwing, so that callers can tell a missing file
// (ENOENT) from an unreadable one. On a read error or an oversized file the text returned is
// partial, so `err` must be looked at first.
std::string read_file(const std::string& path, int& err) {
  err = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return {};
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      err = errno;
      break;
    }
    if (r == 0) break;
    out.append(buf, static_cast<std::size_t>(r));
    // Checked after each chunk, so reading stops at most one 64 KiB buffer past the limit. A file
    // of exactly 16 MiB is still accepted.
    if (out.size() > kMaxSnapshotBytes) {
      err = EFBIG;
      break;
    }
  }
  ::close(fd);
  return out;
}

// Replaces `path` with `data`, mode 0600 whether the file is new or not.
void write_private(const std::string& path, std::string_view data) {
  ::chmod(path.c_str(), 0600);  // an existing file keeps its mode through the atomic write
  AtomicWriteOptions o;
  o.mode = 0600;
  write_file_atomic(path, data, o);
}

// A folder that already exists keeps its mode. When several levels are created, the last one alone
// is set to 0700.
void ensure_private_folder(const std::string& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  fs::create_directories(dir, ec);
  if (ec) fail("dossier du coffre impossible à créer " + debug_quoted(dir) + " : " + os_error_text(ec.value()));
  ::chmod(dir.c_str(), 0700);
}

// The command handlers hold a bare `this`, so the plug-in must outlive its registered commands.
// Handlers take mutex_ themselves, since snapshot() and client() do not lock and the mutex cannot
// be taken twice by one thread.
class VaultPlugin : public Plugin {
 public:
  explicit VaultPlugin(VaultOptions o) : options_(std::move(o)) {}
  std::string name() const override { return "vault"; }

  void register_commands(PluginCommands& c) override {
    // sodium_init returns 1 when it has already run, so only a negative result is a failure. It
    // comes before the handlers because they allocate guarded memory.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    c.add_async("initialize", [this](Invocation& inv) { return initialize(inv); });
    c.add_async("load_client", [this](Invocation& inv) {
      std::lock_guard<std::mutex> l(mutex_);
      // Looking the client up is the whole job: initialize has already decoded every client, and
      // client() fails if the name is absent.
      client(inv);
      return Json(nullptr);
    });
    c.add_async("create_client", [this](Invocation& inv) {
      std::lock_guard<std::mutex> l(mutex_);
      Snapshot& s = snapshot(inv);
      // A client that already has this name is replaced by an empty one, and its records and
      // secrets are dropped from memory. The file changes at the next save.
      s.clients[client_name(inv)] = Client{};
      return Json(nullptr);
    });
    c.add_async("get_store_record", [this](Invocation& inv) -> Json {
      std::lock_guard<std::mutex> l(mutex_);
      Client& cl = client(inv);
      auto it = cl.records.find(inv.str("key"));
      // A missing key gives null, while a record saved with no bytes gives an empty array, so the
      // page can tell them apart.
      if (it == cl.records.end()) return nullptr;
      Json out = Json::array();
      for (std::size_t i = 0; i < it->second.size(); ++i) out.push_back(it->second.data()[i]);
      return out;
    });
    c.add_async("save_store_record", [this](Invocation& inv) {
      // The arguments are converted before the lock is taken, so a large or invalid value does not
      // hold up other commands.
      SecureBytes value = inv.read("value", read_bytes);
      const std::string key = inv.str("key");
      std::lock_guard<std::mutex> l(mutex_);
      client(inv).records[key] = std::move(value);
      return Json(nullptr);
    });
    c.add_async("remove_store_record", [this](Invocation& inv) {
      const std::string key = inv.str("key");
      std::lock_guard<std::mutex> l(mutex_);
      // Removing a key that is not there is not an error.
      client(inv).records.erase(key);
      return Json(nullptr);
    });
    c.add_async("save", [this](Invocation& inv) { return save(inv); });
    c.add_async("save_secret", [this](Invocation& inv) {
      SecureBytes secret = inv.read("secret", read_bytes);
      const std::string vault = inv.str("vault");
      const std::string record = inv.str("recordPath");
      std::lock_guard<std::mutex> l(mutex_);
      // The vault and the record are created on first use, and a secret already at that place is
      // replaced.
      client(inv).vaults[vault][record] = std::move(secret);
      return Json(nullptr);
    });
    c.add_async("execute_procedure", [this](Invocation& inv) { return execute_procedure(inv); });
    c.add_async("destroy", [this](Invocation& inv) {
      const std::string path = snapshot_path(inv);
      std::lock_guard<std::mutex> l(mutex_);
      // Forgets the open vault, including edits not yet saved, and releases its guarded memory.
      // The snapshot file is left in place, and a path that is not open is accepted silently.
      open_.erase(path);
      return Json(nullptr);
    });
  }

 private:
  // Turns a JSON array of numbers into guarded bytes: [0, 255] gives two bytes, while 256, -1 or
  // 1.5 is refused. The range test comes before the cast, which would otherwise turn 256 into 0.
  static SecureBytes read_bytes(const Json& v) {
    if (!v.is_array()) throw std::runtime_error("invalid type: " + json_type_text(v) + ", expected a sequence");
    SecureBytes out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      const Json& b = v[i];
      if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255)
        throw std::runtime_error("invalid value: expected a byte 0..255");
      out.data()[i] = static_cast<unsigned char>(b.get<int64_t>());
    }
    return out;
  }

  struct Location {
    std::string vault, record;
  };

  // `key` names the payload field holding the pair: "output" when a key is generated, "privateKey"
  // when one is used.
  static Location read_location(const Json& procedure_payload, const char* key) {
    const Json& l = read_object(procedure_payload, key);
    refuse_unknown_keys(l, {"vault", "record"});
    return {read_string(l, "vault"), read_string(l, "record")};
  }

  // The Ed25519 secret key of a stored secret: a 64-byte secret key, or a 32-byte seed.
  static SecureBytes signing_key(Client& cl, const Location& at) {
    // Uses find rather than [], so asking for an unknown vault does not create an empty one that
    // would later be saved. The pointer found here leads into the open vault, so the caller must
    // hold mutex_.
    auto v = cl.vaults.find(at.vault);
    const SecureBytes* secret = nullptr;
    if (v != cl.vaults.end()) {
      auto r = v->second.find(at.record);
      if (r != v->second.end()) secret = &r->second;
    }
    const std::string name = debug_quoted(at.vault + "/" + at.record);
    if (!secret) fail("secret introuvable dans le coffre : " + name);
    SecureBytes key(crypto_sign_SECRETKEYBYTES);
    if (secret->size() == crypto_sign_SECRETKEYBYTES) {
      std::memcpy(key.data(), secret->data(), key.size());
    } else if (secret->size() == crypto_sign_SEEDBYTES) {
      // A 32-byte seed is expanded to the 64-byte form that signing takes. The public key is an
      // output the call requires and is not needed here.
      unsigned char pk[crypto_sign_PUBLICKEYBYTES];
      crypto_sign_seed_keypair(pk, key.data(), secret->data());
    } else {
      fail("le secret " + name + " n'est pas une clé Ed25519");
    }
    return key;
  }

  // The reverse of read_bytes, used for results that may go to the page: public keys and
  // signatures.
  static Json byte_array(const unsigned char* p, std::size_t n) {
    Json out = Json::array();
    for (std::size_t i = 0; i < n; ++i) out.push_back(p[i]);
    return out;
  }

  // Procedures over the secrets, which never leave the vault:
  //   {type "GenerateKey", payload {type "Ed25519", output {vault, record}}}      -> null
  //   {type "PublicKey",   payload {type "Ed25519", privateKey {vault, record}}}  -> 32 bytes
  //   {type "Ed25519Sign", payload {privateKey {vault, record}, msg: bytes}}      -> 64 bytes
  Json execute_procedure(Invocation& inv) {
    struct Call {
      std::string type;
      Json payload;
    };
    const Call call = inv.read("procedure", [](const Json& v) {
      if (!v.is_object()) throw std::runtime_error("invalid type: " + json_type_text(v) + ", expected a map");
      return Call{read_string(v, "type"), read_object(v, "payload")};
    });
    // Called for the procedures whose payload names a key type. Ed25519Sign skips it because its
    // own name settles the algorithm.
    auto key_type = [&] {
      const std::string t = inv.read("procedure", [](const Json& v) { return read_string(read_object(v, "payload"), "type"); });
      if (t != "Ed25519") fail("type de clé non pris en charge : " + t);
    };
    auto location = [&](const char* key) {
      return inv.read("procedure", [key](const Json& v) { return read_location(read_object(v, "payload"), key); });
    };
    if (call.type == "GenerateKey") {
      key_type();
      const Location out = location("output");
      SecureBytes sk(crypto_sign_SECRETKEYBYTES);
      unsigned char pk[crypto_sign_PUBLICKEYBYTES];
      // The pair is made before the lock is taken. The 64-byte secret key already contains the
      // public half, so storing it is enough, and a later PublicKey call can return that half.
      crypto_sign_keypair(pk, sk.data());
      std::lock_guard<std::mutex> l(mutex_);
      client(inv).vaults[out.vault][out.record] = std::move(sk);
      return nullptr;
    }
    if (call.type == "PublicKey") {
      key_type();
      const Location at = location("privateKey");
      std::lock_guard<std::mutex> l(mutex_);
      SecureBytes sk = signing_key(client(inv), at);
      unsigned char pk[crypto_sign_PUBLICKEYBYTES];
      // Copies the public key out of the second half of the 64-byte secret key, which is why
      // signing_key expands a seed first.
      crypto_sign_ed25519_sk_to_pk(pk, sk.data());
      return byte_array(pk, sizeof pk);
    }
    if (call.type == "Ed25519Sign") {
      const Location at = location("privateKey");
      const SecureBytes msg =
          inv.read("procedure", [](const Json& v) { return read_bytes(require_field(read_object(v, "payload"), "msg")); });
      std::lock_guard<std::mutex> l(mutex_);
      SecureBytes sk = signing_key(client(inv), at);
      unsigned char sig[crypto_sign_BYTES];
      // The length output is null because an Ed25519 signature is always 64 bytes.
      crypto_sign_detached(sig, nullptr, msg.data(), msg.size(), sk.data());
      return byte_array(sig, sizeof sig);
    }
    fail("procédure inconnue : " + debug_quoted(call.type));
  }

  // The snapshot path, made absolute and checked to lie inside the application's own folders.
  static std::string snapshot_path(Invocation& inv) {
    const std::string given = inv.str("snapshotPath");
    fs::path p(given);
    if (given.empty() || !p.is_absolute() || !p.has_filename() || p.filename() == "." || p.filename() == "..")
      fail("chemin de coffre refusé : " + debug_quoted(given));
    std::error_code ec;
    // The folder is resolved rather than the file, since a new vault's file does not exist yet;
    // weakly_canonical also accepts folders still to be created. The result is the key into open_,
    // so two spellings of one folder lead to the same entry.
    const fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
    if (ec) fail("chemin de coffre refusé : " + debug_quoted(given));
    const AppPaths app = app_paths();
    for (const std::string& root : {app.data, app.local_data}) {
      const fs::path r = fs::weakly_canonical(root, ec);
      if (ec) continue;
      // Compared by path components, not as text. With root /d/app, /d/app/v gives "v" and /d/app
      // itself gives ".", both accepted; /d/app2 gives "../app2" and is refused. An empty result
      // means that no relative path exists.
      auto rel = parent.lexically_relative(r);
      if (!rel.empty() && *rel.begin() != "..") return (parent / p.filename()).string();
    }
    fail("chemin de coffre refusé : " + debug_quoted(given) + " (hors du dossier de données de l'application)");
  }

  static std::string client_name(Invocation& inv) { return inv.str("client"); }

  // Call with mutex_ held, and keep it for as long as the reference is used: destroy, or a second
  // initialize of the same path, frees the snapshot.
  Snapshot& snapshot(Invocation& inv) {
    const std::string path = snapshot_path(inv);
    auto it = open_.find(path);
    if (it == open_.end()) fail("coffre non initialisé : " + debug_quoted(path));
    return *it->second;
  }

  // Has the same locking rule as snapshot(), and create_client can also replace the contents
  // behind the reference.
  Client& client(Invocation& inv) {
    Snapshot& s = snapshot(inv);
    const std::string name = client_name(inv);
    auto it = s.clients.find(name);
    if (it == s.clients.end()) fail("client introuvable dans le coffre : " + debug_quoted(name));
    return it->second;
  }

  // The salt file's bytes, hashed to the size Argon2id takes. A missing or empty file is made for
  // a new vault only: the key of an existing snapshot came from the old salt, and a new one would
  // make that snapshot unreadable for good.
  void salt(unsigned char out[crypto_pwhash_SALTBYTES], const std::string* existing_snapshot) {
    int err = 0;
    std::string bytes = read_file(options_.salt_path, err);
    if (err && err != ENOENT) fail("sel du coffre illisible " + debug_quoted(options_.salt_path) + " : " + os_error_text(err));
    if (bytes.empty() && existing_snapshot)
      fail("sel du coffre introuvable " + debug_quoted(options_.salt_path) + " : le coffre " +
           debug_quoted(*existing_snapshot) + " ne peut pas être ouvert sans lui");
    if (bytes.empty()) {
      bytes.resize(kSaltFileBytes);
      randombytes_buf(bytes.data(), bytes.size());
      ensure_private_folder(fs::path(options_.salt_path).parent_path().string());
      try {
        // Written before any key is derived from it, so a failed write stops the opening instead
        // of leaving a vault whose salt is lost.
        write_private(options_.salt_path, bytes);
      } catch (const std::system_error& e) {
        fail("sel du coffre impossible à écrire " + debug_quoted(options_.salt_path) + " : " + os_error_text(e.code().value()));
      }
    }
    // Hashing lets a salt file of any non-zero length serve: the 32 bytes written above become the
    // 16 that Argon2id needs.
    crypto_generichash(out, crypto_pwhash_SALTBYTES, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
  }

  // `existing_snapshot`: the path of the snapshot being opened, nullptr for a new vault.
  SecureBytes derive(const std::string& password, uint64_t opslimit, uint64_t memlimit_kib,
                     const std::string* existing_snapshot) {
    unsigned char s[crypto_pwhash_SALTBYTES];
    salt(s, existing_snapshot);
    SecureBytes key(kKeyBytes);
    // The memory cost is held in KiB and passed in bytes, so 65536 becomes 67108864. The same
    // password, salt and costs give the same key.
    if (crypto_pwhash(key.data(), kKeyBytes, password.data(), password.size(), s, opslimit,
                      static_cast<std::size_t>(memlimit_kib) * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
      fail("dérivation de la clé du coffre impossible (mémoire insuffisante)");
    key.no_access();
    return key;
  }

  // Opens a vault or starts a new one. Nothing enters open_ until every check has passed, so a
  // wrong password leaves a vault already open at that path untouched. Success replaces it with
  // what the file holds, dropping unsaved edits.
  Json initialize(Invocation& inv) {
    const std::string path = snapshot_path(inv);
    // One opening at a time: two first openings must not each make a salt file.
    std::lock_guard<std::mutex> opening(init_mutex_);
    std::string password = inv.str("password");
    // Clears this copy of the password on every way out, including the exceptions thrown by
    // fail(). It is declared after the string, so it is destroyed while the string still exists.
    struct Wipe {
      std::string& s;
      ~Wipe() { sodium_memzero(s.data(), s.size()); }
    } wipe{password};

    int err = 0;
    const std::string file = read_file(path, err);
    auto snapshot = std::make_unique<Snapshot>();
    const std::string unreadable = "instantané du coffre illisible " + debug_quoted(path);
    // No file means a new vault with the configured costs. The null path allows salt() to create a
    // salt file; the snapshot itself is first written by save.
    if (err == ENOENT) {
      snapshot->opslimit = options_.opslimit;
      snapshot->memlimit_kib = options_.memlimit_kib;
      snapshot->key = derive(password, snapshot->opslimit, snapshot->memlimit_kib, nullptr);
    } else if (err) {
      fail(unreadable + " : " + os_error_text(err));
    } else {
      const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
      // The smallest accepted file is 41 + 16 = 57 bytes, the header and the tag. Testing the size
      // first keeps the header reads inside the buffer and the size subtraction below from
      // wrapping.
      if (file.size() < kHeader + crypto_aead_xchacha20poly1305_ietf_ABYTES || std::memcmp(bytes, kMagic, 8) != 0)
        fail(unreadable + " : fichier tronqué ou corrompu");
      if (bytes[8] != kFormat) fail(unreadable + " : format " + std::to_string(bytes[8]) + " inconnu");
      snapshot->opslimit = get_u32(bytes + 9);
      // Held in 64 bits, so the multiplication by 1024 in the check below cannot overflow.
      snapshot->memlimit_kib = get_u32(bytes + 13);
      // No more than the cost this program writes: a crafted header must not make the opening
      // run for half a minute or take a gigabyte.
      if (snapshot->opslimit < crypto_pwhash_OPSLIMIT_MIN || snapshot->opslimit > options_.opslimit ||
          snapshot->memlimit_kib * 1024 < crypto_pwhash_MEMLIMIT_MIN || snapshot->memlimit_kib > options_.memlimit_kib)
        fail(unreadable + " : fichier tronqué ou corrompu");
      snapshot->key = derive(password, snapshot->opslimit, snapshot->memlimit_kib, &path);

      // Ciphertext plus its 16-byte tag. A 61-byte file has 20 sealed bytes and a 4-byte body,
      // which is a vault without clients.
      const std::size_t sealed = file.size() - kHeader;
      SecureBytes body(sealed - crypto_aead_xchacha20poly1305_ietf_ABYTES);
      unsigned long long body_len = 0;
      snapshot->key.read_write();
      // The header is passed as associated data, so a changed format, cost or nonce makes the
      // opening fail just as a changed body does.
      const int opened = crypto_aead_xchacha20poly1305_ietf_decrypt(
          body.data(), &body_len, nullptr, bytes + kHeader, sealed, bytes, kHeader, bytes + 17, snapshot->key.data());
      // Closed before the result is tested, so the key is out of reach again on the failure path
      // too.
      snapshot->key.no_access();
      if (opened != 0) fail(unreadable + " : mot de passe incorrect ou fichier corrompu");
      try {
        snapshot->clients = decode_body(body.data(), static_cast<std::size_t>(body_len));
      } catch (const std::exception&) {
        fail(unreadable + " : contenu corrompu");
      }
    }
    // Taken only now, after the slow derivation, so commands on other open vaults are not held up
    // by an opening.
    std::lock_guard<std::mutex> l(mutex_);
    open_[path] = std::move(snapshot);
    return nullptr;
  }

  Json save(Invocation& inv) {
    const std::string path = snapshot_path(inv);
    // Held until the file is written, so the body cannot change while it is encoded and two saves
    // cannot overlap.
    std::lock_guard<std::mutex> l(mutex_);
    Snapshot& s = snapshot(inv);
    SecureBytes body = encode_body(s);
    std::string file(kHeader + body.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    auto* out = reinterpret_cast<unsigned char*>(file.data());
    // The header, nonce included, must be complete before the encryption call, which authenticates
    // it. A byte changed afterwards would make the file impossible to open.
    std::memcpy(out, kMagic, 8);
    out[8] = kFormat;
    put_u32(out + 9, static_cast<uint32_t>(s.opslimit));
    put_u32(out + 13, static_cast<uint32_t>(s.memlimit_kib));
    // All saves of a vault share one key, and this cipher must not use a nonce twice with the same
    // key. At 24 bytes, random nonces make a repeat negligible.
    randombytes_buf(out + 17, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);  // fresh at every save
    unsigned long long sealed = 0;
    s.key.read_write();
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + kHeader, &sealed, body.data(), body.size(), out, kHeader, nullptr,
                                               out + 17, s.key.data());
    s.key.no_access();
    // The snapshot's folder may not exist yet, since initialize accepts a path whose folder is
    // still to be created.
    ensure_private_folder(fs::path(path).parent_path().string());
    try {
      write_private(path, file);
    } catch (const std::system_error& e) {
      fail("instantané du coffre impossible à écrire " + debug_quoted(path) + " : " + os_error_text(e.code().value()));
    }
    return nullptr;
  }

  VaultOptions options_;
  // Taken before mutex_ in initialize; taking them in the other order elsewhere could deadlock.
  std::mutex init_mutex_;
  std::mutex mutex_;  // the open vaults; never held during a key derivation
  std::map<std::string, std::unique_ptr<Snapshot>> open_;  // by canonical snapshot path
};

}  // namespace

std::shared_ptr<Plugin> make_vault_plugin(VaultOptions options) { return std::make_shared<VaultPlugin>(std::move(options)); }

void add_vault_plugin(AppContext& app) {
  const std::string local = app_paths().local_data;
  // With an empty folder the salt path would become "/stronghold.salt", at the root of the file
  // system.
  if (local.empty()) throw std::runtime_error("could not resolve app local data path");
  // Only the salt path is set here; the cost limits keep the defaults of VaultOptions.
  VaultOptions o;
  o.salt_path = local + "/stronghold.salt";
  app.plugins().add(app, make_vault_plugin(std::move(o)));
}

}  // namespace vm::host
