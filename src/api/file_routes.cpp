// The routes that name files on this computer: the storage move and CSV import
// and export. Callers on this computer only (the router refuses the others).
// None announces its change: the window sees it with its next snapshot.
#include <string_view>

#include "api/bodies.hpp"
#include "api/errors.hpp"
#include "api/routes.hpp"
#include "csv/export.hpp"
#include "csv/import.hpp"
#include "store/relocation.hpp"

namespace orvik::api {

namespace {

constexpr std::string_view kStorageFileExists = "STORAGE_FILE_EXISTS:";

// The storage move's refusal of an existing file names the target, which is
// made of the body's own texts; an answer never quotes what was sent.
Error without_target_path(Error error) {
  if (error.message.rfind(kStorageFileExists, 0) == 0) {
    error.message = std::string(kStorageFileExists) +
                    "The chosen storage file already exists. Replace it with the current Orvik library?";
  }
  return error;
}

}  // namespace

Response api_configure_storage(RouteCall& call) {
  auto body = json_body<StorageRequest>(call.body, read_storage_request);
  if (!body.value) return std::move(body.rejection);
  const StorageRequest& request = *body.value;
  auto moved = relocate_storage(call.state, request.directory, request.file_name, request.overwrite);
  if (!moved.ok()) return api_error_response(ApiError(without_target_path(moved.take_error()).message));
  return answer(std::move(moved));
}

Response api_import_csv(RouteCall& call) {
  auto body = json_body<FileRequest>(call.body, read_file_request);
  if (!body.value) return std::move(body.rejection);
  // The API offers no choice of layout and never stops at invalid rows.
  return answer(import_csv(call.state, body.value->path, CsvImporter::Native, true));
}

Response api_export_csv(RouteCall& call) {
  auto body = json_body<FileRequest>(call.body, read_file_request);
  if (!body.value) return std::move(body.rejection);
  auto exported = export_bookmarks_csv(call.state, body.value->path, std::nullopt);
  if (!exported.ok()) return api_error_response(ApiError(exported.take_error().message));
  return json_answer(write_exported_count(*exported));
}

}  // namespace orvik::api
