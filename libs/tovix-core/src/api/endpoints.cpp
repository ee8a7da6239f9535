#include "tovix/core/api/endpoints.hpp"

#include <array>

namespace tovix::api {

namespace {

using enum AuthKind;
using enum SignMark;

using B = BodyShape;

constexpr std::array kCatalogue{
    // Sessions, accounts and bootstrap.
    Endpoint{"POST", "/bootstrap", AuthKind::none, never, B::client_info, "", "Bootstrap"},
    Endpoint{"POST", "/auth/anonymous", AuthKind::none, never, B::client_info, "", "AnonymousResponse"},
    Endpoint{"POST", "/auth/anonymous", anonymous, always, B::client_info, "", "AnonymousResponse"},
    Endpoint{"GET", "/auth/me", session, if_listed, B::none, "", "MeResponse"},
    Endpoint{"POST", "/auth/email-code/send", AuthKind::none, never, B::client_info_then_keys, "email,purpose", "EmailCodeResponse"},
    Endpoint{"POST", "/auth/register/email", AuthKind::none, never, B::client_info_then_keys,
             "email,code,username,password,anonymousToken", "LoginResponse"},
    Endpoint{"POST", "/auth/register/username", AuthKind::none, never, B::client_info_then_keys,
             "username,password,anonymousToken", "LoginResponse"},
    Endpoint{"POST", "/auth/login/email", AuthKind::none, never, B::client_info_then_keys, "email,code,anonymousToken",
             "LoginResponse"},
    Endpoint{"POST", "/auth/login/username", AuthKind::none, never, B::client_info_then_keys,
             "username,password,anonymousToken", "LoginResponse"},
    Endpoint{"POST", "/auth/password-reset/request", AuthKind::none, never, B::client_info_then_keys, "email", ""},
    Endpoint{"POST", "/auth/password-reset/confirm", AuthKind::none, never, B::keys, "token,newPassword", ""},
    Endpoint{"POST", "/auth/logout", user, if_listed, B::none, "", ""},
    // Profile library.
    Endpoint{"GET", "/profiles?pageSize=100&page={n}", session, if_listed, B::none, "", "Paginated<ProfileSummary>"},
    Endpoint{"GET", "/profiles/{profileId}", session, if_listed, B::none, "", "ProfileDetail"},
    Endpoint{"POST", "/profiles", session, if_listed, B::keys, "name,channels,configSchemaVersion,configData", "ProfileDetail"},
    Endpoint{"PUT", "/profiles/{profileId}", session, if_listed, B::keys,
             "baseVersion,name,channels,configSchemaVersion,configData", "ProfileDetail"},
    Endpoint{"POST", "/profiles/{profileId}/duplicate", session, if_listed, B::none, "", "ProfileDetail"},
    Endpoint{"DELETE", "/profiles/{profileId}", session, if_listed, B::none, "", ""},
    Endpoint{"GET", "/profile-templates?pageSize=100&page={n}", session, if_listed, B::none, "",
             "Paginated<ProfileTemplateSummary>"},
    Endpoint{"GET", "/profile-templates/{slug}", session, if_listed, B::none, "", "ProfileTemplateDetail"},
    Endpoint{"POST", "/profile-templates/{slug}/import", session, if_listed, B::keys, "name", "ProfileDetail"},
    // App update, driver packages and feedback.
    Endpoint{"GET", "/app-update", AuthKind::none, never, B::none, "", "AppUpdateResponse"},
    Endpoint{"POST", "/driver-packages/lookup", session, by_default, B::keys, "dossier", "LookupWire"},
    Endpoint{"POST", "/driver-packages/notify/subscribe", session, if_listed, B::keys,
             "packageKey,requestId,email,language,deviceLabel", "SubscribeResponse"},
    Endpoint{"POST", "/feedback/logs/upload-sessions", session, by_default, B::keys, "tag,filename,sizeBytes",
             "LogUploadSession"},
    Endpoint{"POST", "/feedback/logs", session, by_default, B::keys,
             "tag,title,description,objectKey,deviceKey,sessionId", "LogCreatedResponse"},
    // Base maps.
    Endpoint{"GET", "/basemaps?pageSize=100&page={n}", session, if_listed, B::none, "", "Paginated<BaseMap>"},
    Endpoint{"POST", "/basemaps/upload-sessions", session, by_default, B::keys,
             "source,originalFilename,contentType,sizeBytes,width,height,sha256", "UploadSession"},
    Endpoint{"POST", "/basemaps/upload-sessions/{uploadSessionId}/complete", session, if_listed, B::keys,
             "actualSizeBytes,sha256", "BaseMapDetail"},
    Endpoint{"POST", "/basemaps/{baseMapId}/download-url", session, by_default, B::none, "", "PresignedUrl"},
    Endpoint{"POST", "/basemaps/{baseMapId}/thumbnail-url", session, by_default, B::none, "", "PresignedUrl"},
    Endpoint{"DELETE", "/basemaps/{baseMapId}", session, if_listed, B::none, "", "DeleteResult"},
};

}  // namespace

std::span<const Endpoint> endpoint_catalogue() { return kCatalogue; }

}  // namespace tovix::api
