/*
 * Fills one handler table with the record API by calling the families' registration functions in
 * turn. Attachments also take the upload cap from the options, and events the stream timings; the
 * others need just the table.
 */
#include "runtime/api/api_records.h"

#include "runtime/api/api_backup.h"

namespace orvane::runtime {

void RegisterRecordHandlers(HandlerTable& handlers,
                            RecordHandlerOptions options) {
  RegisterDocHandlers(handlers);
  RegisterDocPageHandlers(handlers);
  RegisterHistoryHandlers(handlers);
  RegisterSearchHandlers(handlers);
  RegisterGeocodeHandlers(handlers);
  RegisterAttachmentHandlers(handlers, options.max_upload_bytes);
  RegisterConflictHandlers(handlers);
  RegisterSyncHandlers(handlers);
  RegisterEventHandlers(handlers, options.events);
  RegisterBackupHandlers(handlers);
  RegisterDiagnosticsHandlers(handlers);
  RegisterShellFileHandlers(handlers);
}

}  // namespace orvane::runtime
