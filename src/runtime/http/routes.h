// The route table of the local server as data: every pattern with the checks
// it passes and, for app routes, how a request for an app without a local copy
// is treated.
#ifndef ORVANE_RUNTIME_HTTP_ROUTES_H_
#define ORVANE_RUNTIME_HTTP_ROUTES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvane::runtime {

// The checks a request passes before its handler, in this order.
enum class Chain {
  kNone,               // the handler alone
  kToken,              // the session token
  kTokenSignedIn,      // the token, then the local sign-in state "ok"
  kTokenSignedInMode,  // both, then the route mode of the app in the path
};

// How a route treats an app that is registered without a local copy.
enum class RouteMode {
  kProxy = 0,            // forwarded to the app's hosted server
  kLocalOnly = 1,        // always served here
  kNeedsLocalCopy = 2,   // refused with 409 "needs_local_copy"
  kProxyStampLocal = 3,  // forwarded; a 200 JSON object gets "local": false
};

// The handler each route is bound to. Registration fills handlers by these
// keys, so a misspelt one does not compile.
enum class HandlerId : uint8_t {
  kFrontend,        // served by the server itself
  kNoSuchEndpoint,  // served by the server itself
  kGetMe,
  kSetMe,
  kOpenExternal,
  kUpdateStatus,
  kUpdateCheck,
  kUpdateInstall,
  kAccountGet,
  kGeocodeBatch,
  kAccountRegister,
  kAccountLogin,
  kAccountSwitch,
  kAccountOAuthStart,
  kAccountOAuthAwait,
  kAccountLogout,
  kAdoptAccountApps,
  kResendVerification,
  kAccountDelete,
  kAccountDevices,
  kApproveAccountDevice,
  kRenameAccountDevice,
  kRemoveAccountDevice,
  kListTemplates,
  kListApps,
  kCreateApp,
  kJoinApp,
  kGetApp,
  kDeleteApp,
  kRemoveLocalCopy,
  kRestoreLocalCopy,
  kGetDesign,
  kApplyDesignChange,
  kImportAnalyze,
  kAssistantDocumentText,
  kImportApply,
  kImportToCSV,
  kImportSheetAnalyze,
  kImportSheetApply,
  kImportSheetPlan,
  kDashboardData,
  kShareApp,
  kBackupApp,
  kListMembers,
  kSetMemberRole,
  kRemoveMember,
  kListGroups,
  kCreateGroup,
  kGetGroup,
  kDeleteGroup,
  kAddGroupMember,
  kRemoveGroupMember,
  kNotifications,
  kNotificationHistory,
  kRunWorkflow,
  kWorkflowRuns,
  kWorkflowDescribe,
  kWorkflowDryRun,
  kWorkflowCompile,
  kDocTypeDocs,
  kGetView,
  kViewPDF,
  kGetLens,
  kPutLens,
  kCreateDoc,
  kGetDoc,
  kUpdateDoc,
  kDeleteDoc,
  kRestoreDoc,
  kGetDocChildren,
  kHistory,
  kDocPDF,
  kRevisionContent,
  kRestoreRevision,
  kSearch,
  kTrash,
  kListConflicts,
  kGetConflict,
  kResolveConflict,
  kSync,
  kSyncStatus,
  kAppEvents,
  kSnapshotApp,
  kListSnapshots,
  kRestoreSnapshot,
  kExportApp,
  kDiagnostics,
  kSupportBundle,
  kRebuildSearch,
  kVerifyReplica,
  kAssistant,
  kAssistantApply,
  kImportName,
  kAssistantNewApp,
  kAssistantNewAppApply,
  kUploadAttachment,
  kUploadAttachmentVersion,
  kShellPickAttachment,
  kShellPickVersion,
  kShellSaveAttachment,
  kShellPickImport,
  kShellSaveFile,
  kShellEvent,
  kDownloadAttachment,
  kDeleteAttachment,
  kDiscardRejected,
  kCount,  // not a handler: the number of them
};

inline constexpr size_t kHandlerCount = static_cast<size_t>(HandlerId::kCount);

struct RouteSpec {
  std::string_view pattern;  // "[METHOD ]path"
  Chain chain;
  HandlerId handler;
};

// The routes in registration order.
std::span<const RouteSpec> RouteTable();

// The mode of a pattern; patterns outside the mode table are kProxy.
RouteMode RouteModeOf(std::string_view pattern);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_HTTP_ROUTES_H_
