/*
 * Stands between SQLite and its default page cache, passing each call through except cut-backs
 * that could drop nothing. InstallPageCache saves SQLite's own method table in Inner() and
 * registers the functions here in its place. They turn the handle SQLite holds back into a
 * BoundedPageCache, which works on a cache created from the saved table. Fetch and Rekey raise the
 * bound that Truncate consults and lowers.
 */
#include "appdb/page_cache.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace orvane::appdb {
namespace {

// Where SQLite's locking page begins (its PENDING_BYTE, which only SQLite's
// own tests move).
constexpr int64_t kLockingByte = 0x40000000;

// SQLite's default cache, as it was before this one took its place.
sqlite3_pcache_methods2& Inner() {
  static sqlite3_pcache_methods2 inner{};
  return inner;
}

// SQLite's handle is the wrapper itself, whereas page pointers belong to the inner cache and pass
// through unchanged.
BoundedPageCache* Of(sqlite3_pcache* p) {
  return reinterpret_cast<BoundedPageCache*>(p);
}

int Init(void*) {
  // The saved table's own pArg goes in, since the argument received here comes from the table
  // registered below.
  return Inner().xInit != nullptr ? Inner().xInit(Inner().pArg) : SQLITE_OK;
}
void Shutdown(void*) {
  if (Inner().xShutdown != nullptr) Inner().xShutdown(Inner().pArg);
}
sqlite3_pcache* Create(int page_size, int extra, int purgeable) {
  auto* cache =
      new (std::nothrow) BoundedPageCache(Inner(), page_size, extra, purgeable);
  // Deleting is fine here: the destructor skips xDestroy when no inner cache was made.
  if (cache != nullptr && !cache->ok()) {
    delete cache;
    return nullptr;
  }
  return reinterpret_cast<sqlite3_pcache*>(cache);
}
void Cachesize(sqlite3_pcache* p, int pages) { Of(p)->SetSize(pages); }
int Pagecount(sqlite3_pcache* p) { return Of(p)->PageCount(); }
sqlite3_pcache_page* Fetch(sqlite3_pcache* p, unsigned key, int create) {
  return Of(p)->Fetch(key, create);
}
void Unpin(sqlite3_pcache* p, sqlite3_pcache_page* page, int discard) {
  Of(p)->Unpin(page, discard);
}
void Rekey(sqlite3_pcache* p, sqlite3_pcache_page* page, unsigned old_key,
           unsigned new_key) {
  Of(p)->Rekey(page, old_key, new_key);
}
void Truncate(sqlite3_pcache* p, unsigned limit) { Of(p)->Truncate(limit); }
void Destroy(sqlite3_pcache* p) { delete Of(p); }
void Shrink(sqlite3_pcache* p) { Of(p)->Shrink(); }

}  // namespace

// Pages are numbered from 1, so 4096-byte pages give 0x40000000 / 4096 + 1 = 262145.
BoundedPageCache::BoundedPageCache(const sqlite3_pcache_methods2& inner,
                                   int page_size, int extra, int purgeable)
    : inner_(inner),
      cache_(inner.xCreate(page_size, extra, purgeable)),
      lock_key_(page_size > 0
                    ? static_cast<unsigned>(kLockingByte / page_size + 1)
                    : 0) {}

BoundedPageCache::~BoundedPageCache() {
  if (cache_ != nullptr) inner_.xDestroy(cache_);
}

sqlite3_pcache_page* BoundedPageCache::Fetch(unsigned key, int create) {
  sqlite3_pcache_page* page = inner_.xFetch(cache_, key, create);
  if (page != nullptr && key != lock_key_) bound_ = std::max(bound_, key);
  return page;
}

void BoundedPageCache::Rekey(sqlite3_pcache_page* page, unsigned old_key,
                             unsigned new_key) {
  inner_.xRekey(cache_, page, old_key, new_key);
  // The bound is not lowered when a page leaves old_key: too high costs one needless cut-back, too
  // low would leave stale pages.
  if (new_key != lock_key_) bound_ = std::max(bound_, new_key);
}

void BoundedPageCache::Truncate(unsigned limit) {
  if (bound_ < limit) {
    // Only a page parked under the locking page's number can be in the way.
    // A page left there is rare (SQLite moves it on at once), so looking it
    // up (which pins it) is followed by dropping it.
    if (lock_key_ < limit ||
        inner_.xFetch(cache_, lock_key_, /*createFlag=*/0) == nullptr) {
      return;
    }
  }
  // This also drops the page the look-up pinned, so no Unpin is needed.
  inner_.xTruncate(cache_, limit);
  // With bound 8, Truncate(6) leaves 5, so a repeated Truncate(6) can skip the inner cache.
  if (limit > 0) bound_ = std::min(bound_, limit - 1);
}

void BoundedPageCache::Unpin(sqlite3_pcache_page* page, int discard) {
  inner_.xUnpin(cache_, page, discard);
}

void BoundedPageCache::SetSize(int pages) { inner_.xCachesize(cache_, pages); }

int BoundedPageCache::PageCount() { return inner_.xPagecount(cache_); }

void BoundedPageCache::Shrink() {
  if (inner_.xShrink != nullptr) inner_.xShrink(cache_);
}

bool InstallPageCache() {
  // Runs once and keeps its result, even a failure. A second run would save this cache's own
  // methods as the inner ones, and Create would call itself.
  static const bool installed = [] {
    if (sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &Inner()) != SQLITE_OK ||
        Inner().xCreate == nullptr) {
      return false;
    }
    // A local is enough because SQLite copies the table.
    sqlite3_pcache_methods2 methods{};
    methods.iVersion = 1;
    methods.xInit = Init;
    methods.xShutdown = Shutdown;
    methods.xCreate = Create;
    methods.xCachesize = Cachesize;
    methods.xPagecount = Pagecount;
    methods.xFetch = Fetch;
    methods.xUnpin = Unpin;
    methods.xRekey = Rekey;
    methods.xTruncate = Truncate;
    methods.xDestroy = Destroy;
    methods.xShrink = Shrink;
    return sqlite3_config(SQLITE_CONFIG_PCACHE2, &methods) == SQLITE_OK;
  }();
  return installed;
}

}  // namespace orvane::appdb
