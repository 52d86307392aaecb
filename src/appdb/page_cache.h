// SQLite's page cache, with a commit that does not walk every cached page.
//
// When SQLite splits a b-tree page it may give the new pages each other's
// numbers, and it parks a page under the number of the file's locking page
// (the page at 1 GiB) while it swaps them. The default cache remembers the
// largest number it has held since it was last cut back, and at the end of
// every transaction it drops the pages beyond the database's size: with the
// locking page's number remembered, that is a walk over every page it holds
// (4,096 of them for an app's 16 MiB cache), on every commit after such a
// split. This cache is SQLite's own under a bound of its own: the largest
// number held, not counting the locking page's, which is looked up by itself.
// Cutting back to a size above that bound then costs one look-up.
#ifndef ORVANE_APPDB_PAGE_CACHE_H_
#define ORVANE_APPDB_PAGE_CACHE_H_

#include <sqlite3.h>

namespace orvane::appdb {

// Makes SQLite use the cache above for every connection of the process. It
// must run before SQLite's first use in the process (SQLite refuses it after):
// false when it came too late, and SQLite keeps its default cache.
// Idempotent.
bool InstallPageCache();

// One cache: `inner`'s cache, under the bound above.
class BoundedPageCache {
 public:
  // `inner` outlives this.
  BoundedPageCache(const sqlite3_pcache_methods2& inner, int page_size,
                   int extra, int purgeable);
  ~BoundedPageCache();
  BoundedPageCache(const BoundedPageCache&) = delete;
  BoundedPageCache& operator=(const BoundedPageCache&) = delete;

  // False when the inner cache could not be made.
  bool ok() const { return cache_ != nullptr; }

  sqlite3_pcache_page* Fetch(unsigned key, int create);
  void Rekey(sqlite3_pcache_page* page, unsigned old_key, unsigned new_key);
  // Drops every page numbered `limit` or more.
  void Truncate(unsigned limit);
  void Unpin(sqlite3_pcache_page* page, int discard);
  void SetSize(int pages);
  int PageCount();
  void Shrink();

 private:
  const sqlite3_pcache_methods2& inner_;
  sqlite3_pcache* cache_;
  // The locking page's number for this page size.
  unsigned lock_key_;
  // At least the largest number of a page held, the locking page's aside.
  unsigned bound_ = 0;
};

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_PAGE_CACHE_H_
