#include "runtime/runtime.h"

#include <chrono>

#include "appdb/appdb.h"

namespace orvane::runtime {

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

base::Result<std::shared_ptr<Runtime>> Runtime::New(RuntimeOptions options) {
  std::shared_ptr<Runtime> rt(new Runtime());
  rt->dir_ = options.dir.empty() ? profile::DefaultDir() : options.dir;
  ORVANE_ASSIGN_OR_RETURN(rt->profile_, profile::Open(rt->dir_), "runtime");
  rt->ks_ = options.keystore ? options.keystore
                             : std::shared_ptr<crypto::KeyStore>(
                                   crypto::NewDefaultKeyStore(rt->dir_));
  rt->frontend_ = options.frontend;
  rt->skip_local_auth_ = options.skip_local_auth;
  rt->no_cache_frontend_ = options.no_cache_frontend;
  return rt;
}

Runtime::~Runtime() { (void)Close(); }

base::Status Runtime::Close() {
  std::map<std::string, std::shared_ptr<App>, std::less<>> apps;
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Ok();
    closed_ = true;
    apps.swap(open_);
  }
  for (auto& [uuid, app] : apps) {
    if (app->db) (void)app->db->Close();
  }
  return profile_->Close();
}

const FileTree* Runtime::Frontend() const {
  std::lock_guard lock(mu_);
  return frontend_;
}

LocalAuthInfo Runtime::LocalAuth() {
  LocalAuthInfo info;
  info.state = "unbound";
  if (skip_local_auth_) {
    info.state = "ok";
    return info;
  }
  auto binding = profile_->LocalBinding();
  if (!binding) return info;
  info.local_user_uuid = binding->uuid;
  info.account_uuid = binding->account_uuid;
  info.account_origin = binding->account_origin;
  info.bound_at = binding->bound_at;
  if (binding->account_uuid.empty()) return info;
  auto session = profile_->SessionAny(binding->account_origin);
  if (!session) return info;
  info.refresh_expires_at = session->refresh_expires_at;
  info.state = now_() < session->refresh_expires_at ? "ok" : "lapsed";
  return info;
}

std::shared_ptr<App> Runtime::OpenedApp(std::string_view app_uuid) {
  std::lock_guard lock(mu_);
  auto it = open_.find(app_uuid);
  return it == open_.end() ? nullptr : it->second;
}

base::Result<std::shared_ptr<App>> Runtime::OpenApp(std::string_view app_uuid) {
  if (auto app = OpenedApp(app_uuid)) return app;
  std::lock_guard opening(open_mu_);
  if (auto app = OpenedApp(app_uuid)) return app;
  auto reg = profile_->App(app_uuid);
  if (!reg) {
    if (reg.error().Is(base::ErrorKind::kProfileNotFound)) {
      return base::Fail(base::ErrorKind::kAppNotFound);
    }
    return base::Fail(
        std::move(reg).error().Wrap("open app " + std::string(app_uuid)));
  }
  if (!reg->local) return base::Fail(base::ErrorKind::kNoLocalCopy);
  std::string key;
  if (reg->encryption_mode != "none") {
    ORVANE_ASSIGN_OR_RETURN(key, ks_->Get("dbkey-" + reg->app_uuid),
                            "open app " + std::string(app_uuid));
  }
  ORVANE_ASSIGN_OR_RETURN(auto db, appdb::Open(reg->path, key),
                          "open app " + std::string(app_uuid));
  auto app = std::make_shared<App>();
  app->uuid = reg->app_uuid;
  app->name = reg->name;
  app->db = std::move(db);
  app->reg = *reg;
  std::lock_guard lock(mu_);
  if (closed_) {
    (void)app->db->Close();
    return base::Fail(base::ErrorKind::kClosed, "runtime: closed");
  }
  open_.emplace(app->uuid, app);
  return app;
}

}  // namespace orvane::runtime
