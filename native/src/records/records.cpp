/*
 * Turns records into the exact texts that files, the page and the command-line program receive,
 * and parses the install manifest.
 */
#include "records/business_info.hpp"
#include "records/install_manifest.hpp"
#include "records/install_role_record.hpp"
#include "records/onboard_pairing.hpp"

namespace quon::records {

std::string pairing_file_text(const OnboardPairing& pairing) {
  // Built by hand because the record's main keys are camelCase. The snake_case keys used here are
  // its aliases, so the file reads back into OnboardPairing.
  json::Json object = json::Json::object();
  object["gateway_url"] = pairing.gateway_url;
  object["session_token"] = pairing.session_token;
  object["profile"] = pairing.profile;
  return json::dump_compact(object);
}

std::string write_install_role_record(const InstallRoleRecord& record) {
  // The ordered form keeps role before chosenAt; sorted keys would put chosenAt first.
  return json::dump_pretty(json::to_ordered(record));
}

std::string install_role_record_value(const std::optional<InstallRoleRecord>& record) {
  // An empty optional still yields valid JSON text, the literal null.
  return record ? json::to_text(*record) : std::string("null");
}

std::string write_business_info_payload(const BusinessInfoPayload& payload) { return json::to_text(payload); }

json::JsonResult<InstallManifest> parse_install_manifest(std::string_view text) {
  return json::parse_text<InstallManifest>(text);
}

}  // namespace quon::records
