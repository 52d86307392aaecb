#include "design/cache.h"

#include <algorithm>
#include <utility>

#include "design/related.h"

namespace orvane::design {

base::Result<std::shared_ptr<Cache>> Cache::New(appdb::Querier& db) {
  ORVANE_ASSIGN_OR_RETURN(design::Bundle b, LoadBundleFrom(db));
  return std::shared_ptr<Cache>(
      new Cache(std::make_shared<const design::Bundle>(std::move(b))));
}

std::shared_ptr<Cache> Cache::Holding(BundlePtr bundle) {
  if (bundle == nullptr) bundle = std::make_shared<const design::Bundle>();
  return std::shared_ptr<Cache>(new Cache(std::move(bundle)));
}

BundlePtr Cache::Bundle() const {
  std::shared_lock lock(mu_);
  if (!pending_.empty() && pending_.back().thread == std::this_thread::get_id())
    return pending_.back().bundle;
  return bundle_;
}

BundlePtr Cache::Published() const {
  std::shared_lock lock(mu_);
  return bundle_;
}

BundleLoader Cache::Loader() {
  // The loader keeps the cache alive: hooks built over it (validator,
  // stamper) may outlive the code that made the cache.
  std::shared_ptr<Cache> self = shared_from_this();
  return [self]() -> BundlePtr { return self->Bundle(); };
}

base::Status Cache::Refresh(appdb::DB& db) {
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db.Begin(), "load design bundle");
  ORVANE_RETURN_IF_ERROR(Refresh(tx));
  return tx.Commit();
}

base::Status Cache::Refresh(appdb::Tx& tx) {
  ORVANE_ASSIGN_OR_RETURN(design::Bundle b, LoadBundleFrom(tx));
  auto next = std::make_shared<const design::Bundle>(std::move(b));
  uint64_t id;
  {
    std::unique_lock lock(mu_);
    id = next_id_++;
    pending_.push_back({id, std::this_thread::get_id(), std::move(next)});
  }
  // The transaction may outlive the cache (an app closed mid-write): a weak
  // reference keeps the callback harmless then.
  std::weak_ptr<Cache> weak = weak_from_this();
  tx.OnEnd([weak, id](bool committed) {
    if (auto self = weak.lock()) self->EndPending(id, committed);
  });
  return base::Ok();
}

void Cache::EndPending(uint64_t id, bool committed) {
  std::unique_lock lock(mu_);
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const Pending& p) { return p.id == id; });
  if (it == pending_.end()) return;
  // Callbacks of one commit run oldest first, and every pending reload is
  // this transaction's: only the newest holds its whole design, so it alone
  // is published.
  if (committed && std::next(it) == pending_.end()) bundle_ = it->bundle;
  pending_.erase(it);
}

base::Status Cache::Project(appdb::Tx& tx, const model::Document& doc,
                            const model::Operation&) {
  if (!IsDesignType(doc.type)) return base::Ok();
  ORVANE_RETURN_IF_ERROR(CheckKeyFree(doc));
  return Refresh(tx);
}

base::Status Cache::CheckKeyFree(const model::Document& doc) const {
  if (doc.deleted_at.has_value() || !doc.payload.has_value()) return base::Ok();
  // The design before this write, as this transaction holds it: the writing
  // thread's pending reload, else the published one, which equals the stored
  // design because designs are published before a transaction lets go of the
  // connection.
  BundlePtr before = Bundle();
  auto text = [&](std::string_view key) {
    const json::Value* v = doc.payload->Find(key);
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
  };
  std::string holder;
  if (doc.type == kTypeForm) {
    holder = before->FormDocUUID(text("documentType"));
  } else if (doc.type == kTypeView) {
    holder = before->ViewDocUUID(text("name"));
  } else if (doc.type == kTypeDashboard) {
    holder = before->DashboardDocUUID(text("name"));
  }
  if (holder.empty() || holder == doc.uuid) return base::Ok();
  // Two live records for one key would leave one of them silently out of the
  // design (and its fields out of reach of every change): the later writer is
  // told that the design moved on, as a stale change is.
  return base::Fail(StaleDesignErrorValue(
      NewStaleDesignError({{holder, DesignDocLabel(doc.type, *doc.payload)}})));
}

}  // namespace orvane::design
